/* Every text key that the program's forms and code hand to the translator
 * has an English line: a key without one shows on screen as the key. */

#include <util/text-lookup.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace
{

const QString Source = VEK_TEST_SOURCE_DIR;

using KeyUses = std::map<QString, std::set<QString>>;

/* The forms' translatable strings, keyed as the translator keys them: the
 * text without its blanks. */
void FormKeys(const QString &path, KeyUses &uses)
{
	QFile file(path);
	ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
	QXmlStreamReader xml(&file);
	while (xml.readNext() != QXmlStreamReader::Invalid && !xml.atEnd()) {
		if (!xml.isStartElement() || xml.name() != QLatin1String("string"))
			continue;
		bool fixed = xml.attributes().value("notr") == QLatin1String("true");
		QString key = xml.readElementText().remove(' ');
		if (!fixed && !key.isEmpty())
			uses[key].insert(path.mid(Source.size() + 1));
	}
	ASSERT_FALSE(xml.hasError())
	    << path.toStdString() << ": " << xml.errorString().toStdString();
}

void CodeKeys(const QString &path, KeyUses &uses)
{
	static const QRegularExpression call(R"re(\b(?:QTStr|Str)\(\s*"([^"\\]+)"\s*\))re");
	QFile file(path);
	ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
	const QString text = QString::fromUtf8(file.readAll());
	for (const QRegularExpressionMatch &m : call.globalMatch(text))
		uses[m.captured(1)].insert(path.mid(Source.size() + 1));
}

KeyUses ProgramKeys()
{
	KeyUses uses;
	QDirIterator forms(Source + "/UI/forms", {"*.ui"}, QDir::Files);
	while (forms.hasNext())
		FormKeys(forms.next(), uses);
	/* The front-end plug-ins translate through their own modules' files. */
	QDirIterator code(Source + "/UI", {"*.cpp", "*.hpp"}, QDir::Files,
			  QDirIterator::Subdirectories);
	while (code.hasNext()) {
		QString path = code.next();
		if (!path.startsWith(Source + "/UI/frontend-plugins/"))
			CodeKeys(path, uses);
	}
	return uses;
}

TEST(TextKeysTest, EveryKeyOfTheFormsAndTheCodeHasAnEnglishLine)
{
	const std::string english = Source.toStdString() + "/data/vek-studio/locale/en-US.ini";
	std::unique_ptr<text_lookup_t, decltype(&text_lookup_destroy)> lookup(
	    text_lookup_create(english.c_str()), text_lookup_destroy);
	ASSERT_TRUE(lookup) << english;

	const KeyUses uses = ProgramKeys();
	/* A scan that finds next to nothing has lost its sources. */
	ASSERT_GT(uses.size(), 500u);
	ASSERT_TRUE(uses.count("Basic.Settings.General"));
	ASSERT_TRUE(uses.count("Basic.MainMenu.Help.About"));

	std::string missing;
	for (const auto &[key, files] : uses) {
		const char *text = nullptr;
		if (text_lookup_getstr(lookup.get(), key.toUtf8().constData(), &text) && text &&
		    *text)
			continue;
		missing += "\n  " + key.toStdString() + " (" + files.begin()->toStdString() + ")";
	}
	EXPECT_TRUE(missing.empty()) << "keys without an English line:" << missing;
}

} // namespace
