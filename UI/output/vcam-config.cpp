/*
 * Keeps the virtual camera's picture on channel 0 of a private view. The dialog edits one
 * file-wide choice, SaveData moves it to and from the collection, and UpdateOutputSource turns it
 * into a source reference through ChosenPicture. StartView must make the view before updates have
 * any effect; after that, front-end events refresh an internal choice. StopView takes the picture
 * and the mix away but keeps the view for the next start, while DestroyView destroys it too.
 */
#include "output/vcam-config.hpp"
#include "output/output-handler.hpp"
#include "main-window/program-context.hpp"
#include "output/output-setup.hpp"
#include "vek-app.hpp"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace
{

// Outlives the dialogs: a dialog reads it while being built and writes it only in Save, so Cancel
// leaves it as it was.
VCamConfig vcamChoice;
// Null until Init; being set is what keeps the event callback from being registered twice.
VCamConfig *choice = nullptr;
/* The attached program; null before Attach and after DestroyView. */
ProgramContext *program = nullptr;
OutputSetup *outputSetup = nullptr;

vek_view_t *vcamView = nullptr;
// The mix of the view; while null, StartView adds the view again.
video_t *vcamVideo = nullptr;
/* Holds the single chosen source; owned, with its item. */
vek_scene_t *vcamSourceScene = nullptr;
vek_sceneitem_t *vcamSourceItem = nullptr;

/* A new reference to the chosen source, shown alone and fitted into the
 * private scene; null when no source has the name. */
vek_source_t *SingleSourcePicture(const std::string &name)
{
	// This reference is released at the end; the caller gets one on the private scene's source
	// instead.
	vek_source_t *source = vek_get_source_by_name(name.c_str());
	if (!source)
		return nullptr;
	if (!vcamSourceScene)
		vcamSourceScene = vek_scene_create_private(nullptr);
	// Another source than last time: the old item goes first, so the private scene shows one
	// source at most. The same source keeps its item and bounds.
	if (vcamSourceItem && vek_sceneitem_get_source(vcamSourceItem) != source) {
		vek_sceneitem_remove(vcamSourceItem);
		vcamSourceItem = nullptr;
	}
	vek_source_t *sceneSource = vek_scene_get_source(vcamSourceScene);
	if (!vcamSourceItem) {
		vcamSourceItem = vek_scene_add(vcamSourceScene, source);
		vek_sceneitem_set_bounds_type(vcamSourceItem, VEK_BOUNDS_SCALE_INNER);
		vek_sceneitem_set_bounds_alignment(vcamSourceItem, 0);
		vec2 bounds;
		bounds.x = (float)vek_source_get_width(sceneSource);
		bounds.y = (float)vek_source_get_height(sceneSource);
		vek_sceneitem_set_bounds(vcamSourceItem, &bounds);
	}
	vek_source_release(source);
	return vek_source_get_ref(sceneSource);
}

/* A new reference to the picture of the choice, or null. */
vek_source_t *ChosenPicture()
{
	// A branch that finds a picture hands over one reference, which UpdateOutputSource releases.
	switch (vcamChoice.type) {
	case VCamInternalOutput:
		if (vcamChoice.internal == VCamInternalDefault)
			return vek_get_output_source(0);
		if (vcamChoice.internal == VCamInternalPreview) {
			VEKScene scene = program ? program->GetCurrentScene() : VEKScene();
			return scene ? vek_source_get_ref(vek_scene_get_source(scene)) : nullptr;
		}
		return nullptr;
	case VCamSceneOutput:
		return vek_get_source_by_name(vcamChoice.scene.c_str());
	case VCamSourceOutput:
		return SingleSourcePicture(vcamChoice.source);
	}
	return nullptr;
}

// Callback of vek_enum_sources; data is the name vector of OutputTypeChanged. Returning true keeps
// the enumeration going past sources that are left out.
bool CollectVideoSource(void *data, vek_source_t *source)
{
	if (!vek_source_removed(source) && (vek_source_get_output_flags(source) & VEK_SOURCE_VIDEO))
		static_cast<std::vector<std::string> *>(data)->push_back(
		    vek_source_get_name(source));
	return true;
}

// The item belongs to the scene, so both pointers are cleared together; the next source choice
// makes a new pair.
void ReleaseSourceScene()
{
	if (vcamSourceScene)
		vek_scene_release(vcamSourceScene);
	vcamSourceScene = nullptr;
	vcamSourceItem = nullptr;
}

} // namespace

// Keeps addresses only. Before this call a preview choice gives no picture and StopView sees no
// handler.
void VEKBasicVCamConfig::Attach(ProgramContext &program_, OutputSetup &outputs)
{
	program = &program_;
	outputSetup = &outputs;
}

void VEKBasicVCamConfig::Init()
{
	if (choice)
		return;
	choice = &vcamChoice;
	vek_frontend_add_event_callback(OnFrontendEvent, nullptr);
}

VCamConfig &VEKBasicVCamConfig::Choice()
{
	return vcamChoice;
}

// Only the internal pictures can change without a new choice here: a scene or source choice names
// its source, so events are ignored for it.
void VEKBasicVCamConfig::OnFrontendEvent(enum vek_frontend_event event, void *)
{
	if (vcamChoice.type != VCamInternalOutput)
		return;
	if ((event == VEK_FRONTEND_EVENT_TRANSITION_CHANGED &&
	     vcamChoice.internal == VCamInternalDefault) ||
	    (event == VEK_FRONTEND_EVENT_PREVIEW_SCENE_CHANGED &&
	     vcamChoice.internal == VCamInternalPreview))
		UpdateOutputSource();
}

VEKBasicVCamConfig::VEKBasicVCamConfig(QWidget *parent)
    : QDialog(parent), outputType(new QComboBox(this)), outputSelection(new QComboBox(this))
{
	setObjectName("VEKBasicVCamConfig");
	resize(400, 170);
	setWindowTitle(QTStr("Basic.VCam.VirtualCamera"));
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

	auto *layout = new QVBoxLayout(this);
	layout->setObjectName("verticalLayout");
	auto *typeLabel = new QLabel(QTStr("Basic.VCam.OutputType"), this);
	typeLabel->setObjectName("outputTypeLabel");
	layout->addWidget(typeLabel);
	outputType->setObjectName("outputType");
	for (const char *key : {"Basic.VCam.Internal", "Basic.Scene", "Basic.Main.Source"})
		outputType->addItem(QTStr(key));
	layout->addWidget(outputType);
	auto *selectionLabel = new QLabel(QTStr("Basic.VCam.OutputSelection"), this);
	selectionLabel->setObjectName("outputSelectionLabel");
	layout->addWidget(selectionLabel);
	outputSelection->setObjectName("outputSelection");
	layout->addWidget(outputSelection);
	layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
	auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
					     Qt::Horizontal, this);
	buttons->setObjectName("buttonBox");
	layout->addWidget(buttons);
	connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
	connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

	// Items were added in VCamOutputType order, so index and enum value agree: 1 is both the scene
	// entry and VCamSceneOutput. The second list is filled by hand before connecting, so it is not
	// filled twice.
	outputType->setCurrentIndex(vcamChoice.type);
	OutputTypeChanged(vcamChoice.type);
	connect(outputType, &QComboBox::currentIndexChanged, this,
		&VEKBasicVCamConfig::OutputTypeChanged);
	// Qt calls slots in connection order: Save runs after QDialog::accept, while the combo boxes
	// still exist.
	connect(buttons, &QDialogButtonBox::accepted, this, &VEKBasicVCamConfig::Save);
}

// Refills the second list for the type and selects the stored choice. When the stored name is not
// listed, Qt's default, the first item, stays current.
void VEKBasicVCamConfig::OutputTypeChanged(int type)
{
	outputSelection->clear();
	switch (type) {
	case VCamInternalOutput:
		outputSelection->addItem(QTStr("Basic.VCam.InternalDefault"));
		outputSelection->addItem(QTStr("Basic.VCam.InternalPreview"));
		outputSelection->setCurrentIndex(vcamChoice.internal);
		break;
	case VCamSceneOutput: {
		char **names = vek_frontend_get_scene_names();
		for (char **name = names; name && *name; name++) {
			outputSelection->addItem(QT_UTF8(*name));
			if (vcamChoice.scene == *name)
				outputSelection->setCurrentIndex(outputSelection->count() - 1);
		}
		bfree(names);
		break;
	}
	case VCamSourceOutput: {
		std::vector<std::string> names;
		vek_enum_sources(CollectVideoSource, &names);
		std::sort(names.begin(), names.end());
		for (const std::string &name : names) {
			outputSelection->addItem(QT_UTF8(name.c_str()));
			if (vcamChoice.source == name)
				outputSelection->setCurrentIndex(outputSelection->count() - 1);
		}
		break;
	}
	default:
		break;
	}
}

// Stores only the field of the chosen type, so earlier picks for the other types survive. An index
// outside the three types, such as -1, changes nothing.
void VEKBasicVCamConfig::Save()
{
	int type = outputType->currentIndex();
	switch (type) {
	case VCamInternalOutput:
		vcamChoice.internal = (VCamInternalType)outputSelection->currentIndex();
		break;
	case VCamSceneOutput:
		vcamChoice.scene = QT_TO_UTF8(outputSelection->currentText());
		break;
	case VCamSourceOutput:
		vcamChoice.source = QT_TO_UTF8(outputSelection->currentText());
		break;
	default:
		return;
	}
	vcamChoice.type = (VCamOutputType)type;
	// An idle camera needs no refresh, as StartView reads the choice itself.
	if (vek_frontend_virtualcam_active())
		UpdateOutputSource();
}

// Loading replaces the choice only; a running view keeps its picture until UpdateOutputSource is
// called.
void VEKBasicVCamConfig::SaveData(vek_data_t *data, bool saving)
{
	if (saving) {
		vek_data_t *object = vek_data_create();
		vek_data_set_int(object, "type", vcamChoice.type);
		vek_data_set_int(object, "internal", vcamChoice.internal);
		vek_data_set_string(object, "scene", vcamChoice.scene.c_str());
		vek_data_set_string(object, "source", vcamChoice.source.c_str());
		vek_data_set_obj(data, "virtual-camera", object);
		vek_data_release(object);
		return;
	}
	vek_data_t *object = vek_data_get_obj(data, "virtual-camera");
	vcamChoice.type = (VCamOutputType)vek_data_get_int(object, "type");
	vcamChoice.internal = (VCamInternalType)vek_data_get_int(object, "internal");
	vcamChoice.scene = vek_data_get_string(object, "scene");
	vcamChoice.source = vek_data_get_string(object, "source");
	vek_data_release(object);
}

video_t *VEKBasicVCamConfig::StartView()
{
	if (!vcamView)
		vcamView = vek_view_create();
	// The picture goes in before the mix is added, so the mix does not start on an empty channel.
	UpdateOutputSource();
	if (!vcamVideo)
		vcamVideo = vek_view_add(vcamView);
	return vcamVideo;
}

void VEKBasicVCamConfig::UpdateOutputSource()
{
	if (!vcamView)
		return;
	// Both references are released below, changed or not. A null picture empties the channel.
	vek_source_t *picture = ChosenPicture();
	vek_source_t *shown = vek_view_get_source(vcamView, 0);
	if (picture != shown)
		vek_view_set_source(vcamView, 0, picture);
	vek_source_release(shown);
	vek_source_release(picture);
}

void VEKBasicVCamConfig::StopView()
{
	BasicOutputHandler *handler = outputSetup ? outputSetup->Handler() : nullptr;
	if (handler && vek_output_active(handler->vcamOutput))
		return;
	// The output lets go of the mix before the view leaves it, so it is not left pointing at a
	// video that has gone.
	if (handler && handler->vcamOutput)
		vek_output_set_media(handler->vcamOutput, nullptr, nullptr);
	vek_view_remove(vcamView);
	vek_view_set_source(vcamView, 0, nullptr);
	vcamVideo = nullptr;
	ReleaseSourceScene();
}

// Does not ask whether the output runs, unlike StopView. Clearing vcamView turns later
// UpdateOutputSource calls, from events too, into no-ops.
void VEKBasicVCamConfig::DestroyView()
{
	vek_view_remove(vcamView);
	vek_view_set_source(vcamView, 0, nullptr);
	vcamVideo = nullptr;
	ReleaseSourceScene();
	vek_view_destroy(vcamView);
	vcamView = nullptr;
	program = nullptr;
	outputSetup = nullptr;
}
