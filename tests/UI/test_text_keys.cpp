/* Every text key that the program's forms and code hand to the translator
 * has an English line: a key without one shows on screen as the key. The
 * scan sees the keys written as literals; the menus of a source, the preview
 * and the sources list are also opened on the running window, where a key
 * built at run time shows as itself. */

#include "main_window_fixture.hpp"
#include "scene_helpers.hpp"

#include <util/text-lookup.h>

#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QWidgetAction>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>

namespace text_keys_test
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

using Lookup = std::unique_ptr<text_lookup_t, decltype(&text_lookup_destroy)>;

Lookup EnglishLines()
{
	const std::string english = Source.toStdString() + "/data/vek-studio/locale/en-US.ini";
	return Lookup(text_lookup_create(english.c_str()), text_lookup_destroy);
}

TEST(TextKeysTest, EveryKeyOfTheFormsAndTheCodeHasAnEnglishLine)
{
	Lookup lookup = EnglishLines();
	ASSERT_TRUE(lookup);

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

/* Every key the project knows, with the texts the locale files give it:
 * those of the code and forms, and those of every locale file, the
 * plug-ins' too. */
std::map<QString, std::set<QString>> KnownKeys()
{
	std::map<QString, std::set<QString>> keys;
	for (const auto &[key, files] : ProgramKeys())
		keys[key];
	QDirIterator files(Source + "/data", {"*.ini"}, QDir::Files, QDirIterator::Subdirectories);
	while (files.hasNext()) {
		QString path = files.next();
		if (!path.contains("/locale/"))
			continue;
		QFile file(path);
		if (!file.open(QIODevice::ReadOnly))
			continue;
		for (const QByteArray &line : file.readAll().split('\n')) {
			int equals = line.indexOf('=');
			if (equals <= 0)
				continue;
			QString text = QString::fromUtf8(line.mid(equals + 1)).trimmed();
			if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
				text = text.mid(1, text.size() - 2);
			keys[QString::fromUtf8(line.left(equals)).trimmed()].insert(text);
		}
	}
	return keys;
}

struct ShownText {
	QString where, text, menuName;
};

/* The texts of menu and of its submenus, each shown as the operator opens
 * them (some fill themselves as they show). */
void CollectMenuTexts(QMenu *menu, const QString &where, std::vector<ShownText> &texts,
		      int depth = 0)
{
	ASSERT_LT(depth, 6) << where.toStdString();
	menu->popup(QPoint(40 + 20 * depth, 40));
	for (QAction *action : menu->actions()) {
		if (action->isSeparator() || !action->isVisible())
			continue;
		QString text = action->text().remove('&').section('\t', 0, 0);
		QString name = action->menu() ? action->menu()->objectName() : QString();
		texts.push_back({where, text, name});
		if (auto *widgetAction = qobject_cast<QWidgetAction *>(action)) {
			if (QWidget *widget = widgetAction->defaultWidget()) {
				for (QLabel *label : widget->findChildren<QLabel *>())
					texts.push_back({where, label->text(), {}});
				for (QAbstractButton *b : widget->findChildren<QAbstractButton *>())
					texts.push_back({where, b->text(), {}});
			}
		}
		if (action->menu())
			CollectMenuTexts(action->menu(), where + " > " + text, texts, depth + 1);
	}
	menu->hide();
}

class MenuTextKeysTest : public MainWindowTest
{
};

/* A kind whose items get every entry of the item menu: audio, and video
 * that comes in frames (deinterlacing). */
void RegisterAllEntriesKind()
{
	static bool registered = false;
	if (registered)
		return;
	registered = true;
	struct vek_source_info info = {};
	info.id = "text_keys_av";
	info.type = VEK_SOURCE_TYPE_INPUT;
	info.output_flags = VEK_SOURCE_VIDEO | VEK_SOURCE_ASYNC | VEK_SOURCE_AUDIO;
	info.get_name = [](void *) { return "Sound and Frames"; };
	info.create = [](vek_data_t *, vek_source_t *) -> void * {
		static int data;
		return &data;
	};
	info.destroy = [](void *) {};
	vek_register_source(&info);
}

TEST_F(MenuTextKeysTest, NoMenuOfASourceThePreviewOrTheSourcesListShowsAKey)
{
	const std::map<QString, std::set<QString>> known = KnownKeys();
	ASSERT_TRUE(known.count("ScaleFiltering"));
	std::set<QString> lines;
	for (const auto &[key, texts] : known)
		for (QString text : texts)
			lines.insert(text.remove('&'));
	RegisterAllEntriesKind();

	vek_scene_t *scene = vek_scene_create("Keys Scene");
	main->SetCurrentScene(VEKSource(vek_scene_get_source(scene)), true);
	std::vector<VEKSceneItem> items;
	for (const char *kind : {"text_keys_av", "color_source"}) {
		VEKSource source(vek_source_create(kind, (std::string("Keys ") + kind).c_str(),
						   nullptr, nullptr),
				 VEKTakeRef());
		ASSERT_TRUE(source) << kind;
		items.emplace_back(vek_scene_add(scene, source));
	}
	vek_sceneitem_t *group = vek_scene_add_group2(scene, "Keys Group", true);
	ASSERT_TRUE(
	    QTest::qWaitFor([&] { return main->ui->sources->GetStm()->rowCount() == 3; }, 10000));

	std::vector<ShownText> texts;
	auto select = [&](vek_sceneitem_t *chosen) {
		for (vek_sceneitem_t *item : {items[0].Get(), items[1].Get(), group})
			main->ui->sources->SetItemSelected(item, item == chosen);
	};
	const struct {
		const char *what;
		vek_sceneitem_t *item;
	} selections[] = {{"audio and frames", items[0]},
			  {"colour", items[1]},
			  {"group", group},
			  {"none", nullptr}};
	for (const auto &s : selections) {
		select(s.item);
		int row = s.item ? main->ui->sources->GetStm()->rowCount() - 1 : -1;
		for (int r = 0; s.item && r < main->ui->sources->GetStm()->rowCount(); r++)
			if (main->ui->sources->GetStm()->ItemAt(r).Get() == s.item)
				row = r;
		for (bool preview : {false, true}) {
			QString where =
			    QString(preview ? "preview" : "sources list") + " (" + s.what + ")";
			CollectMenuTexts(main->SourceMenus().CreateSourceContextMenu(row, preview),
					 where, texts);
		}
	}
	ASSERT_GT(texts.size(), 50u);

	static const QRegularExpression keyShape(R"(^[A-Za-z0-9_]+(\.[A-Za-z0-9_]+)+$)");
	std::map<std::string, std::string> raw; /* key, the first place it shows */
	for (const ShownText &t : texts) {
		const auto entry = known.find(t.text);
		const bool keyLike = keyShape.match(t.text).hasMatch() || entry != known.end() ||
				     (!t.menuName.isEmpty() && t.text == t.menuName);
		/* The text of a line ("Disable", "Transform") is no raw key, even
		 * where it spells a key too. */
		const bool shownAsItsLine = lines.count(t.text) > 0;
		if (keyLike && !shownAsItsLine)
			raw.emplace(t.text.toStdString(), t.where.toStdString());
	}
	std::string list;
	for (const auto &[key, where] : raw)
		list += "\n  " + key + " (" + where + ")";
	EXPECT_TRUE(raw.empty()) << "texts shown as their keys:" << list;

	select(nullptr);
	items.clear();
	RemoveSourcesNamed({"Keys text_keys_av", "Keys color_source", "Keys Group"});
	vek_source_remove(vek_scene_get_source(scene));
	vek_scene_release(scene);
}

} // namespace text_keys_test
