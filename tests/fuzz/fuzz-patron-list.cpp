/* The contributor list a web server sends to the about box: any text gives
 * HTML that starts with the heading and its paragraph, and no markup of the
 * text's own gets through. */

#include "fuzz-common.hpp"

#include "patron-list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const QString html =
	    PatronListHtml(QString::fromUtf8(reinterpret_cast<const char *>(data), (qsizetype)size));
	if (!html.startsWith("<h1>Top Patreon contributors:</h1><p style=\"font-size:16px;\">"))
		abort();
	/* Names and links are escaped, so the only tags are the list's own. */
	for (qsizetype i = html.indexOf('<'); i >= 0; i = html.indexOf('<', i + 1)) {
		QStringView rest = QStringView(html).mid(i);
		if (!rest.startsWith(u"<h1>") && !rest.startsWith(u"</h1>") &&
		    !rest.startsWith(u"<p style") && !rest.startsWith(u"</p>") &&
		    !rest.startsWith(u"<br/>") && !rest.startsWith(u"<a href=\"") &&
		    !rest.startsWith(u"</a>"))
			abort();
	}
	return 0;
}
