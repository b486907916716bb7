/*
 * Shows the captions record in a form and writes each choice back to it as soon as it is made. The
 * constructor fills the boxes from the record and connects the slots last. The slots that change a
 * setting go through WhileStopped, so running captions are restarted with the new value, while the
 * check box starts and stops them directly. OK merely closes the dialog, since there is nothing
 * left to apply.
 */
#include "captions-dialog.hpp"
#include "captions.hpp"
#include "captions-languages.hpp"
#include "tools-module.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace
{

/* Runs change with captions stopped, restarting them when they ran. */
template <typename Change> void WhileStopped(Change change)
{
	// Read before Stop, which makes it false. Stopping has to come before the change: Stop finds
	// the source to detach from through the record, and Start does nothing while a handler exists,
	// so a new language or provider would go unused.
	bool running = captions->Running();
	if (running)
		captions->Stop();
	change();
	if (running)
		captions->Start();
}

} // namespace

CaptionsDialog::CaptionsDialog(QWidget *parent) : QDialog(parent)
{
	setObjectName("CaptionsDialog");
	setWindowTitle(ToolText("Captions"));
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
	resize(519, 152);

	enable = Named(new QCheckBox(ToolText("Enable"), this), "enable");
	source = Named(new QComboBox(this), "source");
	language = Named(new QComboBox(this), "language");
	provider = Named(new QComboBox(this), "provider");
	auto *form = new QFormLayout;
	form->addRow(enable);
	form->addRow(Named(new QLabel(ToolText("Captions.AudioSource"), this), "label"), source);
	form->addRow(
	    Named(new QLabel(QString::fromUtf8(TranslateKey("Basic.Settings.General.Language")),
			     this),
		  "label_2"),
	    language);
	form->addRow(Named(new QLabel(ToolText("Captions.Provider"), this), "label_3"), provider);
	auto *buttons = Named(new QDialogButtonBox(this), "buttonBox");
	buttons->addButton(QDialogButtonBox::Ok)->setText(ToolText("OK"));
	connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
	auto *layout = new QVBoxLayout(this);
	layout->addLayout(form);
	layout->addWidget(buttons);

	{
		QSignalBlocker block(source);
		// The blank first line stands for no source, and stays selected when the recorded source
		// is gone or not listed.
		source->addItem("");
		vek_enum_sources(
		    [](void *param, vek_source_t *s) {
			    if (vek_source_get_output_flags(s) & VEK_SOURCE_AUDIO)
				    static_cast<QComboBox *>(param)->addItem(
					QString::fromUtf8(vek_source_get_name(s)));
			    return true;
		    },
		    source);
		// The record holds only a weak reference, so a strong one is taken to read the name and
		// given back below.
		vek_source_t *current = vek_weak_source_get_source(captions->source.get());
		if (current)
			source->setCurrentText(QString::fromUtf8(vek_source_get_name(current)));
		vek_source_release(current);
	}

	for (const auto &[id, entry] : captions->handler_types) {
		// The box shows the name and carries the id as item data; ChooseProvider reads the id back
		// from there.
		provider->addItem(QString::fromStdString(entry.name()), QString::fromStdString(id));
		if (id == captions->handler_id)
			provider->setCurrentIndex(provider->count() - 1);
	}

	{
		QSignalBlocker block(enable);
		enable->setChecked(captions->Running());
	}

	const std::vector<CaptionLanguage> lines = CaptionLanguages();
	bool configured = false;
	{
		QSignalBlocker block(language);
		for (const CaptionLanguage &line : lines) {
			language->addItem(QString::fromStdString(line.name), (int)line.id);
			if (line.id == captions->lang_id) {
				language->setCurrentIndex(language->count() - 1);
				configured = true;
			}
		}
		if (!configured && !lines.empty())
			language->setCurrentIndex(0);
	}

	// Without an installed recogniser language captions cannot start, so the controls that depend
	// on one are disabled.
	if (lines.empty()) {
		source->setEnabled(false);
		enable->setEnabled(false);
		language->setEnabled(false);
	} else if (!configured) {
		// The box already shows the first language. The record takes it too, so that what is shown
		// is what Start will use.
		WhileStopped([&] { captions->lang_id = lines.front().id; });
	}

	// Connected only after the boxes are filled; otherwise filling them would run the slots,
	// overwriting the record and restarting captions.
	connect(source, &QComboBox::currentIndexChanged, this, &CaptionsDialog::ChooseSource);
	connect(enable, &QCheckBox::clicked, this, &CaptionsDialog::SetCaptionsEnabled);
	connect(language, &QComboBox::currentIndexChanged, this, &CaptionsDialog::ChooseLanguage);
	connect(provider, &QComboBox::currentIndexChanged, this, &CaptionsDialog::ChooseProvider);
}

void CaptionsDialog::ChooseSource(int)
{
	WhileStopped([&] {
		captions->source_name = source->currentText().toStdString();
		captions->source = WeakSceneByName(captions->source_name.c_str());
	});
}

void CaptionsDialog::SetCaptionsEnabled(bool checked)
{
	if (!checked) {
		captions->Stop();
		return;
	}
	captions->Start();
	// Start reports failure only by not running, for example when the source is gone or the
	// recogniser cannot be made. The tick is then taken back.
	if (!captions->Running()) {
		QSignalBlocker block(enable);
		enable->setChecked(false);
	}
}

void CaptionsDialog::ChooseLanguage(int)
{
	WhileStopped([&] { captions->lang_id = (uint16_t)language->currentData().toInt(); });
}

void CaptionsDialog::ChooseProvider(int index)
{
	WhileStopped(
	    [&] { captions->handler_id = provider->itemData(index).toString().toStdString(); });
}
