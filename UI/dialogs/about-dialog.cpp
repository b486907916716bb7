/*
 * Fills the about dialog and switches its one text box between the contributor list, the authors
 * and the licence. The constructor sets the fixed texts and links, connects the three labels to
 * their Show methods, shows the first page and asks HelpActions for the contributor list; its
 * callback runs ShowAbout again. Without a HelpActions the constructor stops before showing a
 * page, and the box gets its text only when a label is clicked.
 */
#include "dialogs/about-dialog.hpp"
#include "dialogs/patron-list.hpp"
#include "ui_VEKAbout.h"

#include "main-window/help-actions.hpp"
#include "app-core/launch-options.hpp"
#include "platform.hpp"
#include "vek-app.hpp"

#include <QFile>

namespace
{

/* The file's text, or the error text that points to where it is online. */
QString data_file_text(const char *name, const char *onlineUrl)
{
	std::string path;
	if (FindDataFilePath(path, name)) {
		QFile file(QString::fromStdString(path));
		if (file.open(QIODevice::ReadOnly)) {
			QString text = QString::fromUtf8(file.readAll());
			// An empty file counts as unreadable, so the error text stands in for it.
			if (!text.isEmpty())
				return text;
		}
	}
	return QString("Error! File could not be read.\n\n \t\tGo to: ") + onlineUrl;
}

QString link_text(const char *url, const char *key)
{
	// Only the text is escaped; url goes into the markup as it is and must not contain a single
	// quote.
	return QString("&nbsp;&nbsp;<a href='") + url + "'>" + QTStr(key).toHtmlEscaped() + "</a>";
}

} // namespace

VEKAbout::VEKAbout(HelpActions *help_, QWidget *parent)
    : QDialog(parent), ui(new Ui::VEKAbout), help(help_)
{
	ui->setupUi(this);
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

	setWindowTitle(QTStr("About"));
	ui->info->setText(QTStr("About.Info"));
	ui->version->setText(QString(VEK_VERSION) + " (64 bit)");
	ui->contribute->setText(QTStr("About.Contribute"));

	const Qt::TextInteractionFlags linkFlags =
	    Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::TextSelectableByKeyboard |
	    Qt::LinksAccessibleByKeyboard;
	if (LaunchOptions.steam) {
		// The label is gone for good in a Steam run, so later code must test ui->donate for null
		// before using it.
		delete ui->donate;
		ui->donate = nullptr;
	} else {
		ui->donate->setText(link_text(HelpActions::contributePageUrl, "About.Donate"));
		ui->donate->setTextInteractionFlags(linkFlags);
		ui->donate->setOpenExternalLinks(true);
	}
	ui->getInvolved->setText(link_text(HelpActions::contributingGuideUrl, "About.GetInvolved"));
	ui->getInvolved->setTextInteractionFlags(linkFlags);
	ui->getInvolved->setOpenExternalLinks(true);

	// The "#" target only makes the text look like a link; the page change comes from the clicked
	// signal.
	ui->about->setText("<a href='#'>" + QTStr("About") + "</a>");
	ui->authors->setText("<a href='#'>" + QTStr("About.Authors") + "</a>");
	ui->license->setText("<a href='#'>" + QTStr("About.License") + "</a>");

	// Style sheets can select the labels by this property, so its values must match those used in
	// the theme files.
	ui->name->setProperty("themeID", "aboutName");
	ui->version->setProperty("themeID", "aboutVersion");
	ui->about->setProperty("themeID", "aboutHLayout");
	ui->authors->setProperty("themeID", "aboutHLayout");
	ui->license->setProperty("themeID", "aboutHLayout");
	ui->info->setProperty("themeID", "aboutInfo");

	connect(ui->about, &ClickableLabel::clicked, this, &VEKAbout::ShowAbout);
	connect(ui->authors, &ClickableLabel::clicked, this, &VEKAbout::ShowAuthors);
	connect(ui->license, &ClickableLabel::clicked, this, &VEKAbout::ShowLicense);

	if (!help)
		return;
	// Shows a list that is already there at once, otherwise the authors while the fetch runs.
	ShowAbout();
	help->FetchPatronJson(this, [this] { ShowAbout(); });
}

VEKAbout::~VEKAbout() = default;

void VEKAbout::ShowAbout()
{
	/* Until a contributor list arrives (or when none can be fetched) the
	 * box shows its authors, not an empty page. */
	if (!help || help->PatronJson().isEmpty()) {
		ShowAuthors();
		return;
	}
	ui->textBrowser->setHtml(PatronListHtml(help->PatronJson()));
}

void VEKAbout::ShowAuthors()
{
	ui->textBrowser->setPlainText(
	    data_file_text("authors/AUTHORS", HelpActions::authorsOnlineUrl));
}

void VEKAbout::ShowLicense()
{
	ui->textBrowser->setPlainText(
	    data_file_text("license/gplv2.txt", HelpActions::licenseOnlineUrl));
}
