/* Message boxes, label limits and the pre-start checks. */

#include "app_fixture.hpp"
#include "widgets/qt-wrappers.hpp"
#include "main-window/ui-validation.hpp"

#include <vek.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace
{

// Each handler is set before the call that opens its box, because question() returns only once the
// box has been answered.
TEST_F(AppTest, QuestionButtonsAreTranslatedAndDefaultAnswers)
{
	MakeApp()->AppInit();

	QStringList texts;
	OnNextModal([&](QMessageBox *box) {
		for (QAbstractButton *b : box->buttons())
			texts << b->text();
		// Return goes to the box itself and not to a button, so the box has to pick its default
		// button. The answer No below therefore comes from the last argument of question().
		QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
		QApplication::sendEvent(box, &enter);
	});
	auto answer = VEKMessageBox::question(nullptr, "title", "text",
					      QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
	EXPECT_EQ(answer, QMessageBox::No);
	// Sorted so that the order in which the box lists its buttons does not matter.
	texts.sort();
	EXPECT_EQ(texts, QStringList({"No (fixture)", "Yes (fixture)"}));

	OnNextModal([](QMessageBox *box) { ButtonWithText(box, "Yes (fixture)")->click(); });
	// No buttons are passed here, so the click on Yes also shows that the default set contains it.
	EXPECT_EQ(VEKMessageBox::question(nullptr, "t", "x"), QMessageBox::Yes);

	/* A key without a text shows the key. */
	OnNextModal([&](QMessageBox *box) {
		// Cleared inside the handler: had no box come up, the two texts of the first box would
		// remain and fail the comparison.
		texts.clear();
		for (QAbstractButton *b : box->buttons())
			texts << b->text();
		box->buttons()[0]->click();
	});
	VEKMessageBox::question(nullptr, "t", "x", QMessageBox::Retry);
	EXPECT_EQ(texts, QStringList({"Retry"}));
}

TEST_F(AppTest, ErrorBoxIsCutAt4094Characters)
{
	MakeApp();
	const struct {
		int length;
		// The rows stand on both sides of the limit: 4094 characters pass whole, 4095 lose one.
		int shown;
	} cases[] = {{10, 10}, {4094, 4094}, {4095, 4094}, {10000, 4094}};
	for (const auto &c : cases) {
		std::string message(c.length, 'e');
		QString title, text;
		OnNextModal([&](QMessageBox *box) {
			title = box->windowTitle();
			text = box->text();
			box->accept();
		});
		ShowErrorBox(nullptr, "%s", message.c_str());
		EXPECT_EQ(title, "Error");
		EXPECT_EQ(text.size(), c.shown) << c.length;
	}
}

TEST(Widgets, LabelTextLimited)
{
	// QApplication keeps references to argc and argv, so both must outlive it.
	static int argc = 1;
	static char name[] = "test";
	static char *argv[] = {name, nullptr};
	QApplication qapp(argc, argv);

	const struct {
		const char *text;
		const char *shown;
		// With a limit of 10, nine characters stay as they are, while exactly ten already get the
		// dots and the full text as tool tip.
		const char *tip;
	} cases[] = {
	    {"123456789", "123456789", ""},
	    {"1234567890", "1234567890...", "1234567890"},
	    {"123456789012", "1234567890...", "123456789012"},
	    {"", "", ""},
	};
	QLabel label;
	// A text below the limit must also clear an earlier tool tip: the first row meets this one,
	// the last row the tip left by "123456789012".
	label.setToolTip("old tip");
	for (const auto &c : cases) {
		SetLabelTextLimited(&label, c.text, 10);
		EXPECT_EQ(label.text(), c.shown) << c.text;
		EXPECT_EQ(label.toolTip(), c.tip) << c.text;
	}
}

TEST(UIValidationTable, MissingStreamSetting)
{
	const struct {
		const char *type, *url, *key, *expect;
	} cases[] = {
	    {"webrtc_custom", "", "", nullptr},
	    {"webrtc_orvex", nullptr, nullptr, nullptr},
	    {"rtmp_custom", "rtmp://host/app", "", nullptr},
	    {"rtmp_custom", "", "", "Basic.Settings.Stream.MissingUrl"},
	    {"rtmp_common", "rtmp://host/app", "", "Basic.Settings.Stream.MissingStreamKey"},
	    {"rtmp_common", "rtmp://host/app", nullptr, "Basic.Settings.Stream.MissingStreamKey"},
	    {"rtmp_common", "", "key", "Basic.Settings.Stream.MissingUrl"},
	    {"rtmp_common", "", "", "Basic.Settings.Stream.MissingUrlAndApiKey"},
	    {"rtmp_common", "rtmp://host/app", "key", nullptr},
	    {nullptr, nullptr, nullptr, "Basic.Settings.Stream.MissingUrlAndApiKey"},
	    {"webrt", "", "", "Basic.Settings.Stream.MissingUrlAndApiKey"},
	};
	for (const auto &c : cases) {
		const char *got = UIValidation::MissingStreamSetting(c.type, c.url, c.key);
		// EXPECT_STREQ takes null on either side and tells it from "", so a null row demands that
		// nothing is reported missing.
		EXPECT_STREQ(got, c.expect) << (c.type ? c.type : "(null)");
	}
}

TEST_F(AppTest, StreamSettingsQuestion)
{
	MakeApp()->AppInit();

	const struct {
		const char *button;
		StreamSettingsAnswer answer;
	} cases[] = {
	    {"Settings (fixture)", StreamSettingsAnswer::AnswerSettings},
	    {"Cancel (fixture)", StreamSettingsAnswer::AnswerCancel},
	};
	for (const auto &c : cases) {
		QString title, text, defaultButton;
		OnNextModal([&](QMessageBox *box) {
			title = box->windowTitle();
			text = box->text();
			defaultButton = box->defaultButton()->text();
			ButtonWithText(box, c.button)->click();
		});
		/* No service at all: neither server nor key. */
		EXPECT_EQ(UIValidation::StreamSettingsConfirmation(nullptr, nullptr), c.answer);
		EXPECT_EQ(title, "Missing (fixture)");
		// The title has a fixture text, but this message has none and so appears as its key.
		EXPECT_EQ(text, "Basic.Settings.Stream.MissingUrlAndApiKey");
		EXPECT_EQ(defaultButton, "Settings (fixture)");
	}
}

TEST_F(AppTest, NoSourcesAsksOnlyWithAVisibleParent)
{
	MakeApp()->AppInit();
	profiler_name_store_t *store = profiler_name_store_create();
	ASSERT_TRUE(vek_startup("en-US", nullptr, store));

	QWidget parent;
	bool asked = false;
	// The parent has not been shown yet, so this call and the one with no parent return true
	// without a box.
	EXPECT_TRUE(UIValidation::NoSourcesConfirmation(&parent));
	EXPECT_TRUE(UIValidation::NoSourcesConfirmation(nullptr));

	parent.show();
	const struct {
		const char *button;
		bool result;
	} cases[] = {{"Yes (fixture)", true}, {"No (fixture)", false}};
	for (const auto &c : cases) {
		// Reset for each row, so that the box of the row before cannot satisfy the check.
		asked = false;
		OnNextModal([&](QMessageBox *box) {
			asked = box->windowTitle() == "No sources (fixture)";
			ButtonWithText(box, c.button)->click();
		});
		EXPECT_EQ(UIValidation::NoSourcesConfirmation(&parent), c.result);
		EXPECT_TRUE(asked);
	}

	vek_shutdown();
	// The store was handed to vek_startup, so it is freed after the shut-down.
	profiler_name_store_free(store);
}

} // namespace
