#pragma once

/* The least of the main window's neighbours that later work replaces. UI
 * thread only. */

#include "scene-editing/projector.hpp"
#include "scene-editing/window-basic-preview.hpp"

#include <QDialog>
#include <QStatusBar>
#include <QStringList>
#include <QWidget>

#include <vek.h>

#include <memory>

class VEKBasic;
struct vek_frontend_callbacks;

#include "output/output-handler.hpp"
#include "output/status-bar.hpp"
#include "output/window-basic-stats.hpp"

