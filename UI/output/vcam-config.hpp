#pragma once

/* What the virtual camera shows: the program, the studio preview, one scene
 * or one source, chosen in a modal dialog and saved with the scene
 * collection. The camera reads a private view of its own whose channel 0
 * holds the chosen picture. The choice, the view, its video mix and its
 * private scene are UI-thread state, and every call here is made on the UI
 * thread (the front-end events too). */

#include <QDialog>

#include <vek.h>
#include <vek-frontend-api.h>

#include <cstdint>
#include <string>

class OutputSetup;
class ProgramContext;
class QComboBox;

enum VCamOutputType : int32_t {
	VCamInternalOutput = 0,
	VCamSceneOutput = 1,
	VCamSourceOutput = 2,
};

enum VCamInternalType : int32_t {
	VCamInternalDefault = 0,
	VCamInternalPreview = 1,
};

struct VCamConfig {
	VCamOutputType type = VCamInternalOutput;
	VCamInternalType internal = VCamInternalDefault;
	std::string scene;
	std::string source;
};

class VEKBasicVCamConfig : public QDialog
{
	Q_OBJECT

	QComboBox *outputType;
	QComboBox *outputSelection;

	static void OnFrontendEvent(enum vek_frontend_event event, void *);

      public:
	explicit VEKBasicVCamConfig(QWidget *parent = nullptr);

	/* The program whose current scene the preview choice shows and whose
	 * handler owns the camera output, until DestroyView; both outlive the
	 * view. */
	static void Attach(ProgramContext &program, OutputSetup &outputs);
	/* The first call takes the process's choice and follows the front-end
	 * events; later calls do nothing. */
	static void Init();
	/* The process's choice. */
	static VCamConfig &Choice();
	/* Writes (saving) or reads the collection's "virtual-camera" object. */
	static void SaveData(vek_data_t *data, bool saving);
	/* The video of the camera's view, made and connected first when
	 * needed; null when its mix could not be made. */
	static video_t *StartView();
	/* Detaches the view from its mix. Nothing while the handler's camera
	 * output runs: a stop queued before a quick restart keeps the view. */
	static void StopView();
	static void UpdateOutputSource();
	/* At the main window's shutdown; forgets the attached program. */
	static void DestroyView();

      private slots:
	void OutputTypeChanged(int type);
	void Save();
};
