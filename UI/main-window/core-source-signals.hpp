#pragma once

/* The main window's connections to the core's global source signals. The
 * handlers run on whichever thread raised the signal: they take a reference
 * to the source and hand the work to the UI thread, queued on the window's
 * object so that a call still pending when the window goes is dropped.
 * Made and destroyed on the UI thread; destruction disconnects. */

#include "widgets/vek-handles.hpp"

#include <QString>

#include <vector>

class QObject;

class CoreSourceSignals
{
      public:
	/* What the handlers reach; called on the UI thread only. */
	class Window
	{
	      public:
		/* A scene was created: list it. */
		virtual void ListCreatedScene(VEKSource scene) = 0;
		/* A scene was removed: take it off the list. */
		virtual void UnlistRemovedScene(VEKSource scene) = 0;
		/* An audio source became active or inactive: its mixer strip. */
		virtual void ActivateMixerSource(VEKSource source) = 0;
		virtual void DeactivateMixerSource(VEKSource source) = 0;
		/* A source was renamed: the lists that show its name. */
		virtual void RenameListedSources(VEKSource source, QString newName,
						 QString prevName) = 0;

	      protected:
		~Window() = default;
	};

	/* Connects the seven signals. ui is the UI-thread object the calls are
	 * queued on; window must live as long as it. */
	CoreSourceSignals(Window *window, QObject *ui);

	CoreSourceSignals(const CoreSourceSignals &) = delete;
	CoreSourceSignals &operator=(const CoreSourceSignals &) = delete;

      private:
	Window *window;
	QObject *ui;
	std::vector<VEKSignal> connections;

	static void SourceCreated(void *data, calldata_t *params);
	static void SourceRemoved(void *data, calldata_t *params);
	static void SourceActivated(void *data, calldata_t *params);
	static void SourceDeactivated(void *data, calldata_t *params);
	static void SourceAudioActivated(void *data, calldata_t *params);
	static void SourceAudioDeactivated(void *data, calldata_t *params);
	static void SourceRenamed(void *data, calldata_t *params);

	/* The signal's source to the mixer's activate or deactivate. */
	static void QueueMixer(void *data, calldata_t *params, bool active);
	/* call(window) on the UI thread, with conn's kind; dropped when the
	 * UI object is gone by then. */
	template <typename F> void Queue(F call, Qt::ConnectionType conn);
};
