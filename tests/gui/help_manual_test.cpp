// The program's own manual, which the Help command opens from beside the
// program: it names every menu command of the main window, its links lead
// somewhere inside it, and the real program opens it.
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/tessarn_form.h"
#include "tests/gui/real_program.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

namespace {

const QString kManual = QFileInfo(QStringLiteral(ORVEL_GUI_PATH)).dir().filePath("OrvelISO.html");

QString ReadManual()
{
    QFile file(kManual);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << kManual.toStdString();
    return QString::fromUtf8(file.readAll());
}

TEST(TTessarnFormHelp, ManualNamesEveryMenuCommand)
{
    // A name may be broken across lines of the page.
    const QString manual = ReadManual().simplified();
    ASSERT_FALSE(manual.isEmpty());
    QTemporaryDir home;
    ScriptedPrompter prompter;
    OrvelSettings settings(home.filePath("OrvelISO.ini"));
    TTessarnForm form(prompter, settings);
    // These submenus list recent files and drives, not commands.
    const QSet<QString> lists{"Reopen1", "OpenCDDVDDriver1", "ContinueMultiSessionDisc1"};
    int named = 0;
    for (QMenu* menu : form.findChildren<QMenu*>()) {
        if (lists.contains(menu->objectName()))
            continue;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator() || !action->isVisible())
                continue;
            const QString text = QString(action->text()).remove('&');
            EXPECT_TRUE(manual.contains(text.toHtmlEscaped()))
                << menu->objectName().toStdString() << " > " << text.toStdString();
            ++named;
        }
    }
    EXPECT_GT(named, 80);
}

TEST(TTessarnFormHelp, ManualLinksLeadInsideIt)
{
    const QString manual = ReadManual();
    QSet<QString> anchors;
    for (const auto& id : QRegularExpression(R"re(\bid="([^"]+)")re").globalMatch(manual))
        anchors.insert(id.captured(1));
    int links = 0;
    for (const auto& link : QRegularExpression(R"re(\bhref="([^"]*)")re").globalMatch(manual)) {
        const QString target = link.captured(1);
        // Links that work offline: to places in the manual itself.
        ASSERT_TRUE(target.startsWith('#')) << target.toStdString();
        EXPECT_TRUE(anchors.contains(target.mid(1))) << target.toStdString();
        ++links;
    }
    EXPECT_GT(links, 10);
}

// Help hands the manual beside the program to the desktop's opener, here
// a stand-in that writes down what it was given.
TEST(TTessarnFormHelp, HelpOpensTheShippedManual)
{
    orvel::test::TempDir dir;
    const std::string bin = (dir / "bin").string();
    std::filesystem::create_directories(bin);
    const QString opened = QString::fromStdString((dir / "opened.txt").string());
    orvel::test::WriteWholeFile(dir / "bin" / "xdg-open",
                                "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened.toStdString() + ".part' && mv '" +
                                    opened.toStdString() + ".part' '" + opened.toStdString() + "'\n");
    std::filesystem::permissions(dir / "bin" / "xdg-open", std::filesystem::perms::owner_all);
    QProcessEnvironment env;
    env.insert("PATH", QString::fromStdString(bin) + ":" + qEnvironmentVariable("PATH"));

    orvel::test::RealProgram program({}, {}, env);
    ASSERT_TRUE(program.Started());
    ASSERT_FALSE(program.WaitForWindow("Orvel Tessarn - New image file").isEmpty());
    ASSERT_TRUE(program.Trigger({"About", "Help"}));
    // The opener runs apart from the program; its file appears whole.
    ASSERT_TRUE(program.WaitUntil([&] { return QFileInfo::exists(opened); }, "the desktop's opener to be called"));
    QFile file(opened);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString argument = QString::fromUtf8(file.readAll()).trimmed();
    EXPECT_EQ(QUrl(argument).toLocalFile(), QFileInfo(kManual).absoluteFilePath()) << argument.toStdString();
    EXPECT_TRUE(QFileInfo::exists(QUrl(argument).toLocalFile()));
    ASSERT_TRUE(program.Trigger({"File", "Exit"}));
    EXPECT_EQ(program.WaitForExit(), 0);
}

}  // namespace
