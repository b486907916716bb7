/* Files, web addresses and text dropped onto the main window from other
 * programs become sources in the current scene, one undo entry each. UI
 * thread. */

#include "main-window/main-window.hpp"
#include "main-window/drops.hpp"
#include "widgets/qt-wrappers.hpp"
#include "main-window/program-context.hpp"
#include "widgets/undo-stack.hpp"
#include "vek-app.hpp"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <QUrlQuery>

#include <iterator>
#include <string>
#include <vector>

namespace
{

// Turns dropped data into sources. The window's drag events accept outside data and dropEvent
// passes it to Dropped, which sorts files by suffix into the tables below and sends addresses
// through a question first. Both ways end in AddDropSource, which builds the settings, picks an
// available source kind, finds a free name, records undo and redo, and adds the source to the
// current scene. Undo and redo find sources and scenes by name, so the name must be unique before
// the source is created.
const char *const droppedTextSuffixes[] = {"txt", "log"};
const char *const droppedHtmlSuffixes[] = {"htm", "html"};
const char *const droppedImageSuffixes[] = {"bmp", "gif", "jpeg", "jpg",
					    "jxr", "png", "tga",  "webp"};
const char *const droppedMediaSuffixes[] = {
    "3ga",   "669",   "a52",   "aac", "ac3",  "adt",  "adts", "aif",  "aifc", "aiff", "amb",
    "amr",   "aob",   "ape",   "au",  "awb",  "caf",  "dts",  "flac", "it",   "kar",  "m4a",
    "m4b",   "m4p",   "m5p",   "mid", "mka",  "mlp",  "mod",  "mpa",  "mp1",  "mp2",  "mp3",
    "mpc",   "mpga",  "mus",   "oga", "ogg",  "oma",  "opus", "qcp",  "ra",   "rmi",  "s3m",
    "sid",   "spx",   "tak",   "thd", "tta",  "voc",  "vqf",  "w64",  "wav",  "wma",  "wv",
    "xa",    "xm",    "3g2",   "3gp", "3gp2", "3gpp", "amv",  "asf",  "avi",  "bik",  "crf",
    "divx",  "drc",   "dv",    "evo", "f4v",  "flv",  "gvi",  "gxf",  "iso",  "m1v",  "m2v",
    "m2t",   "m2ts",  "m4v",   "mkv", "mov",  "mp2",  "mp2v", "mp4",  "mp4v", "mpe",  "mpeg",
    "mpeg1", "mpeg2", "mpeg4", "mpg", "mpv2", "mts",  "mtv",  "mxf",  "mxg",  "nsv",  "nuv",
    "ogg",   "ogm",   "ogv",   "ogx", "ps",   "rec",  "rm",   "rmvb", "rpl",  "thp",  "tod",
    "ts",    "tts",   "txd",   "vob", "vro",  "webm", "wm",   "wmv",  "wtv"};

// The array is taken by reference so that its length is deduced and the loop covers the whole
// table. Case is ignored, so "PNG" matches "png"; an empty suffix matches no entry.
template <size_t N> bool HasSuffix(const char *const (&table)[N], const QString &suffix)
{
	for (const char *entry : table)
		if (suffix.compare(QLatin1String(entry), Qt::CaseInsensitive) == 0)
			return true;
	return false;
}

// Tries the base name first, then numbers from 2: if "clip.mp4" is taken, the next candidate is
// "clip.mp4 (2)". The reference from each lookup is released at the end of its pass.
QString MakeUniqueSourceName(const QString &base)
{
	for (int i = 1;; i++) {
		QString candidate = i == 1 ? base : QString("%1 (%2)").arg(base).arg(i);
		VEKSource existing(vek_get_source_by_name(QT_TO_UTF8(candidate)), VEKTakeRef());
		if (!existing)
			return candidate;
	}
}

QString DroppedFileName(const char *path)
{
	return QUrl::fromLocalFile(QT_UTF8(path)).fileName(QUrl::FullyDecoded);
}

} // namespace

void VEKBasic::dragEnterEvent(QDragEnterEvent *event)
{
	/* A drag from the program's own lists is not a drop of outside data. */
	if (event->source()) {
		event->setDropAction(Qt::IgnoreAction);
		return;
	}
	event->acceptProposedAction();
}

void VEKBasic::dragLeaveEvent(QDragLeaveEvent *event)
{
	event->accept();
}

void VEKBasic::dragMoveEvent(QDragMoveEvent *event)
{
	event->acceptProposedAction();
}

void VEKBasic::dropEvent(QDropEvent *event)
{
	drops->Dropped(event->mimeData());
}

DropSources::DropSources(ProgramContext &context, QWidget *parent)
    : context(context), parent(parent)
{
}

// URLs take precedence: text is used only when the data holds no URL. One drop of several files
// makes a source for each file that is recognised.
void DropSources::Dropped(const QMimeData *mime)
{
	if (!mime->hasUrls()) {
		if (mime->hasText())
			AddDropSource(QT_TO_UTF8(mime->text()), DropRawText);
		return;
	}

	for (const QUrl &url : mime->urls()) {
		QString path = url.toLocalFile();
		QFileInfo info(path);
		// toLocalFile is empty for a web address. A local path that does not exist comes here too,
		// but its scheme is not http or https, so AskAddDroppedUrl ignores it.
		if (path.isEmpty() || !info.exists()) {
			AskAddDroppedUrl(url.toString());
			continue;
		}
		// An internet shortcut is an INI file; its target is read and treated like a dropped
		// address instead of the file becoming a source.
		if (info.suffix().compare("url", Qt::CaseInsensitive) == 0) {
			QSettings shortcut(path, QSettings::IniFormat);
			QString target = shortcut.value("InternetShortcut/URL").toString();
			if (!target.isEmpty())
				AskAddDroppedUrl(target);
			continue;
		}
		// The link is replaced by its target, so the suffix that picks the kind and the path that
		// is stored are both the target's.
		if (info.isSymLink()) {
			path = info.symLinkTarget();
			if (!QFileInfo::exists(path))
				continue;
		}

		const QString suffix = QFileInfo(path).suffix();
		// Holds the UTF-8 bytes for as long as the calls below use c_str(). A file whose suffix is
		// in no table adds nothing.
		const std::string file = QT_TO_UTF8(path);
		if (HasSuffix(droppedTextSuffixes, suffix))
			AddDropSource(file.c_str(), DropTextFile);
		else if (HasSuffix(droppedHtmlSuffixes, suffix))
			AddDropSource(file.c_str(), DropHtml);
		else if (HasSuffix(droppedImageSuffixes, suffix))
			AddDropSource(file.c_str(), DropImage);
		else if (HasSuffix(droppedMediaSuffixes, suffix))
			AddDropSource(file.c_str(), DropMedia);
	}
}

// Other schemes are dropped without a question, including those read from a shortcut file. exec()
// waits for the answer, so several addresses in one drop are asked about one after another.
void DropSources::AskAddDroppedUrl(const QString &url)
{
	if (!url.startsWith("http://", Qt::CaseInsensitive) &&
	    !url.startsWith("https://", Qt::CaseInsensitive))
		return;

	// The drag came from another program, which may still have the focus, so the window is
	// activated before it asks.
	parent->activateWindow();
	QMessageBox ask(parent);
	ask.setIcon(QMessageBox::Question);
	ask.setWindowTitle(QTStr("AddUrl.Title"));
	ask.setText(QTStr("AddUrl.Text") + "\n\n" + QTStr("AddUrl.Text.Url").arg(url));
	QPushButton *yes = ask.addButton(QTStr("Yes"), QMessageBox::YesRole);
	QPushButton *no = ask.addButton(QTStr("No"), QMessageBox::NoRole);
	ask.setDefaultButton(yes);
	ask.setEscapeButton(no);
	ask.exec();
	if (ask.clickedButton() == yes)
		AddDropSource(QT_TO_UTF8(url), DropUrl);
}

// Reads the layer- parameters of the address into the settings and the name, then stores the
// address without them.
void DropSources::ApplyDroppedUrl(const QString &url, QString &name, vek_data_t *settings,
				  const vek_video_info &ovi)
{
	QUrl address(url);
	QUrlQuery query(address.query(QUrl::FullyEncoded));
	// The canvas size is the default for each side separately. A parameter that is present but not
	// a number gives 0, since toInt returns 0 on failure.
	int cx = (int)ovi.base_width;
	int cy = (int)ovi.base_height;

	if (query.hasQueryItem("layer-width"))
		cx = query.queryItemValue("layer-width").toInt();
	if (query.hasQueryItem("layer-height"))
		cy = query.queryItemValue("layer-height").toInt();
	if (query.hasQueryItem("layer-css")) {
		QString css = query.queryItemValue("layer-css", QUrl::FullyEncoded);
		// A plus sign stands for a space here and must be replaced before decoding, or an encoded
		// plus would turn into a space as well: "a+b%2Bc" becomes "a%20b%2Bc" and then "a b+c".
		css.replace("+", "%20");
		vek_data_set_string(settings, "css",
				    QT_TO_UTF8(QUrl::fromPercentEncoding(css.toUtf8())));
	}
	vek_data_set_int(settings, "width", cx);
	vek_data_set_int(settings, "height", cy);

	// The name may still be empty here; AddDropSource then falls back to the kind's display name.
	name = query.hasQueryItem("layer-name")
		   ? query.queryItemValue("layer-name", QUrl::FullyDecoded)
		   : address.host(QUrl::FullyDecoded);

	// These parameters are meant for the source, not for the page: the query "layer-width=640&a=1"
	// is stored as "a=1".
	for (const char *key : {"layer-width", "layer-height", "layer-name", "layer-css"})
		query.removeQueryItem(key);
	address.setQuery(query);
	vek_data_set_string(settings, "url", QT_TO_UTF8(address.toString()));
}

void DropSources::AddDropSource(const char *data, DropType type)
{
	VEKData settings(vek_data_create(), VEKTakeRef());
	QString name;
	vek_video_info ovi = {};
	vek_get_video_info(&ovi);

	// Source kinds in order of preference. The browser source has two possible ids, and the first
	// one that has a display name is used.
	std::vector<const char *> kinds;
	switch (type) {
	case DropRawText:
		vek_data_set_string(settings, "text", data);
		kinds = {"text_gdiplus"};
		break;
	case DropTextFile:
		vek_data_set_bool(settings, "read_from_file", true);
		vek_data_set_string(settings, "file", data);
		name = DroppedFileName(data);
		kinds = {"text_gdiplus"};
		break;
	case DropImage:
		vek_data_set_string(settings, "file", data);
		name = DroppedFileName(data);
		kinds = {"picture_source"};
		break;
	case DropMedia:
		vek_data_set_string(settings, "local_file", data);
		name = DroppedFileName(data);
		kinds = {"ffmpeg_source"};
		break;
	case DropHtml:
		vek_data_set_bool(settings, "is_local_file", true);
		vek_data_set_string(settings, "local_file", data);
		vek_data_set_int(settings, "width", ovi.base_width);
		vek_data_set_int(settings, "height", ovi.base_height);
		name = DroppedFileName(data);
		kinds = {"browser_source", "linuxbrowser-source"};
		break;
	case DropUrl:
		ApplyDroppedUrl(QT_UTF8(data), name, settings, ovi);
		kinds = {"browser_source", "linuxbrowser-source"};
		break;
	}

	const char *kind = nullptr;
	for (const char *candidate : kinds)
		if (vek_source_get_display_name(candidate)) {
			kind = candidate;
			break;
		}
	// No such kind is available: nothing is created and no undo entry is made.
	if (!kind)
		return;

	if (name.isEmpty())
		name = QT_UTF8(vek_source_get_display_name(kind));
	name = MakeUniqueSourceName(name);

	VEKSource source(vek_source_create(kind, QT_TO_UTF8(name), settings, nullptr),
			 VEKTakeRef());
	if (!source)
		return;

	VEKScene scene = context.GetCurrentScene();
	// The callbacks own copies of names and the kind, not references to the source, so an undo
	// entry does not keep a removed source alive.
	const std::string sceneName = vek_source_get_name(vek_scene_get_source(scene));
	const std::string kindId = kind;
	const std::string sourceName = vek_source_get_name(source);
	ProgramContext *shown = &context;
	// Removes the source by name, if it still exists, and then switches to the scene it was
	// dropped into so that the change is visible.
	auto undoAdd = [shown, sceneName, sourceName](const std::string &) {
		VEKSource gone(vek_get_source_by_name(sourceName.c_str()), VEKTakeRef());
		if (gone)
			vek_source_remove(gone);
		VEKSource target(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
		shown->SetCurrentScene(target, true);
	};
	// Makes a new source under the old name from the saved settings, so that a later undo can find
	// it by that name again.
	auto redoAdd = [shown, sceneName, kindId, sourceName](const std::string &json) {
		VEKSource target(vek_get_source_by_name(sceneName.c_str()), VEKTakeRef());
		shown->SetCurrentScene(target, true);
		VEKData redoSettings(vek_data_create_from_json(json.c_str()), VEKTakeRef());
		VEKSource again(
		    vek_source_create(kindId.c_str(), sourceName.c_str(), redoSettings, nullptr),
		    VEKTakeRef());
		// The scene may have been removed since; without it the new source is not added and is
		// released on return.
		if (again && target)
			vek_scene_add(vek_scene_from_source(target), again);
	};
	// Undo needs no data and gets an empty string; redo gets the settings as JSON, taken now, so
	// later edits to the source are not part of it.
	context.Undo().add_action(QTStr("Undo.Add").arg(QT_UTF8(sourceName.c_str())), undoAdd,
				  redoAdd, "", vek_data_get_json(settings));

	vek_scene_add(scene, source);
}
