/* Views: 64 channels of sources, drawn one over another in channel order. */

#include "vek-internal.h"

bool vek_view_init(struct vek_view *view)
{
	memset(view, 0, sizeof(*view));
	if (pthread_mutex_init(&view->channels_mutex, nullptr) != 0) {
		blog(LOG_ERROR, "vek_view_init: Failed to create mutex");
		return false;
	}
	return true;
}

/* Gives back every channel's reference; the main view's channels count as
 * main-view activations, every other view's as auxiliary ones. */
void vek_view_free(struct vek_view *view)
{
	enum view_type type = vek && view == &vek->data.main_view ? MAIN_VIEW : AUX_VIEW;

	for (vek_source_t *&channel : view->channels) {
		vek_source_t *source = channel;
		channel = nullptr;
		if (source) {
			vek_source_deactivate(source, type);
			vek_source_release(source);
		}
	}
	pthread_mutex_destroy(&view->channels_mutex);
}

vek_view_t *vek_view_create(void)
{
	auto *view = static_cast<struct vek_view *>(bmalloc(sizeof(struct vek_view)));
	if (!vek_view_init(view)) {
		bfree(view);
		return nullptr;
	}
	return view;
}

void vek_view_destroy(vek_view_t *view)
{
	if (!view)
		return;
	vek_view_free(view);
	bfree(view);
}

/* Any thread; activation and release run after the channel lock is
 * dropped, so a render in progress is never waited on twice. */
void vek_view_set_source(vek_view_t *view, uint32_t channel, vek_source_t *source)
{
	if (!view || channel >= MAX_CHANNELS)
		return;

	pthread_mutex_lock(&view->channels_mutex);
	source = vek_source_get_ref(source);
	vek_source_t *prev = view->channels[channel];
	view->channels[channel] = source;
	pthread_mutex_unlock(&view->channels_mutex);

	if (source)
		vek_source_activate(source, AUX_VIEW);
	if (prev) {
		vek_source_deactivate(prev, AUX_VIEW);
		vek_source_release(prev);
	}
}

vek_source_t *vek_view_get_source(vek_view_t *view, uint32_t channel)
{
	if (!view || channel >= MAX_CHANNELS)
		return nullptr;

	pthread_mutex_lock(&view->channels_mutex);
	vek_source_t *source = vek_source_get_ref(view->channels[channel]);
	pthread_mutex_unlock(&view->channels_mutex);
	return source;
}

/* Graphics thread, inside graphics; holds the channel lock for the whole
 * view. A removed source leaves its channel here. */
void vek_view_render(vek_view_t *view)
{
	if (!view)
		return;

	pthread_mutex_lock(&view->channels_mutex);
	for (vek_source_t *&source : view->channels) {
		if (!source)
			continue;
		if (vek_source_removed(source)) {
			vek_source_release(source);
			source = nullptr;
			continue;
		}
		vek_source_video_render(source);
	}
	pthread_mutex_unlock(&view->channels_mutex);
}

video_t *vek_view_add(vek_view_t *view)
{
	if (!view || !vek)
		return nullptr;

	struct vek_core_video_mix *mix = video_mix_create(&vek->video.ovi);
	if (!mix)
		return nullptr;
	mix->view = view;

	pthread_mutex_lock(&vek->video.mixes_mutex);
	da_push_back(vek->video.mixes, &mix);
	update_main_mix();
	pthread_mutex_unlock(&vek->video.mixes_mutex);
	return mix->video;
}

/* The mix stays listed without its view; the graphics thread frees it at
 * its next frame. */
void vek_view_remove(vek_view_t *view)
{
	if (!view || !vek)
		return;

	pthread_mutex_lock(&vek->video.mixes_mutex);
	for (size_t i = 0; i < vek->video.mixes.num; i++) {
		if (vek->video.mixes.array[i]->view == view) {
			vek->video.mixes.array[i]->view = nullptr;
			break;
		}
	}
	update_main_mix();
	pthread_mutex_unlock(&vek->video.mixes_mutex);
}
