/*
 * Decides whether an output may start, asking the operator when something is missing. One check
 * counts the sources with video output and puts a yes/no question when there are none. The other
 * passes the service's type, address and key through a table of cases and, if a locale key comes
 * back, shows it as a warning with two buttons. Both boxes are modal and are read by comparing the
 * clicked button's pointer.
 */
#include "main-window/ui-validation.hpp"
#include "vek-app.hpp"

#include <vek.h>

#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include <cstring>

static bool count_video_source(void *param, vek_source_t *source)
{
	if (vek_source_get_output_flags(source) & VEK_SOURCE_VIDEO)
		(*static_cast<int *>(param))++;
	return true;
}

bool UIValidation::NoSourcesConfirmation(QWidget *parent)
{
	int count = 0;
	vek_enum_sources(count_video_source, &count);
	if (count != 0 || !parent || !parent->isVisible())
		return true;

	QMessageBox box(parent);
	box.setWindowTitle(QTStr("NoSources.Title"));
	box.setText(QTStr("NoSources.Text") + "\n\n" + QTStr("NoSources.Text.AddSource"));
	QPushButton *yes = box.addButton(QTStr("Yes"), QMessageBox::YesRole);
	box.addButton(QTStr("No"), QMessageBox::NoRole);
	box.setIcon(QMessageBox::Question);
	box.exec();
	return box.clickedButton() == yes;
}

const char *UIValidation::MissingStreamSetting(const char *type, const char *url, const char *key)
{
	// Only the first six characters are compared, so "webrtc_custom" passes as well as "webrtc".
	if (type && strncmp(type, "webrtc", 6) == 0)
		return nullptr;

	bool hasUrl = url && *url;
	/* Custom servers may carry the key in the address or log in instead. */
	bool hasKey = (key && *key) || (type && strcmp(type, "rtmp_custom") == 0);

	if (hasUrl && hasKey)
		return nullptr;
	if (!hasUrl && hasKey)
		return "Basic.Settings.Stream.MissingUrl";
	if (hasUrl)
		return "Basic.Settings.Stream.MissingStreamKey";
	return "Basic.Settings.Stream.MissingUrlAndApiKey";
}

StreamSettingsAnswer UIValidation::StreamSettingsConfirmation(QWidget *parent,
							      vek_service_t *service)
{
	const char *missing =
	    MissingStreamSetting(vek_service_get_type(service), vek_service_get_url(service),
				 vek_service_get_key(service));
	// The strings read from the service are no longer needed here, and missing points to a
	// literal, so it outlives the release. Releasing before the first return covers each path out.
	vek_service_release(service);

	if (!missing)
		return StreamSettingsAnswer::AnswerContinue;

	QMessageBox box(parent);
	box.setWindowTitle(QTStr("Basic.Settings.Stream.MissingSettingAlert"));
	box.setText(QTStr(missing));
	QPushButton *settings = box.addButton(QTStr("Basic.Settings.Stream.StreamSettingsWarning"),
					      QMessageBox::NoRole);
	QPushButton *cancel = box.addButton(QTStr("Cancel"), QMessageBox::NoRole);
	box.setDefaultButton(settings);
	// Both buttons have NoRole, so Qt could not pick one for Escape by itself.
	box.setEscapeButton(cancel);
	box.setIcon(QMessageBox::Warning);
	box.exec();

	if (box.clickedButton() == settings)
		return StreamSettingsAnswer::AnswerSettings;
	if (box.clickedButton() == cancel)
		return StreamSettingsAnswer::AnswerCancel;
	return StreamSettingsAnswer::AnswerContinue;
}
