#include "text-source.hpp"
#include "text-content.hpp"
#include "text-size.hpp"

#include <sys/stat.h>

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
	return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

uint32_t opacity_alpha(long long percent)
{
	return (uint32_t)(std::clamp(percent, 0LL, 100LL) * 255 / 100);
}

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

void text_set_case_locale(locale_t loc)
{
	if (case_locale)
		freelocale(case_locale);
	case_locale = loc;
}

TextSource::TextSource(vek_source_t *source_, vek_data_t *) : source(source_)
{
	/* whether a read of the file is still on its way (tests wait for it) */
	proc_handler_add(
	    vek_source_get_proc_handler(source), "void file_loading(out bool loading)",
	    [](void *data, calldata_t *cd) {
		    calldata_set_bool(cd, "loading",
				      static_cast<TextSource *>(data)->file_loader.busy());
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

void TextSource::warn(const char *method, const char *call, Status status) const
{
	blog(LOG_WARNING, "[%s] %s: %s failed (%d)", vek_source_get_name(source), method, call,
	     (int)status);
}

void TextSource::CreateTextFont()
{
	font.reset();
	FontDescription desc;
	desc.face = face;
	desc.height = face_size;
	desc.bold = bold;
	desc.italic = italic;
	desc.underline = underline;
	desc.strikeout = strikeout;
	if (!desc.face.empty())
		font = Font::create(device, desc);
	if (!font) {
		desc.face = L"Arial";
		font = Font::create(device, desc);
	}
}

void TextSource::RequestTextFile()
{
	const bool tail = chatlog_mode && chatlog_lines > 0;
	file_loader.request([path = file, tail, lines = (size_t)std::max(chatlog_lines, 0)] {
		return tail ? vek_files::read_tail_lines(path.c_str(), lines, text_file_bound, 1, 0)
			    : vek_files::read_head(path.c_str(), text_file_bound);
	});
}

void TextSource::TakeTextFile()
{
	std::optional<vek_files::file_bytes> bytes = file_loader.take();
	if (!bytes)
		return;
	const char *name = vek_source_get_name(source);
	if (bytes->status == vek_files::file_status::not_regular && !file_failed)
		blog(LOG_WARNING, "[%s] %s is not a regular file: not read", name, file.c_str());
	file_failed = bytes->status != vek_files::file_status::ok;
	std::string &data = bytes->data;
	if (bytes->cut) {
		blog(LOG_WARNING, "[%s] %s holds over %zu bytes: only the %s is shown", name,
		     file.c_str(), text_file_bound, chatlog_mode ? "end" : "start");
		vek_files::trim_cut_utf8(data, chatlog_mode);
	}
	if (data.rfind("\xEF\xBB\xBF", 0) == 0)
		data.erase(0, 3);
	text = textcontent::from_file(data, chatlog_mode, chatlog_lines);
	ApplyCaseTransform();
	RenderText();
}

void TextSource::ApplyCaseTransform()
{
	textcontent::apply_case(text, transform, text_case_locale());
}

void TextSource::SetAlignment(StringFormat &format) const
{
	format.flags = FlagMeasureTrailingSpaces | FlagNoFitBlackBox;
	if (vertical)
		format.flags |= FlagVertical | FlagRightToLeft;
	format.trimming = TrimWord;

	if (!vertical) {
		format.alignment = align;
		format.line_alignment = valign;
	} else {
		/* left, centre, right become far, centre, near */
		format.line_alignment = (StringAlignment)(2 - (int)align);
		format.alignment = valign;
	}
}

void TextSource::RemoveNewlinePadding(const StringFormat &format, RectF &box)
{
	RectF before, after;
	Status stat = measure_string(device, L"W", 2, font.get(), RectF{}, format, &before);
	if (stat != Ok)
		warn("TextSource::RemoveNewlinePadding", "MeasureString (without newline)", stat);
	stat = measure_string(device, L"W\n", 3, font.get(), RectF{}, format, &after);
	if (stat != Ok)
		warn("TextSource::RemoveNewlinePadding", "MeasureString (with newline)", stat);

	const float dx = after.width - before.width;
	const float dy = after.height - before.height;

	if (!vertical) {
		if (valign == AlignCenter)
			box.y -= dy * 0.5f;
		else if (valign == AlignFar)
			box.y -= dy;
		box.width -= dx >= 1.0f ? dx - 1.0f : dx;
		box.height -= dy;
	} else {
		/* The empty last column lies beyond the text on the far side
		 * of the line alignment, which "left" selects. */
		if (align == AlignCenter)
			box.x -= dx * 0.5f;
		else if (align == AlignNear)
			box.x -= dx;
		box.width -= dx;
		box.height -= dy >= 1.0f ? dy - 1.0f : dy;
	}
}

void TextSource::CalculateTextSizes(const StringFormat &format, RectF &bounding_box,
				    uint32_t &width, uint32_t &height)
{
	RectF layout_box, measured;
	bounding_box = RectF{};

	if (!text.empty()) {
		const int length = (int)text.size() + 1;
		if (use_extents && wrap) {
			layout_box.width = (float)extents_cx;
			layout_box.height = (float)extents_cy;
			if (use_outline) {
				layout_box.width -= outline_size;
				layout_box.height -= outline_size;
			}
			Status stat = measure_string(device, text.c_str(), length, font.get(),
						     layout_box, format, &bounding_box);
			if (stat != Ok)
				warn("TextSource::CalculateTextSizes", "MeasureString (wrapped)",
				     stat);
			measured = bounding_box;
		} else {
			Status stat = measure_string(device, text.c_str(), length, font.get(),
						     RectF{}, format, &bounding_box);
			if (stat != Ok)
				warn("TextSource::CalculateTextSizes",
				     "MeasureString (non-wrapped)", stat);
			bounding_box.x = 0.0f;
			bounding_box.y = 0.0f;
			measured = bounding_box;
			RemoveNewlinePadding(format, bounding_box);
			if (use_outline) {
				bounding_box.width += outline_size;
				bounding_box.height += outline_size;
			}
		}
	}

	if (vertical) {
		if (bounding_box.width < face_size) {
			width = (uint32_t)std::max(face_size, 0);
			bounding_box.width = (float)face_size;
		} else {
			width = (uint32_t)(bounding_box.width + 0.0001f);
		}
		height = (uint32_t)(bounding_box.height + 0.0001f);
	} else {
		if (bounding_box.height < face_size) {
			height = (uint32_t)std::max(face_size, 0);
			bounding_box.height = (float)face_size;
		} else {
			height = (uint32_t)(bounding_box.height + 0.0001f);
		}
		width = (uint32_t)(bounding_box.width + 0.0001f);
	}

	if (use_extents) {
		width = extents_cx;
		height = extents_cy;
	}

	if (width % 2)
		width++;
	if (height % 2)
		height++;

	text_clamp_size(width, height);

	bounding_box.width = measured.width;
	bounding_box.height = measured.height;
}

void TextSource::RenderOutlineText(Graphics &graphics, const RectF &box, const StringFormat &format,
				   const Brush &brush)
{
	GraphicsPath path;
	Status stat =
	    path.add_string(device, text.c_str(), (int)text.size(), font.get(), box, format);
	if (stat != Ok)
		warn("TextSource::RenderText", "path.AddString", stat);

	Pen pen;
	pen.colour = make_argb(outline_opacity, outline_color);
	pen.width = outline_size;
	stat = pen.set_line_join(JoinRound);
	if (stat != Ok)
		warn("TextSource::RenderOutlineText", "pen.SetLineJoin", stat);

	stat = graphics.draw_path(pen, path);
	if (stat != Ok)
		warn("TextSource::RenderOutlineText", "graphics.DrawPath", stat);

	stat = graphics.fill_path(brush, path);
	if (stat != Ok)
		warn("TextSource::RenderOutlineText", "graphics.FillPath", stat);
}

void TextSource::RenderText()
{
	StringFormat format = StringFormat::generic_typographic();
	SetAlignment(format);

	RectF box;
	uint32_t width = 0, height = 0;
	CalculateTextSizes(format, box, width, height);

	std::vector<uint8_t> bits((size_t)width * height * 4);
	Graphics graphics(device, width, height);

	const RectF whole{0.0f, 0.0f, (float)width, (float)height};
	std::unique_ptr<Brush> brush =
	    Brush::linear_gradient(whole, make_argb(opacity, color), make_argb(opacity2, color2),
				   gradient_dir, true, true);

	const Argb back = !text.empty() || use_extents ? make_argb(bk_opacity, bk_color) : 0;
	Status stat;
	if ((width > box.width || height > box.height) && !use_extents) {
		stat = graphics.clear(0);
		if (stat != Ok)
			warn("TextSource::RenderText", "graphics_bitmap.Clear", stat);
		std::unique_ptr<Brush> bk_brush = Brush::solid(back);
		stat = graphics.fill_rectangle(*bk_brush, box);
		if (stat != Ok)
			warn("TextSource::RenderText", "graphics_bitmap.FillRectangle", stat);
	} else {
		stat = graphics.clear(back);
		if (stat != Ok)
			warn("TextSource::RenderText", "graphics_bitmap.Clear", stat);
	}

	graphics.set_smoothing(antialiasing);

	if (!text.empty()) {
		if (use_outline) {
			box.x += outline_size * 0.5f;
			box.y += outline_size * 0.5f;
			RenderOutlineText(graphics, box, format, *brush);
		} else {
			stat = graphics.draw_string(text.c_str(), (int)text.size(), font.get(), box,
						    format, *brush);
			if (stat != Ok)
				warn("TextSource::RenderText", "graphics_bitmap.DrawString", stat);
		}
	}

	graphics.copy_straight(bits.data());

	vek_enter_graphics();
	if (tex && cx == width && cy == height) {
		gs_texture_set_image(tex, bits.data(), width * 4, false);
	} else {
		if (tex)
			gs_texture_destroy(tex);
		const uint8_t *planes[] = {bits.data()};
		tex = gs_texture_create(width, height, GS_BGRA, 1, planes, GS_DYNAMIC);
		cx = width;
		cy = height;
	}
	vek_leave_graphics();
}

void TextSource::ApplySettings(vek_data_t *s)
{
	vek_data_t *font_obj = vek_data_get_obj(s, "font");
	const char *new_face = vek_data_get_string(font_obj, "face");
	const int new_size = (int)vek_data_get_int(font_obj, "size");
	const uint32_t flags = (uint32_t)vek_data_get_int(font_obj, "flags");
	vek_data_release(font_obj);

	const std::wstring wface = textcontent::widen(new_face ? new_face : "");
	const bool new_bold = flags & 1, new_italic = flags & 2, new_underline = flags & 4,
		   new_strikeout = flags & 8;

	antialiasing = vek_data_get_bool(s, "antialiasing");
	device.set_antialias(antialiasing);

	if (wface != face || new_size != face_size || new_bold != bold || new_italic != italic ||
	    new_underline != underline || new_strikeout != strikeout) {
		face = wface;
		face_size = new_size;
		bold = new_bold;
		italic = new_italic;
		underline = new_underline;
		strikeout = new_strikeout;
		CreateTextFont();
	}

	color = swap_rb((uint32_t)vek_data_get_int(s, "color"));
	opacity = opacity_alpha(vek_data_get_int(s, "opacity"));
	gradient = vek_data_get_bool(s, "gradient");
	color2 = swap_rb((uint32_t)vek_data_get_int(s, "gradient_color"));
	opacity2 = opacity_alpha(vek_data_get_int(s, "gradient_opacity"));
	gradient_dir = (float)vek_data_get_double(s, "gradient_dir");
	bk_color = swap_rb((uint32_t)vek_data_get_int(s, "bk_color"));
	bk_opacity = opacity_alpha(vek_data_get_int(s, "bk_opacity"));
	vertical = vek_data_get_bool(s, "vertical");
	use_extents = vek_data_get_bool(s, "extents");
	wrap = vek_data_get_bool(s, "extents_wrap");
	extents_cx = (uint32_t)std::max(0LL, vek_data_get_int(s, "extents_cx"));
	extents_cy = (uint32_t)std::max(0LL, vek_data_get_int(s, "extents_cy"));
	transform = (int)vek_data_get_int(s, "transform");
	if (!gradient) {
		color2 = color;
		opacity2 = opacity;
	}

	read_from_file = vek_data_get_bool(s, "read_from_file");
	chatlog_mode = vek_data_get_bool(s, "chatlog");
	chatlog_lines = (int)vek_data_get_int(s, "chatlog_lines");

	if (read_from_file) {
		const char *path = vek_data_get_string(s, "file");
		file = path ? path : "";
		file_timestamp = modified_time(file.c_str());
		file_failed = false;
		RequestTextFile();
	} else {
		file_loader.cancel();
		const char *typed = vek_data_get_string(s, "text");
		text = textcontent::from_settings(typed ? typed : "", chatlog_mode, chatlog_lines);
	}
	ApplyCaseTransform();

	use_outline = vek_data_get_bool(s, "outline");
	outline_color = swap_rb((uint32_t)vek_data_get_int(s, "outline_color"));
	outline_opacity = opacity_alpha(vek_data_get_int(s, "outline_opacity"));
	outline_size = (float)vek_data_get_int(s, "outline_size");

	align = alignment_of(vek_data_get_string(s, "align"));
	valign = valignment_of(vek_data_get_string(s, "valign"));

	RenderText();
	update_time_elapsed = 0.0f;
}

void TextSource::WatchFile(float seconds)
{
	TakeTextFile();
	if (!read_from_file)
		return;
	update_time_elapsed += seconds;
	if (update_time_elapsed < 1.0f)
		return;

	const int64_t t = modified_time(file.c_str());
	update_time_elapsed = 0.0f;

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
