#pragma once

/* The about box: name, version, links, and a text view with the top
 * contributors, the authors file or the licence. The contributor text and
 * the thread that fetches it belong to the main window; a fetch's result
 * reaches only the box that started it. UI thread only. */

#include <QDialog>

#include <memory>

class HelpActions;

namespace Ui
{
class VEKAbout;
}

class VEKAbout : public QDialog
{
	Q_OBJECT

      public:
	std::unique_ptr<Ui::VEKAbout> ui;

	/* help keeps the contributor text and outlives the box; without it
	 * the box shows the authors. */
	explicit VEKAbout(HelpActions *help, QWidget *parent = nullptr);
	~VEKAbout() override;

      private:
	HelpActions *help;

      public slots:
	void ShowAbout();
	void ShowAuthors();
	void ShowLicense();
};
