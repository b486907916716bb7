/*
 * Builds the panel's dialog and turns its edits and clicks into saved settings and output starts
 * and stops. Each toggle makes a new view from the output's file, and each reported change writes
 * that view's settings back. The start buttons save first and then call the module's start or stop
 * functions, which read the file and not the view. The button captions come back the other way,
 * through the state slots that the module calls.
 */
#include "sdix-output-ui.hpp"
#include "sdix-ui-module.hpp"

#include "widgets/properties-view.hpp"

#include "device-output-form.hpp"

SdixOutputUI::SdixOutputUI(QWidget *parent) : QDialog(parent)
{
	setObjectName("Output");
	resize(785, 497);
	setSizeGripEnabled(true);
	setWindowTitle(SdixText("SdixOutput"));
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

	propertiesLayout = NewFormVBox("propertiesLayout");
	previewPropertiesLayout = NewFormVBox("previewPropertiesLayout");
	outputButton = NewStartButton(this, "outputButton", SdixText("Start"));
	previewOutputButton = NewStartButton(this, "previewOutputButton", SdixText("Start"));

	auto *layout = new QVBoxLayout(this);
	layout->setObjectName("verticalLayout");
	layout->addWidget(NewFormLabel(this, "label", SdixText("Output")));
	layout->addLayout(propertiesLayout);
	layout->addLayout(ButtonRow("horizontalLayout", outputButton));
	layout->addWidget(NewFormLabel(this, "label_2", SdixText("PreviewOutput")));
	layout->addLayout(previewPropertiesLayout);
	layout->addLayout(ButtonRow("horizontalLayout_2", previewOutputButton));
	layout->addStretch();
	layout->addWidget(NewFormLabel(this, "keyerLabel", SdixText("KeyerNote")));

	// The slot names fit Qt's connect-by-name pattern, but the connections are made by hand here.
	// Adding connectSlotsByName would run a slot twice per click, starting an output and stopping
	// it at once.
	connect(outputButton, &QPushButton::clicked, this, &SdixOutputUI::on_outputButton_clicked);
	connect(previewOutputButton, &QPushButton::clicked, this,
		&SdixOutputUI::on_previewOutputButton_clicked);
}

VEKPropertiesView *SdixOutputUI::OutputView(const char *file, QVBoxLayout *layout,
					    void (SdixOutputUI::*changed)())
{
	// Saved values are laid over a new object, so the view has settings to edit even when there is
	// no file yet.
	vek_data_t *settings = vek_data_create();
	if (vek_data_t *saved = LoadSdixSettings(file)) {
		vek_data_apply(settings, saved);
		vek_data_release(saved);
	}
	auto *view = new VEKPropertiesView(
	    settings, "sdix_output",
	    reinterpret_cast<PropertiesSheetProvider>(vek_get_output_properties), 170);
	vek_data_release(settings);
	layout->addWidget(view);
	// Connected only after the view is built, so a signal sent during construction cannot write
	// the file.
	connect(view, &VEKPropertiesView::Changed, this, changed);
	return view;
}

void SdixOutputUI::ShowHideDialog()
{
	// The old view goes first, which also takes it out of its layout; otherwise views would pile
	// up with each toggle. Hiding rebuilds them too.
	delete propertiesView;
	propertiesView =
	    OutputView(kSdixProgramFile, propertiesLayout, &SdixOutputUI::PropertiesChanged);
	delete previewPropertiesView;
	previewPropertiesView = OutputView(kSdixPreviewFile, previewPropertiesLayout,
					   &SdixOutputUI::PreviewPropertiesChanged);
	setVisible(!isVisible());
}

void SdixOutputUI::PropertiesChanged()
{
	if (propertiesView && propertiesView->Settings())
		SaveSdixSettings(kSdixProgramFile, propertiesView->Settings());
}

void SdixOutputUI::PreviewPropertiesChanged()
{
	if (previewPropertiesView && previewPropertiesView->Settings())
		SaveSdixSettings(kSdixPreviewFile, previewPropertiesView->Settings());
}

void SdixOutputUI::on_outputButton_clicked()
{
	// Saving comes first because the start reads the file; on a first run this also creates it,
	// and without a file the start returns early.
	PropertiesChanged();
	if (SdixProgramActive())
		StopSdixProgram();
	else
		StartSdixProgram();
}

void SdixOutputUI::on_previewOutputButton_clicked()
{
	PreviewPropertiesChanged();
	if (SdixPreviewActive())
		StopSdixPreview();
	else
		StartSdixPreview();
}

void SdixOutputUI::OutputStateChanged(bool active)
{
	// Shows what the module reports, not what was clicked, so a failed start leaves the button at
	// Start.
	ShowOutputState(outputButton, active, SdixText("Start"), SdixText("Stop"));
}

void SdixOutputUI::PreviewOutputStateChanged(bool active)
{
	ShowOutputState(previewOutputButton, active, SdixText("Start"), SdixText("Stop"));
}
