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
	/* What the handlers reach, each answered by the part that shows it
	 * (the scenes dock, the mixer, the sources dock); called on the UI
	 * thread only. */
	class SceneList
	{
	      public:
		/* A scene was created: list it. */
		virtual void AddScene(VEKSource scene) = 0;
		/* A scene was removed: take it off the list. */
		virtual void RemoveScene(VEKSource scene) = 0;

	      protected:
		~SceneList() = default;
	};
	class Mixer
	{
	      public:
		/* An audio source became active or inactive: its mixer strip. */
		virtual void ActivateAudioSource(VEKSource source) = 0;
		virtual void DeactivateAudioSource(VEKSource source) = 0;

	      protected:
		~Mixer() = default;
	};
	class SourceNames
	{
	      public:
		/* A source was renamed: the lists that show its name. */
		virtual void RenameSources(VEKSource source, QString newName, QString prevName) = 0;

	      protected:
		~SourceNames() = default;
	};
	struct Parts {
		SceneList &scenes;
		Mixer &mixer;
		SourceNames &sources;
	};

	/* Connects the seven signals. ui is the UI-thread object the calls are
	 * queued on; the parts must live as long as it. */
	CoreSourceSignals(const Parts &parts, QObject *ui);

	CoreSourceSignals(const CoreSourceSignals &) = delete;
	CoreSourceSignals &operator=(const CoreSourceSignals &) = delete;

      private:
	Parts parts;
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
	/* call(parts) on the UI thread, with conn's kind; dropped when the UI
	 * object is gone by then. */
	template <typename F> void Queue(F call, Qt::ConnectionType conn);
};
