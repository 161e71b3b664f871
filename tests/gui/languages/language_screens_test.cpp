// Pictures of the main window, the properties dialog and the save dialog in
// the languages whose letters need the most from the fonts (Chinese, Korean,
// Cyrillic, Hungarian accents, German), taken from a virtual X display and kept in the
// build folder (screenshots/) for a person to look at.  The test checks that
// each holds a drawn window.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <set>

#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"

namespace {

using orvel::test::ReadLine;
using Display = orvel::test::VirtualDisplay;

const QString kDriver =
    QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/language_screens/orvel_language_screens");

struct Shot {
    const char* language;
    const char* window;
};

class TranslatedWindowScreens : public ::testing::TestWithParam<Shot> {};

TEST_P(TranslatedWindowScreens, WindowIsShot)
{
    Display display(QStringLiteral("1024x768x24"));
    ASSERT_FALSE(display.Name().isEmpty());
    QTemporaryDir home;
    QProcess driver;
    driver.setProcessEnvironment(display.Environment(home.path()));
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(kDriver, {QString::fromUtf8(GetParam().language), QString::fromLatin1(GetParam().window)});
    ASSERT_TRUE(orvel::test::WaitStarted(driver, driver.program()));
    ASSERT_EQ(ReadLine(driver), QStringLiteral("SHOWN"));
    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    QString name = QStringLiteral("language_%1_%2.png").arg(QString::fromUtf8(GetParam().language), GetParam().window);
    name.replace(' ', '_').remove('(').remove(')');
    const QString file = shots.filePath(name);
    QFile::remove(file);
    EXPECT_EQ(display.Run("import", {"-window", "root", file}, home.path()), 0);
    driver.write("quit\n");
    driver.closeWriteChannel();
    ASSERT_TRUE(orvel::test::WaitFinished(driver, driver.program()));
    EXPECT_EQ(driver.exitCode(), 0);
    QImage shot(file);
    ASSERT_FALSE(shot.isNull());
    std::set<QRgb> colours;
    for (int y = 0; y < 400; y += 3)
        for (int x = 0; x < 380; x += 3) colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 8u);  // a drawn window, not a bare root
}

INSTANTIATE_TEST_SUITE_P(
    Languages, TranslatedWindowScreens,
    ::testing::Values(Shot{"Chinese (Simplified)", "main"}, Shot{"Chinese (Simplified)", "properties"},
                      Shot{"Korea", "main"}, Shot{"Korea", "properties"}, Shot{"Russian", "main"},
                      Shot{"Russian", "properties"}, Shot{"Hungarian", "main"}, Shot{"Hungarian", "properties"},
                      Shot{"German", "main"}, Shot{"German", "properties"}, Shot{"Chinese (Simplified)", "save"},
                      Shot{"Korea", "save"}, Shot{"Russian", "save"}, Shot{"Hungarian", "save"},
                      Shot{"German", "save"}),
    [](const auto& info) {
        std::string name = std::string(info.param.language) + "_" + info.param.window;
        std::string out;
        for (char c : name)
            if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') out += c;
        return out;
    });

}  // namespace
