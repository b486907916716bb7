#pragma once

/* What the sources list's rows need of the window beyond the shared
 * context (SourceTree::Window); apart from the list's header, which needs
 * Qt's SVG module. UI thread only. */

#include "widgets/vek-handles.hpp"

#include <QIcon>

class SourceTreeWindow
{
      public:
	virtual QIcon SourceKindIcon(const char *id) = 0;

      protected:
	~SourceTreeWindow() = default;
};
