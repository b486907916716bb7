#pragma once

/* The checks the main window runs before it starts an output. UI thread. */

#include <QObject>

#include <vek-service.h>

class QWidget;

enum class StreamSettingsAnswer {
	AnswerSettings = 0,
	AnswerCancel = 1,
	AnswerContinue = 2,
};

class UIValidation : public QObject
{
	Q_OBJECT

      public:
	/* True to go on: a video source exists, the parent is hidden, or the
	 * operator said yes. */
	static bool NoSourcesConfirmation(QWidget *parent);

	/* Takes over the caller's strong reference to the service. */
	static StreamSettingsAnswer StreamSettingsConfirmation(QWidget *parent,
							       vek_service_t *service);

	/* The locale key that names what is missing, or null when nothing is;
	 * WebRTC kinds need neither server nor key. */
	static const char *MissingStreamSetting(const char *type, const char *url, const char *key);
};
