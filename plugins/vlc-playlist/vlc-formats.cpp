/*
 * Translates between libvlc's names and the core's formats, and between playlist values and
 * playable paths. The two convert functions compare a four-character code with groups of names,
 * return the core format and overwrite the code when libvlc has to deliver something else. The
 * frame's plane count then follows from the returned format. The extension lists serve both the
 * file check used in folder expansion and the text of the dialog filter. Apart from the caller's
 * buffers nothing is modified, so the functions need no order of calls.
 */
#include "vlc-formats.h"

#include <util/platform.h>

#include <cstring>
#include <strings.h>

// Each list is parsed by extension_in and reworded by spaced, so entries must keep the form
// "*.ext", joined by a single ';' with no spaces and none at the end. An extension may stand in
// more than one list, as "*.mp2" does.
const char *const vlc_video_extensions =
    "*.3g2;*.3gp;*.3gp2;*.3gpp;*.amv;*.asf;*.avi;*.bik;*.bin;*.crf;*.divx;*.drc;*.dv;*.evo;*.f4v;"
    "*.flv;*.gvi;*.gxf;*.iso;*.m1v;*.m2v;*.m2t;*.m2ts;*.m4v;*.mkv;*.mov;*.mp2;*.mp2v;*.mp4;"
    "*.mp4v;*.mpe;*.mpeg;*.mpeg1;*.mpeg2;*.mpeg4;*.mpg;*.mpv2;*.mts;*.mtv;*.mxf;*.mxg;*.nsv;"
    "*.nuv;*.ogg;*.ogm;*.ogv;*.ogx;*.ps;*.rec;*.rm;*.rmvb;*.rpl;*.thp;*.tod;*.ts;*.tts;*.txd;"
    "*.vob;*.vro;*.webm;*.wm;*.wmv;*.wtv;*.xesc";
const char *const vlc_audio_extensions =
    "*.3ga;*.669;*.a52;*.aac;*.ac3;*.adt;*.adts;*.aif;*.aifc;*.aiff;*.amb;*.amr;*.aob;*.ape;"
    "*.au;*.awb;*.caf;*.dts;*.flac;*.it;*.kar;*.m4a;*.m4b;*.m4p;*.m5p;*.mid;*.mka;*.mlp;*.mod;"
    "*.mpa;*.mp1;*.mp2;*.mp3;*.mpc;*.mpga;*.mus;*.oga;*.ogg;*.oma;*.opus;*.qcp;*.ra;*.rmi;"
    "*.s3m;*.sid;*.spx;*.tak;*.thd;*.tta;*.voc;*.vqf;*.w64;*.wav;*.wma;*.wv;*.xa;*.xm";
const char *const vlc_playlist_extensions =
    "*.asx;*.b4s;*.cue;*.ifo;*.m3u;*.m3u8;*.pls;*.ram;*.rar;*.sdp;*.vlc;*.xspf;*.wax;*.wvx;"
    "*.zip;*.conf";

namespace
{

// Compares at most four characters, so the code needs no terminator. Case matters, which is why
// some names are listed in two spellings.
bool chroma_is(const char *chroma, std::initializer_list<const char *> names)
{
	for (const char *name : names)
		if (strncmp(chroma, name, 4) == 0)
			return true;
	return false;
}

bool extension_in(const char *ext, const char *list)
{
	/* entries are "*.ext" separated by ';' */
	const size_t len = strlen(ext);
	for (const char *p = list; *p;) {
		const char *end = strchr(p, ';');
		const size_t n = end ? (size_t)(end - p) : strlen(p);
		// ext carries its dot, so an entry is one character longer, for the '*'. ".mp4" (4)
		// matches "*.mp4" (5), while ".mp" cannot match it as a mere prefix.
		if (n == len + 1 && p[0] == '*' && strncasecmp(p + 1, ext, len) == 0)
			return true;
		if (!end)
			break;
		p = end + 1;
	}
	return false;
}

std::string spaced(const char *list)
{
	std::string out = list;
	for (char &c : out)
		if (c == ';')
			c = ' ';
	return out;
}

} // namespace

// Tests run from top to bottom and the first match returns. Branches without a memcpy accept
// libvlc's chroma as it is; the others overwrite exactly four bytes and add no terminator.
enum video_format vlc_convert_chroma(char *chroma, bool *full)
{
	*full = false;
	if (chroma_is(chroma, {"RGBA"}))
		return VIDEO_FORMAT_RGBA;
	if (chroma_is(chroma, {"BGRA"}))
		return VIDEO_FORMAT_BGRA;
	if (chroma_is(chroma, {"NV12"}))
		return VIDEO_FORMAT_NV12;
	if (chroma_is(chroma, {"I420", "IYUV"}))
		return VIDEO_FORMAT_I420;
	if (chroma_is(chroma, {"NV21", "I422", "Y42B", "YV12", "yv12"})) {
		memcpy(chroma, "NV12", 4);
		return VIDEO_FORMAT_NV12;
	}

	*full = true;
	// J420 has the same format as I420 above; only the range flag, already set here, tells them
	// apart.
	if (chroma_is(chroma, {"J420"}))
		return VIDEO_FORMAT_I420;
	if (chroma_is(chroma, {"UYVY", "UYNV", "UYNY", "Y422", "HDYC", "AVUI", "uyv1", "2vuy",
			       "2Vuy", "2Vu1"}))
		return VIDEO_FORMAT_UYVY;
	if (chroma_is(chroma, {"YUY2", "YUYV", "YUNV", "V422"}))
		return VIDEO_FORMAT_YUY2;
	if (chroma_is(chroma, {"YVYU"}))
		return VIDEO_FORMAT_YVYU;
	if (chroma_is(chroma, {"v210", "cyuv", "CYUV", "VYUY", "NV16", "NV61", "I410", "J422"})) {
		memcpy(chroma, "UYVY", 4);
		return VIDEO_FORMAT_UYVY;
	}
	if (chroma_is(chroma, {"I444"}))
		return VIDEO_FORMAT_I444;
	if (chroma_is(chroma, {"I440", "J440"})) {
		memcpy(chroma, "I444", 4);
		return VIDEO_FORMAT_I444;
	}
	if (chroma_is(chroma, {"J444", "YUVA"})) {
		memcpy(chroma, "RGBA", 4);
		return VIDEO_FORMAT_RGBA;
	}
	if (chroma_is(chroma, {"YVU9", "I411", "Y41B"})) {
		memcpy(chroma, "NV12", 4);
		return VIDEO_FORMAT_NV12;
	}
	if (chroma_is(chroma, {"GREY", "Y800", "Y   "}))
		return VIDEO_FORMAT_Y800;

	// An unknown chroma ends up here, so the caller gets a usable format in each case.
	memcpy(chroma, "BGRA", 4);
	return VIDEO_FORMAT_BGRA;
}

enum audio_format vlc_convert_audio_format(char *format)
{
	if (chroma_is(format, {"S32I", "U32I", "S24I", "U24I", "U32N", "S24N", "U24N"})) {
		memcpy(format, "S32N", 4);
		return AUDIO_FORMAT_32BIT;
	}
	if (chroma_is(format, {"S16I", "U16I", "U16N"})) {
		memcpy(format, "S16N", 4);
		return AUDIO_FORMAT_16BIT;
	}
	if (chroma_is(format, {"S32N"}))
		return AUDIO_FORMAT_32BIT;
	if (chroma_is(format, {"S16N"}))
		return AUDIO_FORMAT_16BIT;
	// Whatever is neither 32 nor 16 bit integer in the groups above is requested as 32 bit float,
	// so callers meet just three sample formats.
	memcpy(format, "FL32", 4);
	return AUDIO_FORMAT_FLOAT;
}

size_t vlc_frame_planes(enum video_format format)
{
	switch (format) {
	case VIDEO_FORMAT_I420:
	case VIDEO_FORMAT_I444:
		return 3;
	case VIDEO_FORMAT_NV12:
		return 2;
	case VIDEO_FORMAT_NONE:
		return 0;
	// Packed formats and Y800 keep the whole picture in one plane. A new planar format needs its
	// own case, or its further planes would get no pointer, pitch or row count.
	default:
		return 1;
	}
}

bool vlc_is_media_file(const char *name)
{
	// Only the last dot counts: "a.mp4.txt" is judged by ".txt". A name with no dot, or ending in
	// one, is no media file.
	const char *dot = strrchr(name, '.');
	if (!dot || !dot[1])
		return false;
	return extension_in(dot, vlc_video_extensions) || extension_in(dot, vlc_audio_extensions) ||
	       extension_in(dot, vlc_playlist_extensions);
}

std::vector<std::string> vlc_expand_entry(const char *value)
{
	std::vector<std::string> paths;
	os_dir_t *dir = os_opendir(value);
	// Whatever cannot be opened as a folder, such as a file or a URL, is passed on unchecked.
	if (!dir) {
		paths.emplace_back(value);
		return paths;
	}
	while (struct os_dirent *ent = os_readdir(dir)) {
		// Subfolders are skipped, not searched, so a folder without media files of its own gives
		// an empty list.
		if (ent->directory || !vlc_is_media_file(ent->name))
			continue;
		paths.push_back(std::string(value) + "/" + ent->name);
	}
	os_closedir(dir);
	return paths;
}

int vlc_playback_behavior(const char *text)
{
	if (text && strcasecmp(text, "pause_unpause") == 0)
		return 1;
	if (text && strcasecmp(text, "always_play") == 0)
		return 2;
	return 0;
}

int vlc_meta_index(const char *tag)
{
	// The position is the result, so the order must match libvlc's metadata enumeration: "title"
	// is 0, "artist" 1 and "disc_total" 25. Inserting or sorting entries would make tags fetch the
	// wrong field.
	static const char *const tags[] = {
	    "title",       "artist",    "genre",      "copyright",   "album",    "track_number",
	    "description", "rating",    "date",       "setting",     "url",      "language",
	    "now_playing", "publisher", "encoded_by", "artwork_url", "track_id", "track_total",
	    "director",    "season",    "episode",    "show_name",   "actors",   "album_artist",
	    "disc_number", "disc_total"};
	if (!tag)
		return -1;
	for (size_t i = 0; i < sizeof(tags) / sizeof(tags[0]); i++)
		if (strcmp(tag, tags[i]) == 0)
			return (int)i;
	return -1;
}

std::string vlc_playlist_filter(void)
{
	const std::string media = std::string(vlc_video_extensions) + ";" + vlc_audio_extensions +
				  ";" + vlc_playlist_extensions;
	// ";;" separates the four filters, so the ';' inside the lists is turned into spaces first.
	return "Media Files (" + spaced(media.c_str()) + ");;Video Files (" +
	       spaced(vlc_video_extensions) + ");;Audio Files (" + spaced(vlc_audio_extensions) +
	       ");;Playlist Files (" + spaced(vlc_playlist_extensions) + ")";
}
