/* The name prompt run modally over the main window: its length limit, the
 * trimming of the answer, the option and the ways it is refused. */

#include "main_window_fixture.hpp"
#include "modal_answers.hpp"

#include "dialogs/name-dialog.hpp"

#include <QCheckBox>
#include <QLineEdit>

namespace
{

TEST_F(MainWindowTest, NamePromptLimitsLength)
{
	const struct {
		int given, used;
	} cases[] = {{0, 170}, {-1, 170}, {40000, 170}, {1, 1}, {32767, 32767}};
	for (const auto &c : cases) {
		int shown = -1;
		QString selected;
		ModalAnswers answers{[&](QDialog *dialog) {
			auto *edit = dialog->findChild<QLineEdit *>();
			shown = edit ? edit->maxLength() : -2;
			selected = edit ? edit->selectedText() : QString();
			dialog->reject();
		}};
		std::string name = "kept";
		EXPECT_FALSE(NameDialog::AskForName(main, "Title", "Label", name, "first", c.given));
		EXPECT_EQ(shown, c.used) << c.given;
		EXPECT_EQ(selected, c.given == 1 ? "f" : "first") << c.given;
		EXPECT_EQ(name, "kept");
		EXPECT_TRUE(answers.steps.empty());
	}
}

/* Only spaces and tabs at the ends go; an answer of blanks alone is an
 * accepted, empty answer. */
TEST_F(MainWindowTest, NamePromptTrimsAnswer)
{
	const struct {
		const char *typed, *answer;
	} cases[] = {
	    {"  word\t", "word"},
	    {" \t \t", ""},
	    {"\nword\n", "\nword\n"},
	    {"\xc2\xa0word\xc2\xa0", "\xc2\xa0word\xc2\xa0"},
	};
	for (const auto &c : cases) {
		ModalAnswers answers{ModalAnswers::Name(QString::fromUtf8(c.typed))};
		std::string name = "old";
		EXPECT_TRUE(NameDialog::AskForName(main, "Title", "Label", name));
		EXPECT_EQ(name, c.answer);
		EXPECT_TRUE(answers.steps.empty());
	}
}

/* The option comes back only on OK; Escape refuses and changes nothing. */
TEST_F(MainWindowTest, NamePromptOptionOnlyOnOk)
{
	for (bool accept : {true, false}) {
		QString optionText;
		bool visible = false;
		ModalAnswers answers{[&](QDialog *dialog) {
			auto *box = dialog->findChild<QCheckBox *>();
			ASSERT_NE(box, nullptr);
			optionText = box->text();
			visible = box->isVisible();
			box->setChecked(true);
			dialog->findChild<QLineEdit *>()->setText(" new ");
			if (accept)
				dialog->accept();
			else
				QTest::keyClick(dialog, Qt::Key_Escape);
		}};
		std::string name = "old";
		bool option = false;
		EXPECT_EQ(NameDialog::AskForNameWithOption(main, "Title", "Label", name, "Option",
							   option, "start"),
			  accept);
		EXPECT_EQ(optionText, "Option");
		EXPECT_TRUE(visible);
		EXPECT_EQ(option, accept);
		EXPECT_EQ(name, accept ? "new" : "old");
		EXPECT_TRUE(answers.steps.empty());
	}
}

} // namespace
