#pragma once

/* One screenshot of a source, or of the program output: rendered, staged
 * and read back on the graphics thread over three frames, named on the UI
 * thread and written on a writer thread of its own. It lives on the UI
 * thread and deletes itself when done.
 *
 * Threads: the tick callback (graphics thread) alone touches the graphics
 * objects, the size and the pixel buffers until it queues Save and stops
 * ticking; after that only the UI thread (Save, the destructor) and the
 * writer thread (WriteFile) read them, the writer only between its start
 * in Save and its join in the destructor. */

#include "widgets/vek-handles.hpp"

#include <QImage>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class Screenshots;

class ScreenshotObj : public QObject
{
	Q_OBJECT

	/* UI thread; null once the window went. */
	QPointer<Screenshots> owner;
	gs_texrender_t *texrender = nullptr;
	gs_stagesurface_t *stagesurf = nullptr;
	VEKWeakSource weakSource;
	/* Set by Save; empty when no usable name was found. */
	std::string path;
	QImage image;
	/* 8 bytes a pixel, rows packed; empty for 8-bit frames. */
	std::vector<uint8_t> halfBytes;
	std::thread writer;
	uint32_t cx = 0;
	uint32_t cy = 0;
	/* 0 render, 1 copy, 2 read, 3 done; graphics thread. */
	int stage = 0;
	/* Written by the writer, read after its join. */
	bool saved = false;

	static void TickStep(void *data, float seconds);
	void RenderFrame();
	void CopyFrame();
	void ReadFrame();
	void WriteFile();
	/* Any thread: deletes the object on the UI thread. */
	void Finish();

      public:
	/* UI thread; source may be empty for the program output. */
	ScreenshotObj(vek_source_t *source, Screenshots *owner);
	~ScreenshotObj() override;

      public slots:
	void Save();
};
