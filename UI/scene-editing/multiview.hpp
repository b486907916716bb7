#pragma once

/* The multiview picture: preview and program cells and up to 25 scene
 * cells with coloured frames and name labels. Owned by its projector.
 * Update, the constructor, the destructor and GetSourceByPosition run on
 * the UI thread, Render on the graphics thread; the projector keeps Render
 * and Update apart. */

#include "scene-editing/projector.hpp"
#include "widgets/vek-handles.hpp"

#include <vek.h>

#include <functional>
#include <vector>

enum class MultiviewLayout : uint8_t {
	HorizontalTop = 0,
	HorizontalBottom = 1,
	VerticalLeft = 2,
	VerticalRight = 3,
	HorizontalExtendedTop = 4,
	Horizontal18SceneTop = 5,
	Scenes4 = 6,
	Scenes9 = 7,
	Scenes16 = 8,
	Scenes25 = 9,
};

class Multiview
{
      public:
	/* Studio mode and the scenes come from program, which outlives the
	 * multiview; without one the cells show no studio state. */
	explicit Multiview(const VEKProjector::Program *program = nullptr);
	~Multiview();
	Multiview(const Multiview &) = delete;
	Multiview &operator=(const Multiview &) = delete;

	void Update(MultiviewLayout layout, bool drawLabel, bool drawSafeArea);
	void Render(uint32_t cx, uint32_t cy);
	/* The scene under a position of the active window, with a reference;
	 * null outside the scene cells. */
	VEKSource GetSourceByPosition(int x, int y) const;
	/* The same for a window of winCX x winCY. */
	VEKSource GetSourceByPosition(int x, int y, int winCX, int winCY) const;

	int MaxSources() const { return maxSrcs; }
	int SourceCount() const { return numSrcs; }
	/* Label i: 0 preview, 1 program, 2 + n scene cell n. */
	vek_source_t *Label(size_t i) const
	{
		return i < multiviewLabels.size() ? multiviewLabels[i].Get() : nullptr;
	}

      private:
	const VEKProjector::Program *program;
	bool drawLabel = false;
	bool drawSafeArea = false;
	MultiviewLayout layout = MultiviewLayout::HorizontalTop;
	int maxSrcs = 0;
	int numSrcs = 0;
	std::vector<VEKWeakSource> multiviewScenes;
	std::vector<VEKSource> multiviewLabels;

	gs_vertexbuffer_t *actionSafeMargin = nullptr;
	gs_vertexbuffer_t *graphicsSafeMargin = nullptr;
	gs_vertexbuffer_t *fourByThreeSafeMargin = nullptr;
	gs_vertexbuffer_t *leftLine = nullptr;
	gs_vertexbuffer_t *topLine = nullptr;
	gs_vertexbuffer_t *rightLine = nullptr;

	float thickness = 4.0f;
	float thicknessx2 = 8.0f;
	float fw = 0, fh = 0, ratio = 0;
	float pvwprgCX = 0, pvwprgCY = 0;
	float scenesCX = 0, scenesCY = 0;
	float ppiCX = 0, ppiCY = 0, siCX = 0, siCY = 0;
	float ppiScaleX = 0, ppiScaleY = 0, siScaleX = 0, siScaleY = 0;

	void DropScenes();
	float LabelOffset(vek_source_t *label, float cx) const;
	void ScenePosition(int i, float &x, float &y) const;

	struct Frame;
	void RenderRegion(const Frame &frame, float x, float y, float regionCX, float regionCY,
			  float scaleX, float scaleY, const std::function<void()> &draw) const;
	void RenderLabel(vek_source_t *label, float x, float y, float extra) const;
	void RenderSceneCells(const Frame &frame) const;
	void RenderPreviewAndProgram(const Frame &frame) const;
};

/* The six guide line strips in unit coordinates: action safe, graphics
 * safe, 4:3 safe, and the left, top and right marks. Inside graphics. */
void CreateSafeAreaGuides(gs_vertexbuffer_t *&action, gs_vertexbuffer_t *&graphics,
			  gs_vertexbuffer_t *&fourByThree, gs_vertexbuffer_t *&left,
			  gs_vertexbuffer_t *&top, gs_vertexbuffer_t *&right);
