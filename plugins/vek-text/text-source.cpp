/*
 * Keeps a text source's settings in a TextLook and turns them into a texture. ApplySettings takes
 * typed text or requests a read of the file; RenderText then paints short text at once and hands
 * longer text to a worker. Finished reads and layouts wait in their loaders until WatchFile
 * collects them on a tick, so the jobs themselves touch neither the look nor the texture. Upload
 * refills or replaces the texture, and Draw shows the latest one.
 */
#include "text-source.hpp"
#include "text-content.hpp"
#include "text-size.hpp"

#include <sys/stat.h>

#include <util/text-bound.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace textlayer;

namespace
{

locale_t case_locale = (locale_t)0;

/* The core's colour (0xAABBGGRR) as the layer's RGB, alpha dropped. */
uint32_t swap_rb(uint32_t c)
{
	// For example 0xFF112233 becomes 0x332211: the lowest byte moves up, the middle one stays and
	// the third moves down.
	return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

uint32_t opacity_alpha(long long percent)
{
	// Integer division rounds down, so 50 percent gives 127. Values outside 0 to 100 are clamped
	// first, so 150 gives 255.
	return (uint32_t)(std::clamp(percent, 0LL, 100LL) * 255 / 100);
}

// Counts in nanoseconds, so two saves within one second can still differ. A file that cannot be
// examined gives -1, which makes its disappearance or return count as a change in WatchFile.
int64_t modified_time(const char *path)
{
	struct stat st = {};
	if (!path || os_stat(path, &st) != 0)
		return -1;
	return (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

StringAlignment alignment_of(const char *name)
{
	if (name && strcmp(name, "center") == 0)
		return AlignCenter;
	if (name && strcmp(name, "right") == 0)
		return AlignFar;
	return AlignNear;
}

StringAlignment valignment_of(const char *name)
{
	if (name && strcmp(name, "center") == 0)
		return AlignCenter;
	if (name && strcmp(name, "bottom") == 0)
		return AlignFar;
	return AlignNear;
}

} // namespace

locale_t text_case_locale()
{
	return case_locale;
}

// Takes ownership of loc and frees the locale held before, so a caller must not free one it has
// passed in. A null locale just clears the old one.
void text_set_case_locale(locale_t loc)
{
	if (case_locale)
		freelocale(case_locale);
	case_locale = loc;
}

TextSource::TextSource(vek_source_t *source_, vek_data_t *) : source(source_)
{
	/* whether a read of the file or a layout is still on its way (tests wait
	 * for it) */
	proc_handler_add(
	    vek_source_get_proc_handler(source), "void file_loading(out bool loading)",
	    [](void *data, calldata_t *cd) {
		    calldata_set_bool(cd, "loading",
				      static_cast<TextSource *>(data)->file_loader.busy() ||
					  static_cast<TextSource *>(data)->layout_loader.busy());
	    },
	    this);
	vek_source_update(source, nullptr);
}

TextSource::~TextSource()
{
	if (tex) {
		vek_enter_graphics();
		gs_texture_destroy(tex);
		vek_leave_graphics();
	}
}

void TextSource::RequestTextFile()
{
	// A chat log with a line count above 0 needs only the last lines, so the file is read from its
	// end; otherwise reading begins at the start. The job copies the path and options instead of
	// capturing this, so changed settings cannot alter a read under way.
	const bool tail = chatlog_mode && chatlog_lines > 0;
	file_loader.request([path = file, tail, chatlog = chatlog_mode, lines = chatlog_lines] {
		vek_files::file_bytes bytes =
		    tail ? vek_files::read_tail_lines(path.c_str(), (size_t)lines, text_file_bound,
						      1, 0)
			 : vek_files::read_head(path.c_str(), text_file_bound);
		TextFileText out;
		out.status = bytes.status;
		out.cut = bytes.cut;
		std::string &data = bytes.data;
		// A cut at a byte limit can split a UTF-8 character, so the broken piece is trimmed before
		// the bytes are decoded.
		if (bytes.cut)
			vek_files::trim_cut_utf8(data, chatlog);
		// The UTF-8 byte order mark is dropped here, or it would become an invisible first
		// character of the text.
		if (data.rfind("\xEF\xBB\xBF", 0) == 0)
			data.erase(0, 3);
		out.text = textcontent::from_file(data, chatlog, lines);
		vek_text::text_bound bound;
		bound.chars = text_layout_chars;
		vek_text::bound_text(out.text, bound, chatlog);
		return out;
	});
}

void TextSource::TakeTextFile()
{
	std::optional<TextFileText> read = file_loader.take();
	if (!read)
		return;
	const char *name = vek_source_get_name(source);
	// file_failed limits this warning to the first of several failed reads in a row; ApplySettings
	// resets it, so new settings can warn again.
	if (read->status == vek_files::file_status::not_regular && !file_failed)
		blog(LOG_WARNING, "[%s] %s is not a regular file: not read", name, file.c_str());
	file_failed = read->status != vek_files::file_status::ok;
	if (read->cut)
		blog(LOG_WARNING, "[%s] %s holds over %zu bytes: only the %s is shown", name,
		     file.c_str(), text_file_bound, chatlog_mode ? "end" : "start");
	look.text = std::move(read->text);
	ApplyCaseTransform();
	RenderText();
}

void TextSource::ApplyCaseTransform()
{
	textcontent::apply_case(look.text, transform, text_case_locale());
}

void TextSource::Upload(const TextBitmap &bitmap)
{
	vek_enter_graphics();
	// A texture of the same size is refilled; another size needs a new one. cx and cy change
	// together with it, because Draw and the size callbacks use them.
	if (tex && cx == bitmap.width && cy == bitmap.height) {
		gs_texture_set_image(tex, bitmap.bits.data(), bitmap.width * 4, false);
	} else {
		if (tex)
			gs_texture_destroy(tex);
		const uint8_t *planes[] = {bitmap.bits.data()};
		tex =
		    gs_texture_create(bitmap.width, bitmap.height, GS_BGRA, 1, planes, GS_DYNAMIC);
		cx = bitmap.width;
		cy = bitmap.height;
	}
	vek_leave_graphics();
}

void TextSource::RenderText()
{
	const char *source_name = vek_source_get_name(source); /* null for some private ones */
	const std::string name = source_name ? source_name : "";
	// The cancel matters when short text follows long text: a layout requested earlier must not
	// arrive later and replace this newer picture.
	if (look.text.size() <= text_inline_layout_bound) {
		layout_loader.cancel();
		Upload(painter.paint(look, name));
		return;
	}
	// The worker has a painter of its own, since a painter serves one thread at a time. The copied
	// look lets settings change while the job runs.
	layout_loader.request(
	    [painter = worker_painter, look = look, name] { return painter->paint(look, name); });
}

void TextSource::TakeLayout()
{
	if (std::optional<TextBitmap> bitmap = layout_loader.take()) {
		Upload(*bitmap);
		worker_painter->recycle(std::move(bitmap->bits));
	}
}

void TextSource::ApplySettings(vek_data_t *s)
{
	vek_data_t *font_obj = vek_data_get_obj(s, "font");
	const char *new_face = vek_data_get_string(font_obj, "face");
	const int new_size = (int)vek_data_get_int(font_obj, "size");
	const uint32_t flags = (uint32_t)vek_data_get_int(font_obj, "flags");
	vek_data_release(font_obj);

	look.face = textcontent::widen(new_face ? new_face : "");
	look.face_size = new_size;
	look.bold = flags & 1;
	look.italic = flags & 2;
	look.underline = flags & 4;
	look.strikeout = flags & 8;
	look.antialiasing = vek_data_get_bool(s, "antialiasing");

	look.color = swap_rb((uint32_t)vek_data_get_int(s, "color"));
	look.opacity = opacity_alpha(vek_data_get_int(s, "opacity"));
	const bool gradient = vek_data_get_bool(s, "gradient");
	look.color2 = swap_rb((uint32_t)vek_data_get_int(s, "gradient_color"));
	look.opacity2 = opacity_alpha(vek_data_get_int(s, "gradient_opacity"));
	look.gradient_dir = (float)vek_data_get_double(s, "gradient_dir");
	look.bk_color = swap_rb((uint32_t)vek_data_get_int(s, "bk_color"));
	look.bk_opacity = opacity_alpha(vek_data_get_int(s, "bk_opacity"));
	look.vertical = vek_data_get_bool(s, "vertical");
	look.use_extents = vek_data_get_bool(s, "extents");
	look.wrap = vek_data_get_bool(s, "extents_wrap");
	// Negative sizes become 0, which text_clamp_size later raises to 2. Cast directly, -5 would
	// turn into a huge unsigned number and end up as 16384.
	look.extents_cx = (uint32_t)std::max(0LL, vek_data_get_int(s, "extents_cx"));
	look.extents_cy = (uint32_t)std::max(0LL, vek_data_get_int(s, "extents_cy"));
	transform = (int)vek_data_get_int(s, "transform");
	if (!gradient) {
		look.color2 = look.color;
		look.opacity2 = look.opacity;
	}

	read_from_file = vek_data_get_bool(s, "read_from_file");
	chatlog_mode = vek_data_get_bool(s, "chatlog");
	look.keep_end = chatlog_mode;
	chatlog_lines = (int)vek_data_get_int(s, "chatlog_lines");

	// With a file, look.text keeps its previous content until the read is collected, so the
	// RenderText call below first shows that text in the new style.
	if (read_from_file) {
		const char *path = vek_data_get_string(s, "file");
		file = path ? path : "";
		file_timestamp = modified_time(file.c_str());
		file_failed = false;
		RequestTextFile();
	} else {
		// A read requested under earlier settings must not replace the typed text later.
		file_loader.cancel();
		const char *typed = vek_data_get_string(s, "text");
		look.text =
		    textcontent::from_settings(typed ? typed : "", chatlog_mode, chatlog_lines);
	}
	ApplyCaseTransform();

	look.use_outline = vek_data_get_bool(s, "outline");
	look.outline_color = swap_rb((uint32_t)vek_data_get_int(s, "outline_color"));
	look.outline_opacity = opacity_alpha(vek_data_get_int(s, "outline_opacity"));
	look.outline_size = (float)vek_data_get_int(s, "outline_size");

	look.align = alignment_of(vek_data_get_string(s, "align"));
	look.valign = valignment_of(vek_data_get_string(s, "valign"));

	RenderText();
	update_time_elapsed = 0.0f;
}

void TextSource::WatchFile(float seconds)
{
	// Collecting comes before the read_from_file test because long typed text is laid out on the
	// worker too.
	TakeTextFile();
	TakeLayout();
	if (!read_from_file)
		return;
	update_time_elapsed += seconds;
	if (update_time_elapsed < 1.0f)
		return;

	const int64_t t = modified_time(file.c_str());
	update_time_elapsed = 0.0f;

	// The read happens one check after the change was seen, which gives a writer time to finish: a
	// save at 0.3 s is noticed at the 1 s check and read at the 2 s check. This test must stay
	// ahead of the comparison, or the read would follow in the same check.
	if (update_file) {
		RequestTextFile();
		update_file = false;
	}
	if (t != file_timestamp) {
		file_timestamp = t;
		update_file = true;
	}
}

void TextSource::Draw()
{
	if (!tex)
		return;
	gs_effect_t *effect = vek_get_base_effect(VEK_EFFECT_DEFAULT);
	gs_technique_t *tech = gs_effect_get_technique(effect, "Draw");
	gs_effect_param_t *image = gs_effect_get_param_by_name(effect, "image");

	// The earlier sRGB state is put back at the end, so that this draw does not change how later
	// ones are written.
	const bool previous = gs_framebuffer_srgb_enabled();
	gs_enable_framebuffer_srgb(true);

	gs_technique_begin(tech);
	gs_technique_begin_pass(tech, 0);
	gs_effect_set_texture_srgb(image, tex);
	gs_draw_sprite(tex, 0, cx, cy);
	gs_technique_end_pass(tech);
	gs_technique_end(tech);

	gs_enable_framebuffer_srgb(previous);
}
