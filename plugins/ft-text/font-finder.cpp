/* The font list: building it from the font folders, its cache file, and the
 * rating that picks an entry for a face, style, size and flags. */

#include "font-finder.h"

#include "font-names.h"

#include <util/base.h>
#include <util/dstr.h>
#include <util/file-serializer.h>
#include <util/platform.h>

#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include <fontconfig/fontconfig.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>

namespace ft_text
{

namespace
{

const char *const no_folder_warning = "Error finding windows font folder";

/* The smallest entry a cache file can hold: every fixed field, empty texts
 * and no sizes. */
constexpr size_t min_cache_entry = 4 + 4 + 4 + 1 + 4 + 1 + 4 + 1 + 4;
/* A cache file larger than this is not ours: rescan. */
constexpr long max_cache_file = 64L * 1024 * 1024;

// find_font_file returns pointers into these entries, so they hold only until the list is cleared,
// rescanned or loaded again.
font_list module_list;
/* fontconfig's configuration with its fonts, created on first need and
 * destroyed with the list. */
FcConfig *module_fc = nullptr;
// Unset means not asked yet; an empty vector means asked and none found, which is remembered too.
std::optional<std::vector<std::string>> module_folders;

FcConfig *fc_config()
{
	// A failed load leaves null, so the next call tries again.
	if (!module_fc)
		module_fc = FcInitLoadConfigAndFonts();
	return module_fc;
}

const std::vector<std::string> &module_font_folders()
{
	if (!module_folders)
		module_folders = font_folders();
	return *module_folders;
}

// The search resumes behind the inserted text, so replacements are not themselves replaced: three
// spaces become two, not one, when pairs are turned into single spaces. `find` must not be empty,
// or the loop would not end.
void replace_all(std::string &text, const char *find, const char *with)
{
	const size_t find_len = strlen(find), with_len = strlen(with);
	for (size_t pos = text.find(find); pos != std::string::npos;
	     pos = text.find(find, pos + with_len))
		text.replace(pos, find_len, with);
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
	// Lowest byte first on any machine, so 1 is stored as 1, 0, 0, 0, the form load_font_cache
	// tests for.
	for (int i = 0; i < 4; i++)
		out.push_back((uint8_t)(v >> (8 * i)));
}

void put_text(std::vector<uint8_t> &out, const std::string &text)
{
	put32(out, (uint32_t)text.size());
	out.insert(out.end(), text.begin(), text.end());
}

/* Bounds-checked reading of a cache file held in memory. */
struct cache_reader {
	const uint8_t *p;
	// Falls by as much as `p` advances, so it is the number of bytes still readable at `p`.
	size_t left;

	bool u8(uint8_t *v)
	{
		if (left < 1)
			return false;
		*v = *p++;
		left--;
		return true;
	}
	bool u32(uint32_t *v)
	{
		if (left < 4)
			return false;
		*v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
		     (uint32_t)p[3] << 24;
		p += 4;
		left -= 4;
		return true;
	}
	bool flag(bool *v)
	{
		uint8_t b = 0;
		if (!u8(&b))
			return false;
		*v = b != 0;
		return true;
	}
	/* read_cache_text: a length, then that many bytes */
	bool text(std::string *v)
	{
		// The length is checked against what is left before any bytes are copied. It stays
		// consumed when the check fails, so a reader that has failed must be given up.
		uint32_t len = 0;
		if (!u32(&len) || len > left)
			return false;
		v->assign(reinterpret_cast<const char *>(p), len);
		p += len;
		left -= len;
		return true;
	}
};

bool read_font_entries(cache_reader &in, font_list *out)
{
	uint32_t count = 0;
	// An entry takes at least 27 bytes, so 270 remaining bytes allow at most 10 entries. This
	// keeps a damaged count from causing a huge allocation.
	if (!in.u32(&count) || count > in.left / min_cache_entry)
		return false;
	out->resize(count);
	for (font_face_entry &entry : *out) {
		uint32_t size_count = 0, index = 0;
		// The fields must be read in the order serialize_font_list writes them. The bound on
		// size_count guarantees four bytes for every size, which is why the reads in the loop
		// below go unchecked.
		if (!in.text(&entry.face_and_style) || !in.u32(&entry.full_len) ||
		    !in.u32(&entry.face_len) || !in.flag(&entry.is_bitmap) ||
		    !in.u32(&size_count) || size_count > in.left / 4)
			return false;
		entry.sizes.resize(size_count);
		for (int32_t &size : entry.sizes) {
			uint32_t v = 0;
			in.u32(&v);
			size = (int32_t)v;
		}
		if (!in.flag(&entry.bold) || !in.text(&entry.path) || !in.flag(&entry.italic) ||
		    !in.u32(&index))
			return false;
		entry.index = (int32_t)index;
	}
	return true;
}

void add_font_entry(FT_Face face, FT_Long index, const std::string &family, const char *style,
		    const char *path, font_list *list)
{
	// An empty family would give face_len 0, which every search would satisfy.
	if (family.empty() || !path)
		return;
	font_face_entry entry;
	entry.face_and_style = family;
	if (style) {
		// Bold and italic are kept as flags, so their words are cut from the text: family "DejaVu
		// Sans" with style "Bold" is stored as plain "DejaVu Sans".
		const std::string cleaned = clean_style(style);
		if (!cleaned.empty())
			entry.face_and_style += " " + cleaned;
	}
	// Both lengths are in bytes: "DejaVu Sans Book" gives 16 here and 11 for the family.
	// find_font_file uses the second as the least number of characters that must match.
	entry.full_len = (uint32_t)entry.face_and_style.size();
	entry.face_len = (uint32_t)family.size();
	entry.is_bitmap = (face->face_flags & FT_FACE_FLAG_FIXED_SIZES) != 0;
	entry.bold = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0;
	entry.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
	entry.index = (int32_t)index;
	entry.path = path;
	// FreeType gives strike sizes in 64ths of a pixel, so 768 becomes 12.
	if (entry.is_bitmap)
		for (FT_Int i = 0; i < face->num_fixed_sizes; i++)
			entry.sizes.push_back((int32_t)(face->available_sizes[i].size >> 6));
	list->push_back(std::move(entry));
}

// Adds one entry per distinct family name, so a face can be found under any of the names its name
// table carries. The entries share the path, index and style.
void add_face_entries(FT_Face face, FT_Long index, const char *path, font_list *list)
{
	std::vector<std::string> families;
	if (face->family_name && *face->family_name)
		families.emplace_back(face->family_name);

	const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
	for (FT_UInt i = 0; i < count; i++) {
		FT_SfntName name;
		if (FT_Get_Sfnt_Name(face, i, &name) != 0 || name.name_id != TT_NAME_ID_FONT_FAMILY)
			continue;
		const sfnt_name_record record{name.platform_id, name.encoding_id, name.language_id,
					      name.string, name.string_len};
		std::string family;
		// Names that cannot be decoded are skipped; the others still count.
		if (!decode_sfnt_name(record, &family))
			continue;
		// Name tables often repeat a family for several platforms and languages, so names that
		// differ only in case are added once.
		bool known = false;
		for (const std::string &have : families)
			known = known || astrcmpi(have.c_str(), family.c_str()) == 0;
		if (!known)
			families.push_back(std::move(family));
	}

	for (const std::string &family : families)
		add_font_entry(face, index, family, face->style_name, path, list);
}

/* Calls fn(dir fd, entry) for every entry of a folder, in listing order;
 * false when the folder cannot be listed. */
template <typename Fn> bool list_folder(const std::string &folder, Fn &&fn)
{
	DIR *dir = opendir(folder.c_str());
	if (!dir)
		return false;
	// The entry is valid only until the next readdir, so `fn` must copy what it keeps. The
	// folder's descriptor lets it stat the bare name without building a path.
	while (struct dirent *entry = readdir(dir))
		fn(dirfd(dir), entry);
	closedir(dir);
	return true;
}

void save_font_cache(const std::vector<std::string> &folders, const char *cache_path)
{
	// Taken again here, after the scan, as the key the next load compares; 0 means no folder could
	// be listed, and then nothing is saved.
	const uint32_t checksum = font_folder_checksum(folders);
	if (!checksum || !cache_path)
		return;
	const std::vector<uint8_t> bytes = serialize_font_list(module_list, checksum);
	struct serializer out;
	// The safe form writes to a temporary file and renames it when the serializer is freed, so an
	// interrupted save does not leave half a cache under the real name.
	if (!file_output_serializer_init_safe(&out, cache_path, "tmp"))
		return;
	s_write(&out, bytes.data(), bytes.size());
	file_output_serializer_free(&out);
}

} // namespace

// Strips the words the flags already express: "Bold Italic Condensed" becomes "Condensed" and
// "Bold" becomes empty. The match is case-sensitive and also works inside words, so "SemiBold"
// becomes "Semi". Entries and searches both pass through here, so the two sides stay comparable.
std::string clean_style(const char *style)
{
	std::string text = style ? style : "";
	replace_all(text, "Bold", "");
	replace_all(text, "Italic", "");
	replace_all(text, "  ", " ");
	const size_t first = text.find_first_not_of(' ');
	if (first == std::string::npos)
		return {};
	return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<std::string> font_folders()
{
	std::vector<std::string> folders;
	FcConfig *config = fc_config();
	if (!config)
		return folders;
	FcStrList *dirs = FcConfigGetFontDirs(config);
	if (!dirs)
		return folders;
	// The strings belong to fontconfig, so they are copied before the list is released.
	while (FcChar8 *dir = FcStrListNext(dirs))
		folders.emplace_back(reinterpret_cast<const char *>(dir));
	FcStrListDone(dirs);
	return folders;
}

// Folds each entry's modification time and name into one CRC that runs on across the folders, so
// adding, removing, renaming or touching a file outdates the cache. Folder and listing order count
// too. 0 is reserved for "nothing could be listed", and callers treat it as no checksum.
uint32_t font_folder_checksum(const std::vector<std::string> &folders)
{
	if (folders.empty()) {
		blog(LOG_WARNING, "%s", no_folder_warning);
		return 0;
	}
	uint32_t crc = 0;
	bool listed = false;
	for (const std::string &folder : folders) {
		listed |= list_folder(folder, [&](int fd, const struct dirent *entry) {
			struct stat st;
			int64_t time = 0;
			// When stat fails the time stays 0, but the name still counts.
			if (fstatat(fd, entry->d_name, &st, 0) == 0)
				time = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
			uint8_t bytes[8];
			for (int i = 0; i < 8; i++)
				bytes[i] = (uint8_t)((uint64_t)time >> (8 * i));
			crc = calc_crc32(crc, bytes, sizeof(bytes));
			crc = calc_crc32(crc, entry->d_name, strlen(entry->d_name));
		});
	}
	return listed ? crc : 0;
}

std::vector<uint8_t> serialize_font_list(const font_list &list, uint32_t checksum)
{
	std::vector<uint8_t> out;
	// The format version. A change of layout needs a new number here, in parse_font_cache and in
	// the byte test of load_font_cache.
	put32(out, 1);
	put32(out, checksum);
	put32(out, (uint32_t)list.size());
	for (const font_face_entry &entry : list) {
		put_text(out, entry.face_and_style);
		put32(out, entry.full_len);
		put32(out, entry.face_len);
		out.push_back(entry.is_bitmap ? 1 : 0);
		put32(out, (uint32_t)entry.sizes.size());
		for (int32_t size : entry.sizes)
			put32(out, (uint32_t)size);
		out.push_back(entry.bold ? 1 : 0);
		put_text(out, entry.path);
		out.push_back(entry.italic ? 1 : 0);
		put32(out, (uint32_t)entry.index);
	}
	return out;
}

bool parse_font_cache(const uint8_t *data, size_t size, uint32_t checksum, font_list *out)
{
	// Cleared first, so a refused cache leaves an empty list and not the old one.
	out->clear();
	cache_reader in{data, size};
	uint32_t version = 0, stored = 0;
	if (!in.u32(&version) || version != 1 || !in.u32(&stored) || stored != checksum)
		return false;
	if (!read_font_entries(in, out)) {
		// Drops the entries read before the damage was met.
		out->clear();
		return false;
	}
	return true;
}

// Rates each entry by how many leading characters it shares with "face style", ignoring ASCII
// case, then adjusts for bitmap sizes and flags. Returns null when no entry matches its whole
// family name.
const char *find_font_file(const font_list &list, const char *face, uint32_t size,
			   const char *style, uint32_t flags, int32_t *index)
{
	if (!face || !*face)
		return nullptr;
	std::string wanted = face;
	const std::string cleaned = clean_style(style);
	if (!cleaned.empty())
		wanted += " " + cleaned;

	const font_face_entry *best = nullptr;
	int best_rating = 0;
	for (const font_face_entry &entry : list) {
		const char *a = entry.face_and_style.c_str(), *b = wanted.c_str();
		uint32_t count = 0;
		while (*a && *b && toupper((unsigned char)*a) == toupper((unsigned char)*b)) {
			a++;
			b++;
			count++;
		}
		// A complete match earns one extra point: searching "DejaVu Sans" gives 12 for an entry of
		// that name and 11 for "DejaVu Sans Book".
		if (!*a && !*b)
			count++;
		// The whole family must match: "DejaVu Sans" shares 11 characters with the family "DejaVu
		// Sans Mono", which needs 16, so that entry is passed over.
		if (count < entry.face_len)
			continue;

		int rating = (int)count;
		if (entry.is_bitmap) {
			// A bitmap font loses rating with its distance from the wanted size: strikes of 12 and
			// 16 for a wanted 14 differ by 2, so a rating of 12 falls to 4. Without sizes the
			// divisor is 1001. The differences are 64-bit so they cannot overflow.
			int64_t closest = 1000;
			for (int32_t have : entry.sizes) {
				const int64_t diff = (int64_t)have - (int64_t)size;
				closest = std::min(closest, diff < 0 ? -diff : diff);
			}
			rating /= (int)(closest + 1);
		}
		// Bit 0 of the flags asks for bold and bit 1 for italic. An absent style that was not
		// asked for earns the point as well.
		if (entry.bold == ((flags & 1) != 0))
			rating++;
		if (entry.italic == ((flags & 2) != 0))
			rating++;
		// On equal ratings the earlier entry stays, so list order matters. The test on `best` lets
		// a first entry rated 0 be chosen.
		if (!best || rating > best_rating) {
			best = &entry;
			best_rating = rating;
		}
	}
	if (!best)
		return nullptr;
	if (index)
		*index = best->index;
	// Points into the list's own string, so the caller must copy it before the list changes.
	return best->path.c_str();
}

void add_file_faces(FT_Library library, const char *path, font_list *list)
{
	// A collection file holds several faces, so indexes are tried until the count is reached. A
	// file FreeType cannot open, such as one that is no font, adds nothing.
	for (FT_Long index = 0;; index++) {
		FT_Face face = nullptr;
		if (FT_New_Face(library, path, index, &face) != 0)
			return;
		// Read now, because the face is gone after FT_Done_Face.
		const FT_Long count = face->num_faces;
		add_face_entries(face, index, path, list);
		FT_Done_Face(face);
		if (index + 1 >= count)
			return;
	}
}

const font_list &font_list_get()
{
	return module_list;
}

void free_font_list()
{
	module_list.clear();
	module_list.shrink_to_fit();
	// Forgotten along with the configuration, so a later use asks fontconfig afresh.
	module_folders.reset();
	if (module_fc) {
		FcConfigDestroy(module_fc);
		module_fc = nullptr;
	}
}

bool load_font_cache(const char *cache_path)
{
	FILE *file = cache_path ? os_fopen(cache_path, "rb") : nullptr;
	if (!file)
		return false;
	std::vector<uint8_t> bytes;
	// Stays -1 when seeking fails; the bytes then stay empty and the cache is refused below.
	long size = -1;
	if (fseek(file, 0, SEEK_END) == 0)
		size = ftell(file);
	if (size >= 0 && size <= max_cache_file && fseek(file, 0, SEEK_SET) == 0) {
		bytes.resize((size_t)size);
		if (fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
			bytes.clear();
	}
	fclose(file);
	// Version and checksum take 8 bytes, and the version test below reads the first four.
	if (bytes.size() < 8)
		return false;
	/* The folders are listed only when the version is right. */
	if (bytes[0] != 1 || bytes[1] || bytes[2] || bytes[3])
		return false;
	const uint32_t checksum = font_folder_checksum(module_font_folders());
	// Parsing clears the module's list even when it then fails, while the earlier returns leave it
	// alone.
	return checksum && parse_font_cache(bytes.data(), bytes.size(), checksum, &module_list);
}

void scan_font_folder(FT_Library library, const char *cache_path)
{
	module_list.clear();
	const std::vector<std::string> &folders = module_font_folders();
	if (folders.empty()) {
		blog(LOG_WARNING, "%s", no_folder_warning);
		return;
	}
	bool listed = false;
	for (const std::string &folder : folders) {
		listed |= list_folder(folder, [&](int fd, const struct dirent *entry) {
			struct stat st;
			// Links are followed, so a link to a font file is scanned; folders and other special
			// entries are not.
			if (fstatat(fd, entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
				return;
			const std::string path = folder + "/" + entry->d_name;
			add_file_faces(library, path.c_str(), &module_list);
		});
	}
	// With no folder listed, the old cache file is left as it is.
	if (listed)
		save_font_cache(folders, cache_path);
}

const char *find_font_file(const char *face, uint32_t size, const char *style, uint32_t flags,
			   int32_t *index)
{
	return find_font_file(module_list, face, size, style, flags, index);
}

// Asks fontconfig for its nearest font, which may belong to another family than the one asked for.
// The outputs are written only when it returns true.
bool match_font_file(const char *face, uint32_t flags, std::string *path, int32_t *index)
{
	FcConfig *config = fc_config();
	if (!config || !face)
		return false;
	FcPattern *pattern = FcPatternCreate();
	FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(face));
	FcPatternAddInteger(pattern, FC_WEIGHT, (flags & 1) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
	FcPatternAddInteger(pattern, FC_SLANT, (flags & 2) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
	// Both substitutions have to run before FcFontMatch: the first applies the configuration's
	// rules, such as aliases, and the second fills in what is still unset.
	FcConfigSubstitute(config, pattern, FcMatchPattern);
	FcDefaultSubstitute(pattern);
	FcResult result = FcResultNoMatch;
	FcPattern *match = FcFontMatch(config, pattern, &result);
	FcPatternDestroy(pattern);
	bool found = false;
	FcChar8 *file = nullptr;
	int face_index = 0;
	// `file` belongs to the match, so it is copied into the path before the match is destroyed. A
	// match without an index leaves 0, the first face.
	if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
		FcPatternGetInteger(match, FC_INDEX, 0, &face_index);
		*path = reinterpret_cast<const char *>(file);
		*index = face_index;
		found = true;
	}
	if (match)
		FcPatternDestroy(match);
	return found;
}

} // namespace ft_text
