/* RefreshProperties of a 60-row sheet of mixed kinds, beside building the
 * same 60 rows of plain Qt widgets into a QFormLayout in a scroll area. The
 * figure is the ratio. Runs on Qt's offscreen platform. */

#include "widgets/properties-view.hpp"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>

#include <cstdlib>
#include <string>

namespace
{

/* Six kinds in turn, ten rows each. */
constexpr int rows = 60;

QApplication *application()
{
	// QApplication keeps references to argc and argv for its whole life, so they are static rather
	// than local.
	static int argc = 1;
	static char name[] = "bench";
	static char *argv[] = {name, nullptr};
	static QApplication *app = [] {
		// Must come before the constructor, which is where Qt picks its platform plugin.
		setenv("QT_QPA_PLATFORM", "offscreen", 1);
		return new QApplication(argc, argv);
	}();
	return app;
}

// Row i gets kind i % 6, so p0 and p6 are checkboxes and p5 and p11 are paths.
// BM_PlainQtFormLayout follows the same order, and the two must change together.
vek_properties_t *mixed_sheet(void *)
{
	vek_properties_t *props = vek_properties_create();
	for (int i = 0; i < rows; i++) {
		std::string name = "p" + std::to_string(i);
		const char *n = name.c_str();
		switch (i % 6) {
		case 0:
			vek_properties_add_bool(props, n, n);
			break;
		case 1:
			vek_properties_add_int(props, n, n, 0, 100, 1);
			break;
		case 2:
			vek_properties_add_float(props, n, n, 0.0, 1.0, 0.01);
			break;
		case 3:
			vek_properties_add_text(props, n, n, VEK_TEXT_DEFAULT);
			break;
		case 4: {
			vek_property_t *list = vek_properties_add_list(
			    props, n, n, VEK_COMBO_TYPE_LIST, VEK_COMBO_FORMAT_INT);
			// Five entries with one label and the values 0 to 4, as in the plain combo box.
			for (int k = 0; k < 5; k++)
				vek_property_list_add_int(list, "entry", k);
			break;
		}
		default:
			vek_properties_add_path(props, n, n, VEK_PATH_FILE, "*.*", "");
			break;
		}
	}
	return props;
}

void BM_RefreshProperties(benchmark::State &state)
{
	application();
	vek_data_t *settings = vek_data_create();
	VEKPropertiesView view(settings, "bench", mixed_sheet);
	// Delivers what building the view has posted, so that it does not fall into the first timed
	// refresh.
	QCoreApplication::sendPostedEvents();
	// Only the call itself is timed: the loop delivers no posted events, so work put off to them
	// is not in the figure.
	for (auto _ : state)
		view.RefreshProperties();
	vek_data_release(settings);
	// Counts rows, not refreshes: 10 iterations make 600 items.
	state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_RefreshProperties);

void BM_PlainQtFormLayout(benchmark::State &state)
{
	application();
	QScrollArea area;
	for (auto _ : state) {
		auto *container = new QWidget();
		auto *form = new QFormLayout(container);
		for (int i = 0; i < rows; i++) {
			QString n = QString("p%1").arg(i);
			switch (i % 6) {
			case 0:
				// No label widget, since the checkbox carries its own text.
				form->addRow(nullptr, new QCheckBox(n));
				break;
			case 1: {
				auto *spin = new QSpinBox();
				spin->setRange(0, 100);
				form->addRow(new QLabel(n), spin);
				break;
			}
			case 2: {
				auto *spin = new QDoubleSpinBox();
				spin->setRange(0.0, 1.0);
				spin->setSingleStep(0.01);
				form->addRow(new QLabel(n), spin);
				break;
			}
			case 3:
				form->addRow(new QLabel(n), new QLineEdit());
				break;
			case 4: {
				auto *combo = new QComboBox();
				for (int k = 0; k < 5; k++)
					combo->addItem("entry", k);
				form->addRow(new QLabel(n), combo);
				break;
			}
			default: {
				auto *box = new QHBoxLayout();
				box->addWidget(new QLineEdit());
				box->addWidget(new QPushButton("Browse"));
				// The form adopts the nested layout and its widgets become children of the
				// container, so they are deleted with it.
				form->addRow(new QLabel(n), box);
				break;
			}
			}
		}
		area.setWidgetResizable(true);
		// The scroll area owns its widget and deletes the previous one here, so from the second
		// iteration on the time includes tearing down the old 60 rows. The last container goes
		// with the area.
		area.setWidget(container);
	}
	state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_PlainQtFormLayout);

} // namespace
