/*
 * Edits a frame rate held in the settings as a fraction or as a named option. BuildFrameRateRow
 * reads the stored value, builds the editor and connects its signals; a change then goes through
 * the controller to StoreFrameRate, which writes the value for the current mode and brings the
 * other page and the labels in line where needed. The updating flag, set during a store, stops
 * those follow-up changes from starting another one. Rates are compared as fractions for equality
 * but as frame intervals for ranges, and the rate labels are read from the settings rather than
 * the widgets.
 */
#include "widgets/frame-rate-editor.hpp"
#include "widgets/properties-view.hpp"
#include "widgets/slider-ignorewheel.hpp"
#include "vek-app.hpp"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>
#include <cstring>
#include <optional>
#include <string>

using namespace std;

namespace
{

using fps_t = media_frames_per_second;

// Fastest first, which MergeRangeBounds relies on when it looks for a place to insert.
const struct {
	const char *name;
	fps_t rate;
} common_rates[] = {
    {"60", {60, 1}}, {"59.94", {60000, 1001}}, {"50", {50, 1}},
    {"48", {48, 1}}, {"30", {30, 1}},          {"29.97", {30000, 1001}},
    {"25", {25, 1}}, {"24", {24, 1}},          {"23.976", {24000, 1001}},
};

double fps_value(fps_t r)
{
	// The cast comes before the division: 30000/1001 gives about 29.97, where an integer division
	// would give 29.
	return (double)r.numerator / r.denominator;
}

double fps_interval(fps_t r)
{
	return (double)r.denominator / r.numerator;
}

// Compares without reducing, so 60/1 and 120/2 count as different.
bool fps_equal(fps_t a, fps_t b)
{
	return a.numerator == b.numerator && a.denominator == b.denominator;
}

bool fps_valid(fps_t r)
{
	return r.numerator && r.denominator;
}

// The order turns round because a higher rate has a shorter interval. For a range of 24/1 to 60/1,
// 30/1 gives 0.0167 <= 0.0333 <= 0.0417 and is inside; both bounds belong to the range.
bool fps_in_range(fps_t r, const FrameRateRange &range)
{
	const double i = fps_interval(r);
	return fps_interval(range.second) <= i && i <= fps_interval(range.first);
}

bool fps_in_any_range(fps_t r, const vector<FrameRateRange> &ranges)
{
	for (const FrameRateRange &range : ranges)
		if (fps_in_range(r, range))
			return true;
	return false;
}

/* The shortest decimal that reads back as the same double. */
QString shortest(double v)
{
	return QString("%1").arg(v, 0, 'g', QLocale::FloatingPointShortest);
}

struct common_entry {
	const char *name; /* null for a range bound */
	fps_t rate;
};

/* The common rates a property's ranges allow: a rate inside a range as it
 * is, or a range bound within a relative interval of 1e-5 of it. */
vector<common_entry> common_candidates(const vector<FrameRateRange> &ranges)
{
	vector<common_entry> entries;
	if (ranges.empty())
		return entries;

	for (const auto &common : common_rates) {
		const double interval = fps_interval(common.rate);
		// An exact fit wins over a near bound and ends the search. With a single range up to
		// 2997/100, the common 30000/1001 is just outside, but the intervals differ by about one
		// part in a million, so the entry is named 29.97 and carries the range's own 2997/100.
		optional<fps_t> value;
		optional<fps_t> bound;
		for (const FrameRateRange &range : ranges) {
			if (fps_in_range(common.rate, range)) {
				value = common.rate;
				break;
			}
			if (fabs(interval - fps_interval(range.second)) < 1e-5 * interval)
				bound = range.second;
			else if (fabs(interval - fps_interval(range.first)) < 1e-5 * interval)
				bound = range.first;
		}
		if (!value)
			value = bound;
		if (value)
			entries.push_back({common.name, *value});
	}
	return entries;
}

/* Keeps descending rate order; a bound within 0.01 of an entry met on the
 * way is left out. */
void MergeRangeBounds(vector<common_entry> &entries, const vector<FrameRateRange> &ranges)
{
	// Walks down to the first entry not faster than the bound and inserts before it. With 60 and
	// 30 listed, a bound of 45 passes 60, stops at 30 and lands between them; a bound of 60 is
	// dropped as a duplicate; one slower than the rest goes to the end.
	auto insert_bound = [&](fps_t bound) {
		const double rate = fps_value(bound);
		auto it = entries.begin();
		for (; it != entries.end(); ++it) {
			const double other = fps_value(it->rate);
			if (fabs(other - rate) < 0.01)
				return;
			if (other <= rate)
				break;
		}
		entries.insert(it, {nullptr, bound});
	};
	for (const FrameRateRange &range : ranges) {
		insert_bound(range.first);
		insert_bound(range.second);
	}
}

// Sets selected when the stored fraction is one of the entries. If not, the combo stays on its
// first entry, the blank one holding 0/0.
QWidget *BuildCommonRatesPage(VEKFrameRatePropertyWidget *w, bool &selected, const fps_t *rate)
{
	auto *page = new QWidget();
	page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	auto *layout = new QVBoxLayout(page);
	layout->setContentsMargins(0, 0, 0, 0);

	vector<common_entry> entries = common_candidates(w->ranges);
	MergeRangeBounds(entries, w->ranges);

	auto *combo = new QComboBox();
	w->commonRates = combo;
	combo->addItem("", QVariant::fromValue(fps_t{0, 0}));
	for (const common_entry &entry : entries) {
		QString text = entry.name ? QString(entry.name) : shortest(fps_value(entry.rate));
		combo->addItem(text, QVariant::fromValue(entry.rate));
		if (rate && fps_equal(*rate, entry.rate)) {
			combo->setCurrentIndex(combo->count() - 1);
			selected = true;
		}
	}

	layout->addWidget(combo, 0, Qt::AlignTop);
	return page;
}

SpinBoxIgnoreScroll *fraction_spin(int value)
{
	auto *spin = new SpinBoxIgnoreScroll();
	// Zero is allowed so that an unset rate can be shown; QSpinBox holds an int, hence the upper
	// limit.
	spin->setRange(0, INT32_MAX);
	spin->setValue(value);
	return spin;
}

QWidget *BuildRationalPage(VEKFrameRatePropertyWidget *w, bool &selected, const fps_t *rate)
{
	auto *page = new QWidget();
	page->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	auto *layout = new QFormLayout(page);
	layout->setContentsMargins(0, 0, 0, 0);
	layout->setSpacing(4);

	auto *combo = new QComboBox();
	w->rangeSelect = combo;
	for (size_t i = 0; i < w->ranges.size(); i++) {
		const FrameRateRange &range = w->ranges[i];
		combo->addItem(QString("%1 - %2").arg(shortest(fps_value(range.first)),
						      shortest(fps_value(range.second))),
			       QVariant::fromValue<quint64>(i));
		if (rate && fps_in_range(*rate, range)) {
			combo->setCurrentIndex((int)i);
			selected = true;
		}
	}
	layout->addRow(QTStr("Basic.PropertiesView.FPS.ValidFPSRanges"), combo);

	/* The spin boxes top out below the full unsigned range. */
	w->numeratorEdit = fraction_spin(rate ? (int)min<uint32_t>(rate->numerator, INT32_MAX) : 0);
	w->denominatorEdit =
	    fraction_spin(rate ? (int)min<uint32_t>(rate->denominator, INT32_MAX) : 0);
	layout->addRow(QTStr("Basic.Settings.Video.Numerator"), w->numeratorEdit);
	layout->addRow(QTStr("Basic.Settings.Video.Denominator"), w->denominatorEdit);
	return page;
}

QLabel *panel_label(QVBoxLayout *layout, const char *placeholder, bool bound)
{
	auto *label = new QLabel(placeholder);
	if (bound) {
		label->setVisible(false);
		label->setTextInteractionFlags(Qt::TextSelectableByMouse |
					       Qt::TextSelectableByKeyboard);
	}
	layout->addWidget(label);
	return label;
}

/* The option text lives in the item's object: copied before the item
 * changes. */
optional<string> item_option(vek_data_item_t *item)
{
	const char *option = nullptr;
	if (vek_data_item_get_frames_per_second(item, nullptr, &option) && option)
		return string(option);
	return nullopt;
}

optional<fps_t> item_rate(vek_data_item_t *item)
{
	fps_t rate = {0, 0};
	if (vek_data_item_get_frames_per_second(item, &rate, nullptr) && fps_valid(rate))
		return rate;
	return nullopt;
}

} // namespace

void RegisterFrameRateTypes()
{
	qRegisterMetaType<frame_rate_tag>("frame_rate_tag");
	qRegisterMetaType<media_frames_per_second>("media_frames_per_second");
}

// The starting mode is the named option if the stored one is offered, else a common rate, else the
// fraction page if a range holds the rate. With a range of 24 to 60 and no option, 30/1 opens the
// common rates, 45/1 the fraction page, and 90/1 the fraction page with warning set; no rate at
// all opens the common rates with warning set. warning is not cleared here, so the caller must
// start it at false.
VEKFrameRatePropertyWidget *BuildFrameRateEditor(vek_property_t *property, bool &warning,
						 const char *option, const fps_t *rate,
						 vector<FrameRateRange> ranges)
{
	RegisterFrameRateTypes();

	auto *w = new VEKFrameRatePropertyWidget();
	auto *layout = new QHBoxLayout(w);
	layout->setContentsMargins(0, 0, 0, 0);
	w->ranges = std::move(ranges);

	auto *combo = new QComboBox();
	w->modeSelect = combo;
	// The first two entries must stay at 0 and 1, because those indexes are also used as page
	// numbers. A separator takes index 2 and the options follow from 3.
	combo->addItem(QTStr("Basic.PropertiesView.FPS.Simple"),
		       QVariant::fromValue(frame_rate_tag{0, nullptr}));
	combo->addItem(QTStr("Basic.PropertiesView.FPS.Rational"),
		       QVariant::fromValue(frame_rate_tag{1, nullptr}));
	combo->setToolTip(QT_UTF8(vek_property_long_description(property)));

	bool optionFound = false;
	const size_t options = vek_property_frame_rate_options_count(property);
	if (options)
		combo->insertSeparator(combo->count());
	for (size_t i = 0; i < options; i++) {
		const char *name = vek_property_frame_rate_option_name(property, i);
		combo->addItem(QT_UTF8(vek_property_frame_rate_option_description(property, i)),
			       QVariant::fromValue(frame_rate_tag{2, name}));
		if (option && name && strcmp(option, name) == 0) {
			combo->setCurrentIndex(combo->count() - 1);
			optionFound = true;
		}
	}
	layout->addWidget(combo, 0, Qt::AlignTop);

	auto *pages = new QStackedWidget();
	w->modePages = pages;

	bool commonSelected = false;
	bool rangeSelected = false;
	pages->addWidget(BuildCommonRatesPage(w, commonSelected, rate));

	if (optionFound || !commonSelected) {
		pages->addWidget(BuildRationalPage(w, rangeSelected, rate));
		if (!optionFound && rangeSelected) {
			pages->setCurrentIndex(1);
			combo->setCurrentIndex(1);
		}
	} else {
		pages->setCurrentIndex(0);
		combo->setCurrentIndex(0);
		bool unused = false;
		// The page is still needed as number 1 for switching later; its range match must not
		// override the common rate already chosen.
		pages->addWidget(BuildRationalPage(w, unused, rate));
	}

	// A named option has nothing to edit, so page 2 is empty and shared by the options.
	pages->addWidget(new QWidget());
	if (optionFound)
		pages->setCurrentIndex(2);

	if (!optionFound && !commonSelected && !rangeSelected) {
		const int page = rate ? 1 : 0;
		pages->setCurrentIndex(page);
		combo->setCurrentIndex(page);
		warning = true;
	}
	layout->addWidget(pages, 0, Qt::AlignTop);

	auto *panel = new QWidget();
	w->labelsPanel = panel;
	panel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
	auto *labels = new QVBoxLayout(panel);
	labels->setContentsMargins(0, 0, 0, 0);
	w->rateLabel = panel_label(labels, "FPS: 22", false);
	w->intervalLabel = panel_label(labels, "Frame Interval: 0.123 ms", false);
	w->minLabel = panel_label(labels, "Min FPS: 1/1", true);
	w->maxLabel = panel_label(labels, "Max FPS: 2/1", true);
	layout->addWidget(panel, 0, Qt::AlignTop);

	return w;
}

void VEKFrameRatePropertyWidget::RefreshRangeLabels()
{
	const frame_rate_tag tag = modeSelect->currentData().value<frame_rate_tag>();
	const QVariant index = rangeSelect->currentData();
	// A property without ranges leaves the combo empty and its data invalid; that hides the bounds
	// just as another mode does.
	if (tag.kind != 1 || !index.isValid() || index.value<quint64>() >= ranges.size()) {
		minLabel->setVisible(false);
		maxLabel->setVisible(false);
		return;
	}

	const FrameRateRange &range = ranges[index.value<quint64>()];
	minLabel->setText(
	    QString("Min FPS: %1/%2").arg(range.first.numerator).arg(range.first.denominator));
	maxLabel->setText(
	    QString("Max FPS: %1/%2").arg(range.second.numerator).arg(range.second.denominator));
	minLabel->setVisible(true);
	maxLabel->setVisible(true);
}

// Reads the item through settings and propertyName and colours rowLabel, so those three must be
// set first. A rate picked automatically is shown ahead of the stored one. The row turns red when
// there is no stored option and the rate is missing or outside the ranges.
void VEKFrameRatePropertyWidget::RefreshRateLabels()
{
	RefreshRangeLabels();

	vek_data_item_t *item = vek_data_item_byname(settings, propertyName);
	fps_t rate = {0, 0};
	bool valid =
	    vek_data_item_get_autoselect_frames_per_second(item, &rate, nullptr) && fps_valid(rate);
	if (!valid)
		valid =
		    vek_data_item_get_frames_per_second(item, &rate, nullptr) && fps_valid(rate);
	const bool hasOption = item_option(item).has_value();
	vek_data_item_release(&item);

	rateLabel->setVisible(valid);
	intervalLabel->setVisible(valid);

	/* A stored option is always a valid choice. */
	if (hasOption)
		rowLabel->setStyleSheet("");
	else if (valid && fps_in_any_range(rate, ranges))
		rowLabel->setStyleSheet("");
	else
		rowLabel->setStyleSheet("QLabel { color: red; }");

	if (!valid)
		return;
	rateLabel->setText(QString("FPS: %1").arg(shortest(fps_value(rate))));
	intervalLabel->setText(
	    QString("Frame Interval: %1\u00a0ms").arg(shortest(fps_interval(rate) * 1000)));
}

// The item is passed by reference because the setter takes the address of the pointer. A fraction
// with a zero half is stored as it stands, and the common rates then fall back to the blank entry
// at index 0.
bool VEKFrameRatePropertyWidget::StoreRationalRate(vek_data_item_t *&item, const fps_t *stored)
{
	const fps_t rate = {(uint32_t)numeratorEdit->value(), (uint32_t)denominatorEdit->value()};
	if (stored && fps_valid(rate) && fps_equal(rate, *stored))
		return false;

	vek_data_item_set_frames_per_second(&item, rate, nullptr);

	int index = 0;
	if (fps_valid(rate)) {
		for (int i = 0; i < commonRates->count(); i++) {
			QVariant data = commonRates->itemData(i);
			if (data.isValid() && fps_equal(data.value<fps_t>(), rate)) {
				index = i;
				break;
			}
		}
	}
	commonRates->setCurrentIndex(index);
	return true;
}

// Carries a common rate over to the fraction page: 25/1 selects the first range holding it and
// fills in 25 and 1. If no range holds it, the range selection stays; an invalid rate sets both
// boxes to zero.
void VEKFrameRatePropertyWidget::SyncRationalPage(fps_t rate)
{
	if (!fps_valid(rate)) {
		numeratorEdit->setValue(0);
		denominatorEdit->setValue(0);
		return;
	}
	for (int i = 0; i < rangeSelect->count(); i++) {
		const quint64 index = rangeSelect->itemData(i).value<quint64>();
		if (index < ranges.size() && fps_in_range(rate, ranges[index])) {
			rangeSelect->setCurrentIndex(i);
			break;
		}
	}
	numeratorEdit->setValue((int)min<uint32_t>(rate.numerator, INT32_MAX));
	denominatorEdit->setValue((int)min<uint32_t>(rate.denominator, INT32_MAX));
}

bool StoreFrameRate(QWidget *editor, const char *name, vek_data_t *settings)
{
	auto *w = qobject_cast<VEKFrameRatePropertyWidget *>(editor);
	if (!w)
		return false;
	const QVariant tagData = w->modeSelect->currentData();
	if (!tagData.canConvert<frame_rate_tag>())
		return false;
	const frame_rate_tag tag = tagData.value<frame_rate_tag>();

	// Scoped, so the flag is cleared however the function is left; it covers the combo and spin
	// box changes made by the calls below.
	struct Updating {
		VEKFrameRatePropertyWidget *w;
		explicit Updating(VEKFrameRatePropertyWidget *w_) : w(w_) { w->updating = true; }
		~Updating() { w->updating = false; }
	} updating(w);

	// Gives the name a value of its own when it has none, so that the lookup below finds an item
	// to write to.
	if (!vek_data_has_user_value(settings, name))
		vek_data_set_obj(settings, name, nullptr);
	vek_data_item_t *item = vek_data_item_byname(settings, name);
	const optional<string> option = item_option(item);
	const optional<fps_t> stored = item_rate(item);

	bool storedSomething = true;
	switch (tag.kind) {
	case 0: {
		// The blank entry carries 0/0, which cannot equal a stored valid rate, so choosing it
		// writes a zero rate and zeroes the spin boxes.
		const QVariant data = w->commonRates->currentData();
		if (!data.canConvert<fps_t>() ||
		    (stored && fps_equal(*stored, data.value<fps_t>()))) {
			storedSomething = false;
			break;
		}
		const fps_t rate = data.value<fps_t>();
		vek_data_item_set_frames_per_second(&item, rate, nullptr);
		w->SyncRationalPage(rate);
		break;
	}
	case 1:
		storedSomething = w->StoreRationalRate(item, stored ? &*stored : nullptr);
		break;
	case 2:
		// Compared by text, as the stored name is a copy and not the property's pointer. An option
		// is written together with a zero rate.
		if (tag.option && option && *option == tag.option)
			storedSomething = false;
		else
			vek_data_item_set_frames_per_second(&item, {0, 0}, tag.option);
		break;
	default:
		storedSomething = false;
	}

	if (storedSomething)
		w->RefreshRateLabels();
	vek_data_item_release(&item);
	return storedSomething;
}

void VEKPropertiesView::BuildFrameRateRow(vek_property_t *property, QFormLayout *layout,
					  QLabel *&label, bool &warning)
{
	const char *name = vek_property_name(property);
	vek_data_item_t *item = vek_data_item_byname(settings, name);
	const optional<string> option = item_option(item);
	const optional<fps_t> rate = item_rate(item);
	vek_data_item_release(&item);

	vector<FrameRateRange> ranges;
	const size_t count = vek_property_frame_rate_fps_ranges_count(property);
	for (size_t i = 0; i < count; i++)
		ranges.emplace_back(vek_property_frame_rate_fps_range_min(property, i),
				    vek_property_frame_rate_fps_range_max(property, i));

	// The option and rate pointers lead into the locals above, so the builder must not keep them.
	VEKFrameRatePropertyWidget *w =
	    BuildFrameRateEditor(property, warning, option ? option->c_str() : nullptr,
				 rate ? &*rate : nullptr, std::move(ranges));
	auto *info = new WidgetInfo(this, property, w);

	const QString longDesc = QT_UTF8(vek_property_long_description(property));
	w->setToolTip(longDesc);
	w->propertyName = name;
	w->settings = settings;

	const bool enabled = vek_property_enabled(property);
	for (QWidget *field :
	     {(QWidget *)w->modeSelect, (QWidget *)w->commonRates, (QWidget *)w->rangeSelect,
	      (QWidget *)w->numeratorEdit, (QWidget *)w->denominatorEdit})
		field->setEnabled(enabled);

	label = new QLabel(QT_UTF8(vek_property_description(property)));
	w->rowLabel = label;
	layout->addRow(label, w);
	controllers.emplace_back(info);

	w->RefreshRateLabels();
	w->modePages->setToolTip(longDesc);
	w->modeSelect->setToolTip(longDesc);

	// Connected after the first selections are made, so building the row stores nothing. Option
	// entries sit at 3 and up and are capped to page 2. The page switches even during a store,
	// before the flag is tested.
	connect(w->modeSelect, &QComboBox::currentIndexChanged, info, [w, info](int index) {
		w->modePages->setCurrentIndex(min(index, w->modePages->count() - 1));
		if (w->updating)
			return;
		w->RefreshRateLabels();
		info->ControlChanged();
	});
	auto store = [w, info] {
		if (!w->updating)
			info->ControlChanged();
	};
	connect(w->commonRates, &QComboBox::currentIndexChanged, info, store);
	connect(w->numeratorEdit, &QSpinBox::valueChanged, info, store);
	connect(w->denominatorEdit, &QSpinBox::valueChanged, info, store);
	// Choosing a range changes just the bounds shown; the fraction and the settings stay.
	connect(w->rangeSelect, &QComboBox::currentIndexChanged, info, [w] {
		if (!w->updating)
			w->RefreshRateLabels();
	});
}
