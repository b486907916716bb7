#pragma once

/* The open scene collection as data: the operator's scene order, when the
 * file is written, and the core's share of it (global audio devices,
 * sources, groups). The window adds its own share to a write through the
 * function it hands over, and reads its share of a load itself. UI thread
 * only, but for the save counters, which the front-end API may touch from
 * other threads. */

#include "widgets/vek-handles.hpp"

#include <QObject>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

/* The collection's scenes in the operator's order; the scenes dock shows
 * it. A scene is listed once; entries do not keep their scene alive. */
class SceneOrder
{
	std::vector<VEKWeakSource> scenes;

      public:
	int Count() const { return (int)scenes.size(); }
	/* Null when row is out of range or its scene is gone. */
	VEKSource At(int row) const;
	/* -1 when scene is not listed. */
	int IndexOf(vek_source_t *scene) const;
	/* Lists scene last; gives its row (the old one when already listed). */
	int Append(vek_source_t *scene);
	/* Gives the row scene had, or -1. */
	int Remove(vek_source_t *scene);
	/* False, and nothing moved, when a row is out of range. */
	bool Move(int from, int to);
	void Clear() { scenes.clear(); }

	/* As the file keeps it: [{"name": ...}, ...]. */
	vek_data_array_t *Save() const;
	/* Entry i of order puts the scene it names at row i, in turn; names
	 * of no listed scene leave their row as it is. */
	void Apply(vek_data_array_t *order);
};

class CollectionStore : public QObject
{
	Q_OBJECT

      public:
	/* Adds the window's share (current scenes, transitions, preview,
	 * projectors, modules) to a collection about to be written. */
	using WindowShare = std::function<void(vek_data_t *data)>;

	explicit CollectionStore(WindowShare windowShare);

	/* The current collection's file; false when it cannot be formed. */
	static bool Path(char *path, size_t size);

	/* A change to keep: written once at the end of this event-loop turn,
	 * or once saving is no longer held back. */
	void SaveProject();
	/* Writes now unless saving is held back. */
	void SaveProjectNow();
	/* Clears the changed mark and writes, whatever holds saving back. */
	void WriteNow();
	/* Marks a change and queues its write even while saving is held: the
	 * write happens once the hold is gone. */
	void QueueWrite();
	/* At exit: writes unless something other than plug-ins holds saving
	 * back; their pair must not cost the operator's last edits. */
	void SaveAtExit();

	/* The program's own holds (start-up, loading, clearing, exit). */
	void HoldSaving() { holds++; }
	void ReleaseSaving() { holds--; }
	bool SavingHeld() const { return holds != 0; }
	/* Pairs of anyone; the end of the last one saves. */
	void DeferSaveBegin();
	void DeferSaveEnd();
	/* The pairs plug-ins hold through the front-end API. */
	void FrontendDeferSaveBegin();
	void FrontendDeferSaveEnd();

	/* The collection, with the last file kept as its backup; false, with
	 * the file as it was, when it cannot be written. */
	bool WriteFile(const char *file);
	/* The collection in file or its backup; null when neither parses,
	 * and the unreadable ones moved where no save reaches, named in
	 * keptAside. fromBackup tells that the file was there but did not
	 * parse, and its backup took its place (the damaged file kept). */
	static vek_data_t *ReadFile(const char *file, QStringList &keptAside, bool &fromBackup);
	/* Loads data's global audio devices, then its sources and groups, a
	 * name taken twice made unique; missing files are added to files. */
	static void LoadSources(vek_data_t *data, vek_missing_files_t *files);
	/* A load callback of the core: adds source's missing files to files. */
	static void AppendMissingFiles(void *files, vek_source_t *source);
	/* Logs the scenes in order with their items and filters. */
	void LogLoadedScenes() const;

	const SceneOrder &Order() const { return order; }
	int AddScene(vek_source_t *scene) { return order.Append(scene); }
	int RemoveScene(vek_source_t *scene) { return order.Remove(scene); }
	bool MoveScene(int from, int to) { return order.Move(from, to); }
	void ApplyOrder(vek_data_array_t *saved) { order.Apply(saved); }
	void ClearOrder() { order.Clear(); }

      private:
	void SaveProjectDeferred();

	WindowShare windowShare;
	SceneOrder order;
	/* Saving is held back while this is not 0; the program starts held. */
	std::atomic<int> holds{1};
	/* The share of holds that plug-ins have. */
	std::atomic<int> pluginHolds{0};
	bool changed = false;
};
