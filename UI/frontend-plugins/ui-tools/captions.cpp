/* The captions tool: its record with start and stop, the recogniser
 * registry, the collection's "captions" object and the Tools entry. */

#include "captions.hpp"
#include "captions-dialog.hpp"
#include "captions-languages.hpp"
#include "tools-module.hpp"

#include <vek-frontend-api.h>

#include <QAction>
#include <QMainWindow>
#include <QMessageBox>

// Set by InstallCaptions and null again after FreeCaptions.
CaptionsState *captions = nullptr;

namespace
{

/* The core's audio thread; the muted flag is not looked at. */
void AudioCaptureCallback(void *, vek_source_t *, const struct audio_data *audio, bool)
{
	// Needs no null check because Start attaches this callback after handler is set, and Stop
	// detaches it before handler is reset.
	captions->handler->submit_audio(audio);
}

/* The recogniser's thread. */
void CaptionText(const std::string &text)
{
	// Fetched anew for each phrase, since streaming may start or stop in between; without an
	// output the phrase is dropped.
	vek_output_t *output = vek_frontend_get_streaming_output();
	if (!output)
		return;
	vek_output_output_caption_text1(output, text.c_str());
	vek_output_release(output);
}

void CaptionsSaveLoad(vek_data_t *save_data, bool saving, void *)
{
	// The callback stays registered after FreeCaptions has run, so it can find no record.
	if (!captions)
		return;
	if (saving) {
		vek_data_t *obj = vek_data_create();
		vek_data_set_string(obj, "source", captions->source_name.c_str());
		// Saves whether captions are running now, so a start that failed is stored as off.
		vek_data_set_bool(obj, "enabled", captions->Running());
		vek_data_set_int(obj, "lang_id", captions->lang_id);
		vek_data_set_string(obj, "provider", captions->handler_id.c_str());
		vek_data_set_obj(save_data, "captions", obj);
		vek_data_release(obj);
		return;
	}

	// Stopped before the fields change, because Stop detaches from the source the record still
	// names.
	captions->Stop();
	vek_data_t *obj = vek_data_get_obj(save_data, "captions");
	// An empty object lets a collection without captions settings take the same path, with the
	// defaults below filling in.
	if (!obj)
		obj = vek_data_create();
	vek_data_set_default_int(obj, "lang_id", GetUserDefaultUILanguage());
	vek_data_set_default_string(obj, "provider", "mssapi");
	auto text = [obj](const char *key) {
		// A std::string must not be built from null.
		const char *value = vek_data_get_string(obj, key);
		return std::string(value ? value : "");
	};
	bool enabled = vek_data_get_bool(obj, "enabled");
	captions->source_name = text("source");
	captions->lang_id = (uint16_t)vek_data_get_int(obj, "lang_id");
	captions->handler_id = text("provider");
	captions->source = WeakSceneByName(captions->source_name.c_str());
	vek_data_release(obj);
	// Comes last, as Start reads the fields set above.
	if (enabled)
		captions->Start();
}

void FreeCaptions()
{
	// The destructor runs Stop while the global is still set, which the audio callback relies on
	// until it is detached. Clearing the pointer first would break that.
	delete captions;
	captions = nullptr;
}

void CaptionsEvent(enum vek_frontend_event event, void *)
{
	if (event == VEK_FRONTEND_EVENT_EXIT)
		FreeCaptions();
}

} // namespace

CaptionsState::CaptionsState() : lang_id(GetUserDefaultUILanguage())
{
	// The key is the id stored in the collection and compared with handler_id; the dialog lists
	// the entries of this map, so another recogniser is added here.
	handler_types["mssapi"] = {
	    [] { return std::string("Microsoft Speech-to-Text"); },
	    [](captions_cb callback, const std::string &lang) -> std::unique_ptr<captions_handler> {
		    return std::make_unique<mssapi_captions>(std::move(callback), lang);
	    }};
}

CaptionsState::~CaptionsState()
{
	Stop();
}

void CaptionsState::Start()
{
	// A second Start while running does nothing, and a language without a recogniser is refused
	// silently. Callers learn the outcome from Running.
	if (handler || !IsRecognizerLanguage(lang_id))
		return;
	auto entry = handler_types.find(handler_id);
	if (entry == handler_types.end()) {
		blog(LOG_WARNING, "[Captions] Failed to find handler '%s'", handler_id.c_str());
		return;
	}
	std::wstring locale;
	if (!LCIDToLocaleName(lang_id, locale)) {
		/* The platform's code for an id it does not know. */
		const int error_invalid_parameter = 87;
		blog(LOG_WARNING, "[Captions] Failed to get locale name: %d",
		     error_invalid_parameter);
		return;
	}
	std::string lang;
	// Narrowed character by character, which suffices for the ASCII of locale names such as en-US.
	for (wchar_t c : locale)
		lang += (char)c;

	// The strong reference keeps the source alive until the callback is attached; the record
	// itself holds only the weak one.
	vek_source_t *s = vek_weak_source_get_source(source.get());
	if (!s) {
		blog(LOG_WARNING, "[Captions] Source invalid");
		return;
	}
	try {
		// The handler must exist before the callback is attached, because the audio thread may
		// call at once. If creation throws, handler stays empty and nothing is attached.
		handler = entry->second.create(CaptionText, lang);
		vek_source_add_audio_capture_callback(s, AudioCaptureCallback, nullptr);
	} catch (const std::exception &e) {
		blog(LOG_WARNING, "[Captions] Failed to create handler: %s", e.what());
		QMessageBox::warning(static_cast<QWidget *>(vek_frontend_get_main_window()),
				     ToolText("Captions.Error.GenericFail"),
				     QString::fromUtf8(e.what()));
	}
	vek_source_release(s);
}

void CaptionsState::Stop()
{
	vek_source_t *s = vek_weak_source_get_source(source.get());
	// Detached before the handler is destroyed, the reverse of Start. A source that no longer
	// exists has nothing to detach from, but the handler still has to go.
	if (s)
		vek_source_remove_audio_capture_callback(s, AudioCaptureCallback, nullptr);
	vek_source_release(s);
	handler.reset();
}

void InstallCaptions()
{
	auto *action = static_cast<QAction *>(
	    vek_frontend_add_tools_menu_qaction(vek_module_text("Captions")));
	// Created before the callbacks are registered, as they work on it.
	captions = new CaptionsState;
	vek_frontend_add_save_callback(CaptionsSaveLoad, nullptr);
	vek_frontend_add_event_callback(CaptionsEvent, nullptr);
	QObject::connect(action, &QAction::triggered, [] {
		vek_frontend_push_ui_translation(vek_module_get_string);
		auto *window = static_cast<QMainWindow *>(vek_frontend_get_main_window());
		{
			// The inner scope destroys the dialog before the translation it was built with is
			// popped.
			CaptionsDialog dialog(window);
			dialog.exec();
		}
		vek_frontend_pop_ui_translation();
	});
}

void RemoveCaptions()
{
	// After the exit event the pointer is already null, and deleting null does nothing.
	FreeCaptions();
}

/* The tools tests reach the speech layer of the module the program loaded
 * through these: a model folder of their own and a scripted recogniser
 * (null restores the installed ones). */
MODULE_EXPORT void ui_tools_speech_set_model_dir(const char *dir)
{
	SpeechSetModelDir(dir ? dir : "");
}

MODULE_EXPORT void ui_tools_speech_set_recognizer(const SpeechClassFactory *factory)
{
	SpeechSetClassFactory(CLSID_SpInprocRecognizer, factory ? *factory : SpeechClassFactory());
}
