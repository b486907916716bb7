#pragma once

/* Reading a widget's look back from its pixels. */

#include <QColor>
#include <QImage>

#include <algorithm>

/* The share of pixels whose blue stands out, as the default theme draws a
 * checked switch. */
inline double BlueShare(const QImage &image)
{
	int blue = 0;
	for (int y = 0; y < image.height(); y++)
		for (int x = 0; x < image.width(); x++) {
			const QColor c = image.pixelColor(x, y);
			blue += c.blue() > c.red() + 40;
		}
	return double(blue) / std::max(1, image.width() * image.height());
}
