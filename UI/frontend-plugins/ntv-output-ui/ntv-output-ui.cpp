/*
 * Builds a non-modal dialog with three property sheets, for the program output, the preview output
 * and the miscellaneous settings, and saves each edit to the file of its own sheet. The
 * constructor lays out only the frame, and ShowHideDialog creates the sheets anew from the files
 * on each call. The buttons save their sheet and then start or stop the output according to
 * whether it is running, while the state-changed methods set what the buttons show.
 */
#include "ntv-output-ui.hpp"
#include "ntv-ui-module.hpp"

#include "widgets/properties-view.hpp"

#include <vek-frontend-api.h>

#include "device-output-form.hpp"

NTVOutputUI::NTVOutputUI(QWidget *parent) : QDialog(parent)
{
	setObjectName("Output");
	resize(800, 540);
	setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	setSizeGripEnabled(true);
	setModal(false);
	setWindowTitle(NtvText("NTVOutput.Device"));
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

	// These layouts stay empty until ShowHideDialog puts a view into each.
	propertiesLayout = NewFormVBox("propertiesLayout");
	previewPropertiesLayout = NewFormVBox("previewPropertiesLayout");
	miscPropertiesLayout = NewFormVBox("miscPropertiesLayout");
	outputButton = NewStartButton(this, "outputButton", NtvText("Start"));
	previewOutputButton = NewStartButton(this, "previewOutputButton", NtvText("Start"));
	miscLabel = NewFormLabel(this, "label_3", NtvText("NTVOutput.MiscOutput"));

	auto *layout = new QVBoxLayout(this);
	layout->setObjectName("verticalLayout");
	layout->addWidget(NewFormLabel(this, "label", NtvText("NTVOutput.ProgramOutput")));
	layout->addLayout(propertiesLayout);
	layout->addLayout(ButtonRow("horizontalLayout", outputButton));
	layout->addWidget(NewFormLabel(this, "label_2", NtvText("NTVOutput.PreviewOutput")));
	layout->addLayout(previewPropertiesLayout);
	layout->addLayout(ButtonRow("horizontalLayout_2", previewOutputButton));
	layout->addWidget(miscLabel);
	layout->addLayout(miscPropertiesLayout);

	connect(outputButton, &QPushButton::clicked, this, &NTVOutputUI::on_outputButton_clicked);
	connect(previewOutputButton, &QPushButton::clicked, this,
		&NTVOutputUI::on_previewOutputButton_clicked);
}

// Builds the sheet for either output. The two differ only in the file, the output ID, the layout
// and the slot that saves them, so these are the parameters.
VEKPropertiesView *NTVOutputUI::OutputView(const char *file, const char *id, QVBoxLayout *layout,
					   void (NTVOutputUI::*changed)())
{
	vek_data_t *settings = vek_data_create();
	// Saved settings are taken as a whole: the starting values below are set only when no file
	// could be loaded, and do not fill in keys that a loaded file lacks.
	if (vek_data_t *saved = LoadNtvSettings(file)) {
		vek_data_apply(settings, saved);
		vek_data_release(saved);
	} else {
		vek_data_set_int(settings, "ui_prop_output", 22);
		vek_data_set_int(settings, "ui_prop_vid_fmt", 4);
		vek_data_set_int(settings, "ui_prop_pix_fmt", 1);
		vek_data_set_int(settings, "ui_prop_sdi_transport", 0);
		vek_data_set_int(settings, "ui_prop_sdi_transport_4k", 1);
	}
	// Set after the load, so that the ID passed in wins over one that came from the file.
	vek_data_set_string(settings, "ntv_output_id", id);
	auto *view = new VEKPropertiesView(
	    settings, "ntv_output",
	    reinterpret_cast<PropertiesSheetProvider>(vek_get_output_properties), 170);
	vek_data_release(settings);
	layout->addWidget(view);
	// Connected once the view is complete, so nothing it emits while being constructed can trigger
	// a save.
	connect(view, &VEKPropertiesView::Changed, this, changed);
	return view;
}

void NTVOutputUI::ShowHideDialog()
{
	// Deleting a view also removes it from its layout, so the new one takes its place instead of
	// appearing beneath it. This happens on hiding as well as on showing.
	delete propertiesView;
	propertiesView = OutputView(kProgramPropsFile, "ntv_output", propertiesLayout,
				    &NTVOutputUI::PropertiesChanged);
	delete previewPropertiesView;
	previewPropertiesView =
	    OutputView(kPreviewPropsFile, "ntv_preview_output", previewPropertiesLayout,
		       &NTVOutputUI::PreviewPropertiesChanged);

	delete miscPropertiesView;
	vek_data_t *misc = LoadNtvSettings(kMiscPropsFile);
	if (!misc)
		misc = vek_data_create();
	// The dialog goes along as the data pointer, which NtvMiscProperties casts back to reach the
	// card manager.
	miscPropertiesView = new VEKPropertiesView(VEKPropertiesView::PlainObject(), misc, this,
						   NtvMiscProperties, nullptr, nullptr, 170);
	vek_data_release(misc);
	miscPropertiesLayout->addWidget(miscPropertiesView);
	connect(miscPropertiesView, &VEKPropertiesView::Changed, this,
		&NTVOutputUI::MiscPropertiesChanged);

	// Comes last, so that the dialog appears with its sheets already in place.
	setVisible(!isVisible());
}

void NTVOutputUI::SaveView(VEKPropertiesView *view, const char *file)
{
	// A sheet that does not exist, or has no settings, leaves its file untouched.
	if (view && view->Settings())
		SaveNtvSettings(file, view->Settings());
}

void NTVOutputUI::PropertiesChanged()
{
	SaveView(propertiesView, kProgramPropsFile);
}

void NTVOutputUI::PreviewPropertiesChanged()
{
	SaveView(previewPropertiesView, kPreviewPropsFile);
}

void NTVOutputUI::MiscPropertiesChanged()
{
	SaveView(miscPropertiesView, kMiscPropsFile);
}

void NTVOutputUI::on_outputButton_clicked()
{
	// Saved before the start, so that the file matches what the sheet shows when the output
	// begins.
	PropertiesChanged();
	// The output's real state decides, not the button's: the button is checkable, so the click has
	// already flipped its check mark by the time this runs.
	if (ProgramOutputActive())
		StopProgramOutput();
	else
		StartProgramOutput();
}

void NTVOutputUI::on_previewOutputButton_clicked()
{
	PreviewPropertiesChanged();
	if (PreviewOutputActive())
		StopPreviewOutput();
	else
		StartPreviewOutput();
}

void NTVOutputUI::OutputStateChanged(bool active)
{
	// Sets the check mark as well as the text, which also corrects a button that a click has
	// flipped although the output did not start.
	ShowOutputState(outputButton, active, NtvText("Start"), NtvText("Stop"));
}

void NTVOutputUI::PreviewOutputStateChanged(bool active)
{
	ShowOutputState(previewOutputButton, active, NtvText("Start"), NtvText("Stop"));
}
