#pragma once

/* The panel's dialog: editors of the program and preview outputs and of the
 * card's multi-view, each rebuilt from its file when the Tools entry shows
 * the dialog. UI thread only. */

#include <vek.h>

#include <QDialog>

class QLabel;
class QPushButton;
class QVBoxLayout;
class VEKPropertiesView;

namespace ntv
{
class CardManager;
}

class NTVOutputUI : public QDialog
{
	Q_OBJECT

      public:
	explicit NTVOutputUI(QWidget *parent);

	void ShowHideDialog();
	void SetCardManager(ntv::CardManager *manager) { cardManager = manager; }
	ntv::CardManager *GetCardManager() const { return cardManager; }

      public slots:
	void on_outputButton_clicked();
	void on_previewOutputButton_clicked();
	void PropertiesChanged();
	void PreviewPropertiesChanged();
	void MiscPropertiesChanged();
	void OutputStateChanged(bool active);
	void PreviewOutputStateChanged(bool active);

      private:
	/* A fresh view of an output file's settings in layout. */
	VEKPropertiesView *OutputView(const char *file, const char *id, QVBoxLayout *layout,
				      void (NTVOutputUI::*changed)());
	void SaveView(VEKPropertiesView *view, const char *file);

	QVBoxLayout *propertiesLayout = nullptr;
	QVBoxLayout *previewPropertiesLayout = nullptr;
	QVBoxLayout *miscPropertiesLayout = nullptr;
	QPushButton *outputButton = nullptr;
	QPushButton *previewOutputButton = nullptr;
	QLabel *miscLabel = nullptr;

	/* Null until the dialog is first shown; the dialog owns them. */
	VEKPropertiesView *propertiesView = nullptr;
	VEKPropertiesView *previewPropertiesView = nullptr;
	VEKPropertiesView *miscPropertiesView = nullptr;

	/* Set once by "ntv_loaded"; the card module owns it. */
	ntv::CardManager *cardManager = nullptr;

	friend vek_properties_t *NtvMiscProperties(void *data);
};

/* The dialog; null before load and when the module stayed out. */
NTVOutputUI *NtvDialog();

vek_properties_t *NtvMiscProperties(void *data);
