/* Screenshots of the program, a scene or a source, written to the recording
 * folder as PNG, or as lossless half-float JPEG XR for high-dynamic-range
 * sources. See screenshot-obj.hpp for who touches what when. */

#include "main-window/screenshots.hpp"
#include "main-window/program-context.hpp"
#include "main-window/screenshot-obj.hpp"
#include "scene-editing/studio-mode.hpp"
#include "output/file-names.hpp"
#include "main-window/jpeg-xr-writer.hpp"
#include "vek-app.hpp"
#include "app-core/ui-tasks.hpp"

#include <util/platform.h>
#include <util/threading.h>

// Holds the source weakly and takes over the reference that vek_source_get_weak_source returns.
// Registering the callback starts the work: the graphics thread may enter TickStep from then on.
ScreenshotObj::ScreenshotObj(vek_source_t *source, Screenshots *owner)
    : owner(owner), weakSource(vek_source_get_weak_source(source), VEKTakeRef())
{
	vek_add_tick_callback(TickStep, this);
}

ScreenshotObj::~ScreenshotObj()
{
	vek_enter_graphics();
	gs_stagesurface_destroy(stagesurf);
	gs_texrender_destroy(texrender);
	vek_leave_graphics();

	vek_remove_tick_callback(TickStep, this);

	// The writer queues the deletion as its last step, so this wait is short. The join must come
	// before saved is read, and a std::thread destroyed while still joinable ends the program. A
	// shot given up before Save started the writer has nothing to join or announce.
	if (writer.joinable()) {
		writer.join();
		if (saved && owner)
			owner->window->ShowScreenshotMessage(
			    QTStr("Basic.StatusBar.ScreenshotSavedTo").arg(QT_UTF8(path.c_str())));
	}
}

// Runs one stage per tick, so the copy queued in one frame is mapped only in the next. Stage 3
// makes a late tick do nothing.
void ScreenshotObj::TickStep(void *data, float)
{
	auto *self = static_cast<ScreenshotObj *>(data);
	if (self->stage == 3)
		return;

	vek_enter_graphics();
	switch (self->stage) {
	case 0:
		self->RenderFrame();
		break;
	case 1:
		self->CopyFrame();
		break;
	case 2:
		self->ReadFrame();
		break;
	}
	vek_leave_graphics();
	// After a refused size RenderFrame leaves stage at 2, so this step takes it to 3 and the copy
	// and read stages are skipped.
	self->stage++;
}

void ScreenshotObj::RenderFrame()
{
	VEKSource source(vek_weak_source_get_source(weakSource), VEKTakeRef());
	if (source) {
		cx = vek_source_get_base_width(source);
		cy = vek_source_get_base_height(source);
	} else {
		struct vek_video_info ovi = {};
		vek_get_video_info(&ovi);
		cx = ovi.base_width;
		cy = ovi.base_height;
	}

	if (!cx || !cy) {
		blog(LOG_WARNING, "Cannot screenshot, invalid target size");
		vek_remove_tick_callback(TickStep, this);
		/* Nothing more to do here: the ticks that remain return. */
		stage = 2;
		Finish();
		return;
	}

	// The colour space decides the file type in the end: a half-float frame fills halfBytes and
	// becomes a jxr, an 8-bit one fills image and becomes a png. The program output is taken as
	// plain sRGB.
	enum gs_color_space space =
	    source ? vek_source_get_color_space(source, 0, nullptr) : GS_CS_SRGB;
	enum gs_color_format format = GS_RGBA16F;
	switch (space) {
	case GS_CS_SRGB_16F:
		break;
	// Both extended 709 spaces are rendered as scRGB and keep the half-float format.
	case GS_CS_709_EXTENDED:
	case GS_CS_709_SCRGB:
		space = GS_CS_709_SCRGB;
		break;
	default:
		format = GS_RGBA;
		break;
	}

	texrender = gs_texrender_create(format, GS_ZS_NONE);
	// The staging surface must match the texture in size and format for the copy; ReadFrame later
	// asks it for the format to choose its branch.
	stagesurf = gs_stagesurface_create(cx, cy, format);

	if (gs_texrender_begin_with_color_space(texrender, cx, cy, space)) {
		struct vec4 zero;
		vec4_zero(&zero);
		gs_clear(GS_CLEAR_COLOR, &zero, 0.0f, 0);
		gs_ortho(0.0f, (float)cx, 0.0f, (float)cy, -100.0f, 100.0f);

		gs_blend_state_push();
		// One and zero replace the target's pixels instead of mixing with them, so the source's
		// own alpha arrives unchanged.
		gs_blend_function(GS_BLEND_ONE, GS_BLEND_ZERO);
		if (source) {
			// Counts the source as showing just for this render, as it may not be on any display;
			// the two calls must stay paired.
			vek_source_inc_showing(source);
			vek_source_video_render(source);
			vek_source_dec_showing(source);
		} else {
			vek_render_main_texture();
		}
		gs_blend_state_pop();
		gs_texrender_end(texrender);
	}
}

void ScreenshotObj::CopyFrame()
{
	gs_stage_texture(stagesurf, gs_texrender_get_texture(texrender));
}

void ScreenshotObj::ReadFrame()
{
	uint8_t *videoData = nullptr;
	uint32_t videoLinesize = 0;
	if (gs_stagesurface_map(stagesurf, &videoData, &videoLinesize)) {
		if (gs_stagesurface_get_color_format(stagesurf) == GS_RGBA16F) {
			// Four channels of two bytes each: a width of 1366 gives 10928 bytes. The mapped rows
			// may be longer than that, so each starts at y * videoLinesize and only its pixels are
			// kept.
			const size_t rowBytes = (size_t)cx * 8;
			halfBytes.reserve(rowBytes * cy);
			for (uint32_t y = 0; y < cy; y++) {
				const uint8_t *row = videoData + (size_t)y * videoLinesize;
				halfBytes.insert(halfBytes.end(), row, row + rowBytes);
			}
		} else {
			// RGBX ignores the fourth byte, so the picture is opaque whatever alpha was rendered.
			// At 4 bytes a pixel the image's rows need no padding.
			image = QImage(cx, cy, QImage::Format_RGBX8888);
			const int linesize = image.bytesPerLine();
			for (uint32_t y = 0; y < cy; y++)
				memcpy(image.scanLine(y), videoData + (size_t)y * videoLinesize,
				       linesize);
		}
		gs_stagesurface_unmap(stagesurf);
	}

	// This runs on the graphics thread and the object lives on the UI thread, so the automatic
	// connection queues Save there. It is queued even when the map failed; image is then null and
	// saving it fails with a warning.
	InvokeOnUIThread(
	    this, [](auto *target) { target->Save(); }, Qt::AutoConnection);
	vek_remove_tick_callback(TickStep, this);
}

void ScreenshotObj::Save()
{
	/* No profile to name the file after once the window is gone. */
	if (!owner) {
		Finish();
		return;
	}
	config_t *config = owner->context.GetProfileConfig();
	const char *mode = config_get_string(config, "Output", "Mode");
	const char *folder;
	// A missing mode counts as simple. In advanced mode the folder depends on the recording type;
	// any type but "Standard", or none, takes FFFilePath.
	if (!mode || strcmp(mode, "Advanced") != 0) {
		folder = config_get_string(config, "SimpleOutput", "FilePath");
	} else {
		const char *type = config_get_string(config, "AdvOut", "RecType");
		folder = type && strcmp(type, "Standard") == 0
			     ? config_get_string(config, "AdvOut", "RecFilePath")
			     : config_get_string(config, "AdvOut", "FFFilePath");
	}

	const bool noSpace = config_get_bool(config, "SimpleOutput", "FileNameWithoutSpace");
	const char *formatting = config_get_string(config, "Output", "FilenameFormatting");
	const bool overwrite = config_get_bool(config, "Output", "OverwriteIfExists");

	const std::string format = BuildFileNameFormat(formatting, "Screenshot", "");
	// The extension follows the buffer ReadFrame filled. The callback reports an unusable folder,
	// and path then stays empty.
	path = MakeOutputFileName(folder, halfBytes.empty() ? "png" : "jxr", noSpace, overwrite,
				  format.c_str(),
				  [this] { owner->window->ReportBadScreenshotPath(); });

	// The path is complete before the thread starts, so the writer can read it without a lock.
	writer = std::thread(&ScreenshotObj::WriteFile, this);
}

void ScreenshotObj::WriteFile()
{
	os_set_thread_name("screenshot");
	/* The folder was missing or unusable: that was reported already. */
	if (!path.empty()) {
		if (halfBytes.empty()) {
			saved = image.save(QT_UTF8(path.c_str()));
		} else {
			wchar_t *wide = nullptr;
			if (os_utf8_to_wcs_ptr(path.c_str(), path.size(), &wide))
				saved = WriteJpegXr(wide, halfBytes.data(), cx, cy) == JXR_OK;
			bfree(wide);
		}
		if (saved)
			blog(LOG_INFO, "Saved screenshot to '%s'", path.c_str());
		else
			blog(LOG_WARNING, "Failed to save screenshot to '%s'", path.c_str());
	}
	// Reached on success, failure and an empty path alike; without it the object would stay and
	// block every later screenshot.
	Finish();
}

void ScreenshotObj::Finish()
{
	/* Not deleteLater: posted from another thread, that waits for an event
	 * loop to run on the UI thread, and a host that only pumps events would
	 * keep the screenshot in progress for good. A queued call is delivered
	 * by any pump. */
	InvokeOnUIThread(
	    this, [](ScreenshotObj *shot) { delete shot; }, Qt::QueuedConnection);
}

Screenshots::Screenshots(ProgramContext &context, Window *window, const StudioMode &studio)
    : context(context), window(window), studio(studio)
{
}

bool Screenshots::InProgress() const
{
	return screenshotData;
}

void Screenshots::Screenshot(VEKSource source)
{
	// One shot at a time: a second request is dropped, not queued.
	if (screenshotData) {
		blog(LOG_WARNING, "Cannot take new screenshot, screenshot currently in progress");
		return;
	}
	// The shot deletes itself, and the QPointer turns null at that moment, which lets the next
	// request through.
	screenshotData = new ScreenshotObj(source, this);
}

void Screenshots::ScreenshotSelectedSource()
{
	VEKSceneItem item = context.GetCurrentSceneItem();
	if (!item) {
		blog(LOG_INFO, "Could not take a source screenshot: no source selected");
		return;
	}
	Screenshot(VEKSource(vek_sceneitem_get_source(item)));
}

void Screenshots::ScreenshotProgram()
{
	Screenshot(studio.GetProgramSource());
}

void Screenshots::ScreenshotScene()
{
	VEKScene scene = context.GetCurrentScene();
	Screenshot(VEKSource(vek_scene_get_source(scene)));
}
