#pragma once

/* The about box's list of top contributors, built from the JSON text a web
 * server sent: untrusted input, parsed without exceptions. */

#include <QString>

/* The HTML for the text view: a heading and a large-type paragraph, then the
 * items of the top-level array in order. Text that is not a JSON array gives
 * the heading and the opened paragraph alone. */
QString PatronListHtml(const QString &json);
