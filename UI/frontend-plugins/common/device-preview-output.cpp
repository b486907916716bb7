/*
 * Holds a reference to the scene to be shown and draws it on each main render pass. Front-end
 * events swap the scene through Play, and the render callback reads it under the same mutex. Stop
 * unregisters the callback before it closes the frames, since the callback draws into them.
 */
#include "device-preview-output.hpp"

void DevicePreviewOutput::Play(vek_source_t *scene)
{
	vek_source_t *old;
	{
		std::lock_guard<std::mutex> lock(sourceMutex);
		old = source;
		source = scene;
	}
	// Released after the lock is dropped, so that whatever the release sets off does not run with
	// the render callback shut out.
	vek_source_release(old);
}

void DevicePreviewOutput::OnSceneEvent(enum vek_frontend_event event, void *param)
{
	auto *self = static_cast<DevicePreviewOutput *>(param);
	switch (event) {
	case VEK_FRONTEND_EVENT_SCENE_CHANGED:
		// In studio mode the preview has its own scene, so a change of the program scene is
		// ignored.
		if (vek_frontend_preview_program_mode_active())
			break;
		[[fallthrough]];
	case VEK_FRONTEND_EVENT_STUDIO_MODE_DISABLED:
		self->Play(vek_frontend_get_current_scene());
		break;
	case VEK_FRONTEND_EVENT_STUDIO_MODE_ENABLED:
	case VEK_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED:
		self->Play(vek_frontend_get_current_preview_scene());
		break;
	default:
		break;
	}
}

/* Graphics thread. */
void DevicePreviewOutput::Render(void *param, uint32_t, uint32_t)
{
	auto *self = static_cast<DevicePreviewOutput *>(param);
	std::lock_guard<std::mutex> lock(self->sourceMutex);
	if (self->source)
		self->frames.Render(self->source);
}

bool DevicePreviewOutput::Start(const char *kind, const char *name, vek_data_t *settings,
				bool fullRange)
{
	output = vek_output_create(kind, name, settings, nullptr);

	if (!frames.Open(name, fullRange))
		return false;

	vek_frontend_add_event_callback(OnSceneEvent, this);
	// The events report only later changes, so the scene showing now has to be fetched once by
	// hand.
	Play(vek_frontend_preview_program_mode_active() ? vek_frontend_get_current_preview_scene()
							: vek_frontend_get_current_scene());
	vek_add_main_render_callback(Render, this);

	vek_output_set_media(output, frames.video, vek_get_audio());
	active = vek_output_start(output);
	return active;
}

void DevicePreviewOutput::Stop()
{
	vek_output_stop(output);
	vek_output_release(output);
	output = nullptr;
	vek_remove_main_render_callback(Render, this);
	vek_frontend_remove_event_callback(OnSceneEvent, this);
	Play(nullptr);

	frames.Close();
	active = false;
}
