/* The FFmpeg output of the advanced Recording tab: muxer and encoder lists
 * from the linked libavformat, with small records as item data. UI thread
 * only. */

#include "settings/output-page.hpp"
#include "ui_VEKBasicSettings.h"

#include "settings/ffmpeg-format-list.hpp"
#include "settings/settings-context.hpp"
#include "widgets/qt-wrappers.hpp"
#include "vek-app.hpp"

/* Borrowed from the dialog's muxer list, which outlives every item. */
struct FormatDesc {
	// Name and MIME type together identify the muxer in the profile; desc leads back to the full
	// record for codecs and extensions.
	const char *name = nullptr;
	const char *mimeType = nullptr;
	const ff_format_desc *desc = nullptr;
};
// Lets the record travel in a QVariant. The handlers below use canConvert on it to tell a muxer
// item from the default item, which has no data.
Q_DECLARE_METATYPE(FormatDesc)

/* The name points at libavcodec's own text or a format entry's; null with
 * id 0 for the entry that disables the encoder. */
struct CodecDesc {
	const char *name = nullptr;
	int id = 0;
};
Q_DECLARE_METATYPE(CodecDesc)

namespace
{

// Null and empty count as equal, because a muxer without a MIME type has null here while the
// profile stores and returns "".
bool SameText(const char *a, const char *b)
{
	return strcmp(a ? a : "", b ? b : "") == 0;
}

/* False for an item without a codec record; else whether it names an
 * encoder rather than disabling the kind. */
bool CodecChoiceEnables(QComboBox *list, int index, bool &enabled)
{
	// An index of -1 gives an invalid QVariant, so an empty selection also ends in false and
	// leaves enabled unset.
	QVariant v = list->itemData(index);
	if (!v.canConvert<CodecDesc>())
		return false;
	CodecDesc desc = v.value<CodecDesc>();
	enabled = desc.id != 0 || desc.name;
	return true;
}

} // namespace

// Fills the muxer box from a fresh chain and replaces the one held in formats. Signals stay
// blocked throughout, so no handler sees a half-filled list, and the earlier blocking state is
// restored at the end.
void OutputPage::LoadFormats()
{
	QComboBox *list = ui->advOutFFFormat;
	bool blocked = list->blockSignals(true);
	const ff_format_desc *fresh = ffdesc_formats_get();
	// The items hold pointers into the old chain, so they must go before it is freed.
	list->clear();
	ffdesc_formats_free(formats);
	formats = fresh;

	for (const ff_format_desc *f = formats; f; f = ffdesc_format_next(f)) {
		bool audio = ffdesc_format_has_audio(f);
		bool video = ffdesc_format_has_video(f);
		// Muxers with neither a default audio nor a default video codec, such as pure subtitle
		// formats, are not offered.
		if (!audio && !video)
			continue;
		QString text = QT_UTF8(f->name);
		// True when exactly one kind is present, so only single-kind muxers get a suffix: wav is
		// marked as audio, while mp4 keeps its plain name.
		if (audio != video)
			text += QString(" (%1)").arg(
			    QTStr(audio ? "Basic.Settings.Output.Adv.FFmpeg.FormatAudio"
					: "Basic.Settings.Output.Adv.FFmpeg.FormatVideo"));
		list->addItem(
		    text, QVariant::fromValue(FormatDesc{f->name, ffdesc_format_mime_type(f), f}));
	}
	// Sorting comes before the default entry is inserted, otherwise that entry would be sorted in
	// among the muxers. Index 0 must stay the default because SelectFormat falls back to it.
	list->model()->sort(0);
	list->insertItem(0, QTStr("Basic.Settings.Output.Adv.FFmpeg.FormatDefault"));
	list->blockSignals(blocked);
}

// Both texts must match. A saved muxer that this FFmpeg does not have, or an empty saved name,
// ends at the default item.
void OutputPage::SelectFormat(QComboBox *combo, const char *name, const char *mimeType)
{
	for (int i = 0; i < combo->count(); i++) {
		QVariant v = combo->itemData(i);
		if (!v.canConvert<FormatDesc>())
			continue;
		FormatDesc desc = v.value<FormatDesc>();
		if (SameText(desc.name, name) && SameText(desc.mimeType, mimeType)) {
			combo->setCurrentIndex(i);
			return;
		}
	}
	combo->setCurrentIndex(0);
}

// Follows the choice of a muxer: enables the controls of the kinds it carries, rebuilds both
// encoder lists and then selects the muxer's default encoders. The lists must be rebuilt first, as
// the defaults are searched for in them.
void OutputPage::FFFormatChosen(int index)
{
	Ui::VEKBasicSettings &f = *ui;
	QVariant v = f.advOutFFFormat->itemData(index);
	if (!v.canConvert<FormatDesc>()) {
		/* The default item: no encoder lists until a muxer is chosen. */
		bool ab = f.advOutFFAEncoder->blockSignals(true);
		bool vb = f.advOutFFVEncoder->blockSignals(true);
		f.advOutFFAEncoder->clear();
		f.advOutFFVEncoder->clear();
		f.advOutFFAEncoder->blockSignals(ab);
		f.advOutFFVEncoder->blockSignals(vb);
		if (advOutFFFormatDesc)
			advOutFFFormatDesc->setText(
			    QTStr("Basic.Settings.Output.Adv.FFmpeg.FormatDescDef"));
		return;
	}
	const ff_format_desc *desc = v.value<FormatDesc>().desc;
	// Passing false for the list greys out even the encoder box of a kind the muxer lacks, so it
	// cannot be switched on there.
	SetAdvOutputFFmpegEnablement(FF_CODEC_AUDIO, ffdesc_format_has_audio(desc), false);
	SetAdvOutputFFmpegEnablement(FF_CODEC_VIDEO, ffdesc_format_has_video(desc), false);
	ReloadCodecs(desc);
	if (advOutFFFormatDesc)
		advOutFFFormatDesc->setText(QT_UTF8(ffdesc_format_long_name(desc)));

	int a = FindEncoder(f.advOutFFAEncoder,
			    ffdesc_format_default_encoder_name(desc, FF_CODEC_AUDIO),
			    ffdesc_format_audio_codec(desc));
	if (a >= 0)
		f.advOutFFAEncoder->setCurrentIndex(a);
	// For a muxer without video, the default name is null and the id 0, which matches the
	// disabling entry at index 0; the search for audio works the same way.
	int vi = FindEncoder(f.advOutFFVEncoder,
			     ffdesc_format_default_encoder_name(desc, FF_CODEC_VIDEO),
			     ffdesc_format_video_codec(desc));
	if (vi >= 0)
		f.advOutFFVEncoder->setCurrentIndex(vi);
}

// Rebuilds both encoder lists for a muxer, honouring the compatibility tick; a null muxer leaves
// them empty. Signals are blocked, so the caller has to select an entry afterwards.
void OutputPage::ReloadCodecs(const ff_format_desc *formatDesc)
{
	Ui::VEKBasicSettings &f = *ui;
	bool ab = f.advOutFFAEncoder->blockSignals(true);
	bool vb = f.advOutFFVEncoder->blockSignals(true);
	f.advOutFFAEncoder->clear();
	f.advOutFFVEncoder->clear();
	if (formatDesc) {
		const ff_codec_desc *codecs =
		    ffdesc_codecs_for_format(formatDesc, f.advOutFFIgnoreCompat->isChecked());
		// Encoders that are neither audio nor video are dropped.
		for (const ff_codec_desc *c = codecs; c; c = ffdesc_codec_next(c)) {
			if (ffdesc_codec_type(c) == FF_CODEC_AUDIO)
				AddCodec(f.advOutFFAEncoder, c);
			else if (ffdesc_codec_type(c) == FF_CODEC_VIDEO)
				AddCodec(f.advOutFFVEncoder, c);
		}
		// Added after the plain entries, because AddDefaultCodec looks for the plain entry of the
		// same encoder and replaces it.
		if (ffdesc_format_has_audio(formatDesc))
			AddDefaultCodec(f.advOutFFAEncoder, formatDesc, FF_CODEC_AUDIO);
		if (ffdesc_format_has_video(formatDesc))
			AddDefaultCodec(f.advOutFFVEncoder, formatDesc, FF_CODEC_VIDEO);
		// As in the muxer box, sorting precedes the insertion that has to stay at index 0.
		f.advOutFFAEncoder->model()->sort(0);
		f.advOutFFVEncoder->model()->sort(0);
		QVariant disable = QVariant::fromValue(CodecDesc{});
		const QString text = QTStr("Basic.Settings.Output.Adv.FFmpeg.AVEncoderDisable");
		f.advOutFFAEncoder->insertItem(0, text, disable);
		f.advOutFFVEncoder->insertItem(0, text, disable);
		// The items copied only the id and a pointer to libavcodec's own name, so the chain can go
		// while they live on.
		ffdesc_codecs_free(codecs);
	}
	f.advOutFFAEncoder->blockSignals(ab);
	f.advOutFFVEncoder->blockSignals(vb);
}

void OutputPage::AddCodec(QComboBox *combo, const ff_codec_desc *codecDesc)
{
	QString text = QT_UTF8(ffdesc_codec_name(codecDesc));
	// An alias shows the preferred encoder of its codec in brackets, as in "h264_nvenc (libx264)".
	if (ffdesc_codec_is_alias(codecDesc))
		text += QString(" (%1)").arg(QT_UTF8(ffdesc_codec_base_name(codecDesc)));
	combo->addItem(text, QVariant::fromValue(CodecDesc{ffdesc_codec_name(codecDesc),
							   ffdesc_codec_id(codecDesc)}));
}

void OutputPage::AddDefaultCodec(QComboBox *combo, const ff_format_desc *formatDesc, int kind)
{
	auto type = (ff_codec_type)kind;
	int id = type == FF_CODEC_AUDIO ? ffdesc_format_audio_codec(formatDesc)
					: ffdesc_format_video_codec(formatDesc);
	const char *name = ffdesc_format_default_encoder_name(formatDesc, type);
	// The encoder should appear once, so its plain entry gives way to the one marked as default.
	// When the compatibility filter left it out, there is nothing to remove and the default is
	// still added.
	int existing = FindEncoder(combo, name, id);
	if (existing >= 0)
		combo->removeItem(existing);
	combo->addItem(
	    QString("%1 (%2)").arg(QTStr("Basic.Settings.Output.Adv.FFmpeg.AVEncoderDefault"),
				   QT_UTF8(name)),
	    QVariant::fromValue(CodecDesc{name, id}));
}

// Several encoders can share a codec id, so the name must match too. Returns -1 if there is no
// such entry, and callers then leave the selection alone.
int OutputPage::FindEncoder(QComboBox *combo, const char *name, int id)
{
	for (int i = 0; i < combo->count(); i++) {
		QVariant v = combo->itemData(i);
		if (!v.canConvert<CodecDesc>())
			continue;
		CodecDesc desc = v.value<CodecDesc>();
		if (desc.id == id && SameText(desc.name, name))
			return i;
	}
	return -1;
}

void OutputPage::FFAudioEncoderChosen(int index)
{
	// Set by the helper only when it returns true, so it must not be read otherwise.
	bool enabled;
	// The last argument keeps the encoder box usable after the disabling entry is chosen; without
	// it the user could not turn audio on again.
	if (CodecChoiceEnables(ui->advOutFFAEncoder, index, enabled))
		SetAdvOutputFFmpegEnablement(FF_CODEC_AUDIO, enabled, true);
}

void OutputPage::FFVideoEncoderChosen(int index)
{
	bool enabled;
	if (CodecChoiceEnables(ui->advOutFFVEncoder, index, enabled))
		SetAdvOutputFFmpegEnablement(FF_CODEC_VIDEO, enabled, true);
}

// Enables or greys out the controls of one kind. enabled covers the settings themselves, while
// listEnabled can keep the encoder box open on its own; a kind other than audio or video changes
// nothing.
void OutputPage::SetAdvOutputFFmpegEnablement(int kind, bool enabled, bool listEnabled)
{
	Ui::VEKBasicSettings &f = *ui;
	/* The saved choice, not the box: an unsaved tick does not count. */
	bool rescale = config_get_bool(program->GetProfileConfig(), "AdvOut", "FFRescale");
	if (kind == FF_CODEC_VIDEO) {
		for (QWidget *w : {(QWidget *)f.advOutFFVBitrate, (QWidget *)f.advOutFFVGOPSize,
				   (QWidget *)f.advOutFFUseRescale, (QWidget *)f.advOutFFVCfg})
			w->setEnabled(enabled);
		// The size list needs both an active video encoder and rescaling switched on.
		f.advOutFFRescale->setEnabled(enabled && rescale);
		f.advOutFFVEncoder->setEnabled(enabled || listEnabled);
	} else if (kind == FF_CODEC_AUDIO) {
		for (QWidget *w : {(QWidget *)f.advOutFFABitrate, (QWidget *)f.advOutFFACfg,
				   (QWidget *)f.advOutFFTrack1, (QWidget *)f.advOutFFTrack2,
				   (QWidget *)f.advOutFFTrack3, (QWidget *)f.advOutFFTrack4,
				   (QWidget *)f.advOutFFTrack5, (QWidget *)f.advOutFFTrack6})
			w->setEnabled(enabled);
		f.advOutFFAEncoder->setEnabled(enabled || listEnabled);
	}
}

// Shows the profile's FFmpeg settings in the form. All values are read into locals before the
// first widget is set, so a handler that runs during the filling cannot alter what is still to be
// shown.
void OutputPage::LoadAdvOutputFFmpegSettings()
{
	config_t *c = program->GetProfileConfig();
	Ui::VEKBasicSettings &f = *ui;
	// A missing value becomes "", which keeps the std::string copies below from being built from
	// null.
	auto text = [c](const char *key) {
		const char *value = config_get_string(c, "AdvOut", key);
		return value ? value : "";
	};
	bool toFile = config_get_bool(c, "AdvOut", "FFOutputToFile");
	std::string path = text("FFFilePath");
	bool noSpace = config_get_bool(c, "AdvOut", "FFFileNameWithoutSpace");
	std::string url = text("FFURL");
	std::string format = text("FFFormat");
	std::string mime = text("FFFormatMimeType");
	std::string muxCustom = text("FFMCustom");
	int vBitrate = (int)config_get_int(c, "AdvOut", "FFVBitrate");
	int gop = (int)config_get_int(c, "AdvOut", "FFVGOPSize");
	bool rescale = config_get_bool(c, "AdvOut", "FFRescale");
	bool ignoreCompat = config_get_bool(c, "AdvOut", "FFIgnoreCompat");
	std::string rescaleRes = text("FFRescaleRes");
	std::string vEncoder = text("FFVEncoder");
	int vEncoderId = (int)config_get_int(c, "AdvOut", "FFVEncoderId");
	std::string vCustom = text("FFVCustom");
	int aBitrate = (int)config_get_int(c, "AdvOut", "FFABitrate");
	int mixes = (int)config_get_int(c, "AdvOut", "FFAudioMixes");
	std::string aEncoder = text("FFAEncoder");
	int aEncoderId = (int)config_get_int(c, "AdvOut", "FFAEncoderId");
	std::string aCustom = text("FFACustom");

	// Index 0 is file output and 1 is a URL, the same meaning FFTypeChosen relies on.
	f.advOutFFType->setCurrentIndex(toFile ? 0 : 1);
	f.advOutFFRecPath->setText(QT_UTF8(path.c_str()));
	f.advOutFFNoSpace->setChecked(noSpace);
	f.advOutFFURL->setText(QT_UTF8(url.c_str()));
	// The muxer comes before the encoders, because FFFormatChosen empties and refills their lists
	// and picks defaults that would overwrite a saved encoder selected earlier.
	SelectFormat(f.advOutFFFormat, format.c_str(), mime.c_str());
	f.advOutFFMCfg->setText(QT_UTF8(muxCustom.c_str()));
	f.advOutFFVBitrate->setValue(vBitrate);
	f.advOutFFVGOPSize->setValue(gop);
	f.advOutFFUseRescale->setChecked(rescale);
	f.advOutFFIgnoreCompat->setChecked(ignoreCompat);
	f.advOutFFRescale->setEnabled(rescale);
	f.advOutFFRescale->setCurrentText(QT_UTF8(rescaleRes.c_str()));
	int vi = FindEncoder(f.advOutFFVEncoder, vEncoder.c_str(), vEncoderId);
	// A saved encoder that is not in the list leaves the current selection in place.
	if (vi >= 0)
		f.advOutFFVEncoder->setCurrentIndex(vi);
	f.advOutFFVCfg->setText(QT_UTF8(vCustom.c_str()));
	f.advOutFFABitrate->setValue(aBitrate);
	int ai = FindEncoder(f.advOutFFAEncoder, aEncoder.c_str(), aEncoderId);
	if (ai >= 0)
		f.advOutFFAEncoder->setCurrentIndex(ai);
	f.advOutFFACfg->setText(QT_UTF8(aCustom.c_str()));
	QCheckBox *tracks[] = {f.advOutFFTrack1, f.advOutFFTrack2, f.advOutFFTrack3,
			       f.advOutFFTrack4, f.advOutFFTrack5, f.advOutFFTrack6};
	// Bit 0 stands for track 1: a stored value of 5 (binary 101) ticks tracks 1 and 3.
	for (int i = 0; i < 6; i++)
		tracks[i]->setChecked(mixes & (1 << i));
}

void OutputPage::SaveFormat(QComboBox *combo)
{
	config_t *c = program->GetProfileConfig();
	QVariant v = combo->currentData();
	// The default item has no record: both texts are stored empty, which SelectFormat maps back to
	// index 0 on load, and the extension of an earlier muxer is removed.
	if (!v.canConvert<FormatDesc>()) {
		config_set_string(c, "AdvOut", "FFFormat", "");
		config_set_string(c, "AdvOut", "FFFormatMimeType", "");
		config_remove_value(c, "AdvOut", "FFExtension");
		return;
	}
	FormatDesc desc = v.value<FormatDesc>();
	config_set_string(c, "AdvOut", "FFFormat", desc.name ? desc.name : "");
	config_set_string(c, "AdvOut", "FFFormatMimeType", desc.mimeType ? desc.mimeType : "");
	const char *extensions = desc.desc ? desc.desc->extensions : nullptr;
	std::string first = extensions ? extensions : "";
	// Keeps the first entry of FFmpeg's comma-separated list: "ts,m2t" gives "ts". Without a
	// comma, find returns npos and the whole text is kept, so "avi" stays "avi" and an empty list
	// stays empty.
	config_set_string(c, "AdvOut", "FFExtension", first.substr(0, first.find(',')).c_str());
}

// Stores the encoder under two keys, the name under key and the codec id under key plus "Id", so
// "FFVEncoder" goes with "FFVEncoderId". FindEncoder needs both on load.
void OutputPage::SaveFFmpegCodec(QComboBox *combo, const char *section, const char *key)
{
	config_t *c = program->GetProfileConfig();
	QVariant v = combo->currentData();
	// An empty selection is treated like the disabling entry. Both are stored as id 0 with an
	// empty name, which FindEncoder matches to the disabling entry again, since null and ""
	// compare equal.
	CodecDesc desc = v.canConvert<CodecDesc>() ? v.value<CodecDesc>() : CodecDesc{};
	std::string idKey = std::string(key) + "Id";
	config_set_int(c, section, idKey.c_str(), desc.id);
	config_set_string(c, section, key, desc.id != 0 && desc.name ? desc.name : "");
}

void OutputPage::FFTypeChosen(int index)
{
	Ui::VEKBasicSettings &f = *ui;
	// The option concerns file names, so it is shown for file output only.
	f.advOutFFNoSpace->setHidden(index != 0);
	/* The form has no page pair: the rows of the other kind hide. */
	bool file = index == 0;
	f.advOutFFRecPathLabel->setVisible(file);
	f.advOutFFRecPath->setVisible(file);
	// Looked up by object name in the dialog at run time, hence the null test.
	if (auto *browse = dialog->findChild<QWidget *>("advOutFFPathBrowse"))
		browse->setVisible(file);
	f.advOutFFURLLabel->setVisible(!file);
	f.advOutFFURL->setVisible(!file);
}
