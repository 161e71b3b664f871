/*
 * Checks the answers and the texts of the overwrite question window. Two of the tests call
 * AskOverwriteWithForm, which blocks until the window is answered, so they queue a zero timer
 * first; its callback runs inside that wait, finds the visible form and ends it. The last test
 * builds the form directly with a language loaded from text and reads its widgets without running
 * a loop.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/dialogs/iso_ow_query_form.h"

namespace {

// Clicks the named button once the dialog runs its own loop.
int AnswerWith(const char* button, const QString& text)
{
    QTimer::singleShot(0, [button] {
        // The form is created inside the blocking call, so no pointer to it exists here and it has
        // to be looked up. If no visible form matched, nothing would be clicked and the call would
        // go on waiting.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TISOOWQueryForm*>(top); form && form->isVisible())
                form->findChild<QPushButton*>(QLatin1String(button))->click();
    });
    return AskOverwriteWithForm(nullptr, nullptr, text);
}

}  // namespace

TEST(TISOOWQueryForm, EachButtonGivesItsModalResult)
{
    const std::pair<const char*, int> cases[] = {{"YesBtn", kResultYes},         {"NoBtn", kResultNo},
                                                  {"AllYesBtn", kResultYesToAll}, {"AllNoBtn", kResultNoToAll},
                                                  {"BitBtn5", kResultCancel}};
    for (const auto& [button, result] : cases)
        EXPECT_EQ(AnswerWith(button, QStringLiteral("'a.txt' exists")), result) << button;
}

TEST(TISOOWQueryForm, ClosingTheWindowStopsTheCommand)
{
    // Ends the window through reject() and no button; the caller must get the same result as from
    // BitBtn5.
    QTimer::singleShot(0, [] {
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* form = qobject_cast<TISOOWQueryForm*>(top); form && form->isVisible())
                form->reject();
    });
    EXPECT_EQ(AskOverwriteWithForm(nullptr, nullptr, QStringLiteral("x")), kResultCancel);
}

TEST(TISOOWQueryForm, ShowsTheCallersQuestionAndTheLanguageTexts)
{
    OrvelMultiLanguage language;
    ASSERT_TRUE(language.LoadFromText(":+ISOOWQueryForm\r\n  Caption = 'Frage'\r\n  AllYesBtn.Caption = 'Ja zu allen'\r\n:-\r\n"));
    TISOOWQueryForm form(nullptr, &language);
    // The language was applied in the constructor, so a question set afterwards stays as the
    // caller wrote it.
    form.MessageLabel->setText(QStringLiteral("'b' has already been existed."));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Frage"));
    EXPECT_EQ(form.AllYesBtn->text(), QStringLiteral("Ja zu allen"));
    EXPECT_EQ(form.MessageLabel->text(), QStringLiteral("'b' has already been existed."));
    EXPECT_EQ(form.Image1->accessibleDescription(), QStringLiteral("Image1"));
}
