/* Forwards one source's CEA-708 captions to the streaming output. The
 * choice lives in a module-wide record, changed only on the UI thread (the
 * dialog and the collection's save callback); the caption callback runs on
 * the source's capture thread and reads nothing of it. */

#include "sdix-captions.hpp"
#include "frontend-present.hpp"

#include <vek-frontend-api.h>
#include <vek-module.h>
#include <vek.h>

#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

VEK_DECLARE_MODULE()
VEK_MODULE_USE_DEFAULT_LOCALE("sdix-captions", "en-US")

namespace
{

struct CaptionSource {
	/* The chosen source's name; empty for none. */
	std::string name;
	/* One weak reference to the chosen source, or null. */
	vek_weak_source_t *weak = nullptr;
};

/* UI thread. */
CaptionSource chosen;

QString Text(const char *key)
{
	return QString::fromUtf8(vek_module_text(key));
}

/* The capture thread of the source. */
void OnCaption(void *, vek_source_t *, const struct vek_source_cea_708 *captions)
{
	vek_output_t *output = vek_frontend_get_streaming_output();
	if (!output)
		return;
	if (vek_frontend_streaming_active() && vek_output_active(output))
		vek_output_caption(output, captions);
	vek_output_release(output);
}

void Detach()
{
	if (vek_source_t *source = vek_weak_source_get_source(chosen.weak)) {
		vek_source_remove_caption_callback(source, OnCaption, nullptr);
		vek_source_release(source);
	}
}

/* Resolves name to the source that gets the callback; the caller detached
 * the previous one. */
void Choose(const std::string &name)
{
	chosen.name = name;
	vek_source_t *source = vek_get_source_by_name(name.c_str());
	vek_weak_source_release(chosen.weak);
	chosen.weak = vek_source_get_weak_source(source);
	if (source) {
		vek_source_add_caption_callback(source, OnCaption, nullptr);
		vek_source_release(source);
	}
}

void OnSave(vek_data_t *data, bool saving, void *)
{
	if (saving) {
		vek_data_t *obj = vek_data_create();
		vek_data_set_string(obj, "source", chosen.name.c_str());
		vek_data_set_obj(data, "sdix_captions", obj);
		vek_data_release(obj);
		return;
	}
	Detach();
	vek_data_t *obj = vek_data_get_obj(data, "sdix_captions");
	Choose(obj ? vek_data_get_string(obj, "source") : "");
	vek_data_release(obj);
}

void OpenDialog()
{
	vek_frontend_push_ui_translation(vek_module_get_string);
	auto *dialog = new SdixCaptionsUI(static_cast<QWidget *>(vek_frontend_get_main_window()));
	vek_frontend_pop_ui_translation();
	dialog->exec();
	delete dialog;
}

} // namespace

SdixCaptionsUI::SdixCaptionsUI(QWidget *parent) : QDialog(parent)
{
	setObjectName("CaptionsDialog");
	resize(519, 104);
	setWindowTitle(Text("Captions"));
	setSizeGripEnabled(true);
	setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

	source = new QComboBox(this);
	source->setObjectName("source");
	auto *form = new QFormLayout;
	form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
	form->addRow(new QLabel(Text("Captions.Source"), this), source);

	auto *accept = new QPushButton(Text("OK"), this);
	accept->setObjectName("accept");
	connect(accept, &QPushButton::clicked, this, &QDialog::accept);
	auto *row = new QHBoxLayout;
	row->addStretch();
	row->addWidget(accept);
	row->addStretch();

	auto *layout = new QVBoxLayout(this);
	layout->addLayout(form);
	layout->addStretch();
	layout->addLayout(row);

	{
		const QSignalBlocker blocker(source);
		source->addItem("");
		source->setCurrentIndex(0);
		vek_enum_sources(
		    [](void *param, vek_source_t *s) {
			    auto *combo = static_cast<QComboBox *>(param);
			    const QString name = QString::fromUtf8(vek_source_get_name(s));
			    if (vek_source_get_output_flags(s) & VEK_SOURCE_CEA_708)
				    combo->addItem(name);
			    const int found = combo->findText(name);
			    if (found >= 0 && vek_weak_source_references_source(chosen.weak, s))
				    combo->setCurrentIndex(found);
			    return true;
		    },
		    source);
	}

	connect(source, &QComboBox::currentIndexChanged, this, &SdixCaptionsUI::ChooseSource);
}

void SdixCaptionsUI::ChooseSource(int)
{
	Detach();
	Choose(source->currentText().toStdString());
}

bool vek_module_load(void)
{
	return frontend_present("sdix-captions");
}

void vek_module_post_load(void)
{
	if (!vek_get_module("sdix"))
		return;
	auto *action = static_cast<QAction *>(
	    vek_frontend_add_tools_menu_qaction(vek_module_text("SdixCaptions")));
	vek_frontend_add_save_callback(OnSave, nullptr);
	QObject::connect(action, &QAction::triggered, OpenDialog);
}
