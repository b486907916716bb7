#pragma once

/* Shows the address under which an uploaded log is kept: copy it, or open
 * the log analyzer with it (ordinary logs only). UI thread only. */

#include <QDialog>

#include <memory>

namespace Ui
{
class VEKLogReply;
}

class VEKLogReply : public QDialog
{
	Q_OBJECT

      public:
	static constexpr const char *analyzerUrl = "https://logs.devud-vek.invalid/analyzer";

	std::unique_ptr<Ui::VEKLogReply> ui;

	VEKLogReply(QWidget *parent, const QString &url, bool crash);
	~VEKLogReply() override;

      private slots:
	void CopyAddress();
	void OpenAnalyzer();
};
