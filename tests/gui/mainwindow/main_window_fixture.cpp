/*
 * Builds the fully wired window, reads its status panels by number and makes ISO images by running
 * xorriso on a folder.
 */
#include "tests/gui/mainwindow/main_window_fixture.h"

#include <QLabel>

#include "gui/mainwindow/engine_windows.h"

using orvel::test::RunCommand;
using orvel::test::ShellQuote;

void MainWindowFixture::MakeWired()
{
    settings = std::make_unique<OrvelSettings>(dir.filePath("OrvelISO.ini"));
    form = std::make_unique<TTessarnForm>(prompter, *settings);
    ConnectEngineWindows(*form, prompter, *settings);
    form->FormCreate();
}

QString MainWindowFixture::Panel(int panel)
{
    // The Latin-1 bytes are a temporary that lives until the whole expression ends, so the pointer
    // stays valid throughout Find.
    return Find<QLabel>(QStringLiteral("ISOStatusPanel%1").arg(panel).toLatin1().constData())->text();
}

std::string MainWindowFixture::MakeIso(const std::filesystem::path& source, const std::string& name)
{
    const std::string image = (files.path() / name).string();
    auto made = RunCommand("xorriso -as mkisofs -J -R -V TESTVOL -o " + ShellQuote(image) + " " +
                           ShellQuote(source.string()) + " 2>&1");
    // EXPECT rather than ASSERT, which cannot be used in a function returning a value; the path is
    // returned even if xorriso failed.
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return image;
}
