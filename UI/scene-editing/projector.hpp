#pragma once

/* A top-level window that shows one picture: a source, a scene, the
 * preview, the studio-mode program or the multiview, fullscreen on one
 * screen or as a free window. The main window creates and deletes it. UI
 * thread, except the draw callbacks (graphics thread). */

#include "widgets/qt-display.hpp"
#include "widgets/vek-handles.hpp"

#include <QRect>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class ProgramContext;
class QMenu;
class QString;
class QScreen;
class Multiview;
class StudioMode;
enum class ProjectorType : int32_t;

class VEKProjector : public VEKQTDisplay
{
	Q_OBJECT

      public:
	/* What a projector reaches of the program: the current scene, which
	 * a click makes current, and studio mode, whose program a double click
	 * transitions to. The context's GetCurrentScene and studio mode's
	 * StudioModeActive from any thread (the preview kind's draw), the rest
	 * on the UI thread. Both outlive the projector. */
	struct Program {
		ProgramContext &context;
		StudioMode &studio;
	};

      private:
	/* Outlives the projector; null for one made without a program. */
	const Program *program = nullptr;

	/* Guards projectedSource: the preview kind swaps it on the graphics
	 * thread while GetSource reads it on the UI thread. A leaf lock. */
	mutable std::mutex sourceMutex;
	VEKSource projectedSource;
	VEKSignal removeSignal;
	bool onTop = false;
	bool onTopOverridden = false;
	int monitorIndex = -1;
	ProjectorType projectorType;
	std::unique_ptr<Multiview> multiview;
	/* Set last by the constructor; the draw callbacks wait for it. */
	std::atomic<bool> drawReady{false};
	QRect windowedGeometry;
	QScreen *fullscreenScreen = nullptr;

	/* Every open multiview projector, in opening order; UI thread. */
	static inline std::vector<VEKProjector *> openMultiviews;
	/* Written inside the graphics context only. */
	static inline std::atomic<bool> multiviewRebuilding{false};
	static inline bool multiviewClickSwitches = false;
	static inline bool multiviewDoubleClickTransitions = false;

	void ShowOnMonitor(int monitor);
	void RefreshTitle(const QString &name);
	void ReloadMultiviewSettings();
	QString SourceName() const;
	void ApplyCursorRule();

	static void DrawProjection(void *data, uint32_t cx, uint32_t cy);
	static void DrawMultiview(void *data, uint32_t cx, uint32_t cy);
	static void SourceRemovedHandler(void *data, calldata_t *params);

      public:
	VEKProjector(QWidget *parent, vek_source_t *source, int monitor, ProjectorType type,
		     const Program *program = nullptr);
	~VEKProjector() override;

	int GetMonitor() const { return monitorIndex; }
	ProjectorType GetProjectorType() const { return projectorType; }
	/* A new reference, or null. */
	VEKSource GetSource() const;
	bool IsAlwaysOnTop() const { return onTop; }
	bool IsAlwaysOnTopOverridden() const { return onTopOverridden; }
	void SetIsAlwaysOnTop(bool isAlwaysOnTop, bool isOverridden);
	void RenameProjector(const QString &oldName, const QString &newName);
	void SetHideCursor();
	/* The right-click menu, owned by the caller. */
	QMenu *CreateContextMenu();
	/* The multiview, for tests and the benchmark; null for other kinds. */
	Multiview *GetMultiview() const { return multiview.get(); }

	/* Re-reads the multiview settings into every open multiview, in
	 * opening order; they draw nothing meanwhile. */
	static void UpdateMultiviewProjectors();

	/* Where a cx x cy content fits in a window of winCX x winCY: the
	 * offset of the letterboxed picture and its scale. */
	struct Fit {
		int x, y;
		float scale;
	};
	static Fit FitContent(uint32_t winCX, uint32_t winCY, uint32_t cx, uint32_t cy);

      signals:
	/* Escape, Close or its source's removal: the owner deletes it. */
	void CloseRequested();

      public slots:
	void EscapeTriggered();
	void OpenFullScreenProjector();
	void OpenWindowedProjector();
	void ResizeToContent();
	void AlwaysOnTopToggled(bool alwaysOnTop);
	void ScreenRemoved(QScreen *screen);

      protected:
	void mousePressEvent(QMouseEvent *event) override;
	void mouseDoubleClickEvent(QMouseEvent *event) override;
	void closeEvent(QCloseEvent *event) override;
};
