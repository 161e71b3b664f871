// The audio track panel on a real X display (Xvfb): a WAV file dragged
// onto the list with the mouse becomes a track, and the panel is shot
// while the preview plays.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/gui/trackpanel_audio/audio_panel_fixture.h"
#include "tests/gui/virtual_display.h"
#include "tests/gui/waits.h"

namespace orvel::test {
namespace {

// The build defines ORVEL_BINARY_DIR as a string literal, which the compiler joins with the path
// after it.
const QString kDriver = QStringLiteral(ORVEL_BINARY_DIR "/tests/tools/audio_panel_shot/orvel_audio_panel_shot");

// The panel runs in a separate driver process on the virtual display. The driver reports on its
// standard output, one line for each stage, and the test reads these lines in order, so each step
// waits for the one before it.
TEST(TrackPanelScreen, AFileDroppedWithTheMouseJoinsTheListAndPlays)
{
    VirtualDisplay display;
    ASSERT_FALSE(display.Name().isEmpty());
    QTemporaryDir home;
    const QString first = home.filePath("Opening Theme.wav");
    const QString second = home.filePath("Second Movement.wav");
    const QString dragged = home.filePath("Dragged Song.wav");
    // CD audio has 75 sectors of 2352 bytes a second, so the three files last 20 seconds, about
    // 135 seconds and about 10.7 seconds.
    WriteWav(first, Pattern(1500 * 2352, 1));
    WriteWav(second, Pattern(10150 * 2352, 2));
    WriteWav(dragged, Pattern(800 * 2352, 3));
    QProcessEnvironment environment = display.Environment(home.path());
    // The preview plays at a device's pace into a file.
    environment.insert("ORVEL_AUDIO_OUTPUT", "capture:" + home.filePath("capture.pcm"));
    QProcess driver;
    driver.setProcessEnvironment(environment);
    driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    driver.start(kDriver, {dragged, first, second});
    ASSERT_TRUE(orvel::test::WaitStarted(driver, driver.program()));
    const QStringList source = ReadLine(driver).split(' ');
    const QStringList target = ReadLine(driver).split(' ');
    // value(0) gives an empty string for an empty list, so an unexpected line fails here before
    // the coordinates are indexed. Each line carries a word, then x and y.
    ASSERT_EQ(source.value(0), QStringLiteral("SOURCE"));
    ASSERT_EQ(target.value(0), QStringLiteral("LIST"));
    ASSERT_TRUE(display.Drag({}, QPoint(source[1].toInt(), source[2].toInt()),
                             QPoint(target[1].toInt(), target[2].toInt()), home.path()));
    // Two tracks were passed at start and the dragged one makes three.
    EXPECT_EQ(ReadLine(driver), QStringLiteral("DROPPED 3"));
    EXPECT_EQ(ReadLine(driver), QStringLiteral("PLAYING 1"));
    QDir shots(ORVEL_BINARY_DIR "/screenshots");
    shots.mkpath(".");
    const QString file = shots.filePath("audio_track_panel_playing.png");
    // A picture left by an earlier run must not pass for this one if the capture fails.
    QFile::remove(file);
    ASSERT_EQ(display.Run("import", {"-window", "root", file}, home.path()), 0);
    driver.write("quit\n");
    driver.closeWriteChannel();
    ASSERT_TRUE(orvel::test::WaitFinished(driver, driver.program()));
    EXPECT_EQ(driver.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(driver.exitCode(), 0);
    QImage shot(file);
    ASSERT_FALSE(shot.isNull());
    // A blank screen would give the same colour at both points.
    EXPECT_NE(shot.pixel(10, 10), shot.pixel(400, 300));
}

}  // namespace
}  // namespace orvel::test

namespace orvel::test {
namespace {

// The program itself, started by the shell extension's verb, writes every
// track of an audio cue image as WAV and ends.
TEST(TrackPanelProgram, ExtractHereOfAnAudioCueWritesWavFilesAndEnds)
{
    QTemporaryDir home;
    // 200 sectors are split by the cue sheet at 00:01:00, which is one second or 75 sectors: track
    // 1 gets 75 and track 2 the other 125.
    const std::vector<char> data = Pattern(200 * 2352, 7);
    QFile bin(home.filePath("x.bin"));
    ASSERT_TRUE(bin.open(QIODevice::WriteOnly));
    bin.write(data.data(), qint64(data.size()));
    // Closing writes out the buffered bytes before the program opens the file.
    bin.close();
    QFile cue(home.filePath("x.cue"));
    ASSERT_TRUE(cue.open(QIODevice::WriteOnly));
    cue.write("FILE \"x.bin\" BINARY\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n TRACK 02 AUDIO\n  INDEX 01 00:01:00\n");
    cue.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display is needed, and the home and configuration folders point into the temporary
    // folder, so the user's own settings play no part.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(ORVEL_BINARY_DIR "/gui/OrvelISO"),
                  {"/shext", "EXTRACT_HERE", cue.fileName(), home.filePath("out")});
    ASSERT_TRUE(orvel::test::WaitFinished(program, program.program()));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const std::vector<char> first = ReadAll(home.filePath("out/Track 1.wav"));
    const std::vector<char> second = ReadAll(home.filePath("out/Track 2.wav"));
    // A missing file reads as empty, so the sizes must hold before the iterators skip the 44
    // header bytes. Track 1 is 44 + 176400 = 176444 bytes, track 2 is 44 + 294000 = 294044.
    ASSERT_EQ(first.size(), 44u + 75 * 2352);
    ASSERT_EQ(second.size(), 44u + 125 * 2352);
    EXPECT_TRUE(std::equal(first.begin() + 44, first.end(), data.begin()));
    // Track 2 must begin exactly where track 1 stopped, 176400 bytes into the image, with no
    // sector lost or repeated at the border.
    EXPECT_TRUE(std::equal(second.begin() + 44, second.end(), data.begin() + 75 * 2352));
}

}  // namespace
}  // namespace orvel::test
