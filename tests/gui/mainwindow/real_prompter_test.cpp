// The prompter of the running program answers the main window's open
// callbacks with the program's own windows: the password prompt with its
// caption, the multi-session chooser with its track tree; and its message
// boxes show names from outside as they stand.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>

#include "drives/forms/orvel_input_password_form.h"
#include "gui/common/image_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/dialogs/iso_multi_sel_form.h"
#include "gui/mainwindow/qt_prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "tests/gui/drives/sim_drives_env.h"
#include "tests/gui/mainwindow/open_question_images.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::WhenModalShows;

namespace {

class RealPrompterWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<OrvelSettings>(settingsDir.filePath("OrvelISO.ini"));
        form = std::make_unique<TTessarnForm>(prompter, *settings);
        form->FormCreate();
    }
    QString TopName() { return form->TreeModel()->index(0, 0).data().toString(); }

    QTemporaryDir settingsDir;
    orvel::test::TempDir files;
    QtPrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
};

// Answers every modal window that comes up while it lives (polled from the
// window's own modal loop, so nothing waits on a clock).
class ModalAnswerer {
public:
    explicit ModalAnswerer(std::function<void(QWidget*)> answer)
    {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == last_)
                return;
            last_ = modal;
            answer(modal);
        });
        timer_.start();
    }

private:
    QTimer timer_;
    QPointer<QWidget> last_;
};

TEST_F(RealPrompterWindow, ProtectedUifAsksWithThePasswordPromptAndOpensWithTheRightOne)
{
    const std::string uif = orvel::test::ProtectedUif(files.path(), "SECRET", "open sesame");
    // Each prompt is answered with the next text (an empty one cancels);
    // the captions it showed and the messages that followed are kept.
    std::deque<QString> typed;
    QStringList captions, messages;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            messages << box->text();
            box->button(QMessageBox::Ok)->click();
            return;
        }
        auto* prompt = qobject_cast<TOrvelInputPasswordForm*>(modal);
        ASSERT_NE(prompt, nullptr) << modal->metaObject()->className();
        captions << prompt->windowTitle();
        EXPECT_EQ(prompt->findChild<QLabel*>(QStringLiteral("Label1"))->text(), QStringLiteral("Password:"));
        EXPECT_EQ(prompt->PwdEdit->maxLength(), 128);
        EXPECT_EQ(prompt->PwdEdit->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(prompt->OkBitBtn->isEnabled()) << "nothing typed yet";
        ASSERT_FALSE(typed.empty()) << "an unexpected prompt";
        const QString text = typed.front();
        typed.pop_front();
        if (text.isEmpty()) {
            prompt->CancelBitBtn->click();
            return;
        }
        prompt->PwdEdit->setText(text);
        prompt->OkBitBtn->click();
    });
    typed = {QStringLiteral("wrong"), QStringLiteral("open sesame")};
    ASSERT_TRUE(form->OpenImage(uif));
    EXPECT_EQ(captions, (QStringList{"Please entery password", "Password is invalid, Please re-enter password!"}));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('|').toStdString();
    EXPECT_EQ(TopName(), QStringLiteral("SECRET"));

    // Three wrong ones end the opening with the reader's failure text, and
    // the image on show stays.
    OrvelISOControl* shown = form->ImageControl;
    captions.clear();
    typed = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    EXPECT_FALSE(form->OpenImage(uif));
    EXPECT_EQ(captions.size(), 3);
    EXPECT_TRUE(typed.empty());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(form->ImageControl, shown);
    EXPECT_FALSE(messages.front().isEmpty());
}

TEST_F(RealPrompterWindow, TwoSessionImageAsksInTheMultiSessionChooser)
{
    const std::string cue = orvel::test::TwoSessionCue(files.path());
    for (int session : {1, 2}) {
        QStringList shown;
        WhenModalShows([&shown, session](QWidget* modal) {
            auto* chooser = qobject_cast<TISOMultiSelForm*>(modal);
            ASSERT_NE(chooser, nullptr) << modal->metaObject()->className();
            auto* tree = chooser->findChild<QTreeWidget*>(QStringLiteral("SessionTreeView"));
            for (int i = 0; i < tree->topLevelItemCount(); ++i) {
                shown << tree->topLevelItem(i)->text(0);
                for (int t = 0; t < tree->topLevelItem(i)->childCount(); ++t)
                    shown << tree->topLevelItem(i)->child(t)->text(0).section(QLatin1Char(':'), 0, 0);
            }
            tree->setCurrentItem(tree->topLevelItem(session - 1));
            chooser->findChild<QPushButton*>(QStringLiteral("OkBtn"))->click();
        });
        ASSERT_TRUE(form->OpenImage(cue)) << session;
        EXPECT_EQ(shown, (QStringList{"Session 1", "Track 1", "Session 2", "Track 2"}));
        EXPECT_EQ(TopName(), session == 1 ? QStringLiteral("ONE") : QStringLiteral("TWO"));
    }
}

// Message boxes quote names from images and disks: markup in a name is shown
// as its characters.
TEST(QtPrompter, MessageBoxesShowNamesAsText)
{
    QtPrompter prompter;
    const QString text = QStringLiteral("Can't open '<b>x</b><img src=\"/tmp/y.png\">'");
    for (OrvelButtons buttons : {OrvelButtons::Ok, OrvelButtons::YesNoCancel}) {
        QString shown;
        Qt::TextFormat format = Qt::AutoText;
        WhenModalShows([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            format = box->textFormat();
            shown = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
            box->button(buttons == OrvelButtons::Ok ? QMessageBox::Ok : QMessageBox::No)->click();
        });
        EXPECT_EQ(prompter.Message(nullptr, text, QStringLiteral("ERROR"), buttons, OrvelIcon::Error),
                  buttons == OrvelButtons::Ok ? kResultOk : kResultNo);
        EXPECT_EQ(format, Qt::PlainText);
        EXPECT_EQ(shown, text);
    }
}

}  // namespace
