#include "patron-list.hpp"

#include <nlohmann/json.hpp>

#include <string>

using nlohmann::json;

namespace
{

/* A member of the wanted type, or the fallback: the server decides the
 * shape, so nothing here may throw. */
std::string string_member(const json &item, const char *key)
{
	auto it = item.find(key);
	return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

long long amount_member(const json &item)
{
	auto it = item.find("amount");
	if (it == item.end())
		return 0;
	return it->is_number_integer() ? it->get<long long>() : 0;
}

} // namespace

QString PatronListHtml(const QString &text)
{
	QString html = "<h1>Top Patreon contributors:</h1>"
		       "<p style=\"font-size:16px;\">";

	QByteArray utf8 = text.toUtf8();
	json root = json::parse(utf8.constData(), utf8.constData() + utf8.size(), nullptr, false);
	if (!root.is_array())
		return html;

	bool first = true;
	bool closed = false;
	for (const json &item : root) {
		QString name = QString::fromStdString(string_member(item, "name")).toHtmlEscaped();
		QString link = QString::fromStdString(string_member(item, "link")).toHtmlEscaped();

		if (!closed && amount_member(item) < 10000) {
			html += "</p>";
			closed = true;
		} else if (!first) {
			html += "<br/>";
		}
		first = false;

		if (link.isEmpty())
			html += name;
		else
			html += "<a href=\"" + link + "\">" + name + "</a>";
	}
	return html;
}
