/*
 * Builds what the audio panel tests share: reproducible sample data, WAV files made from it, and a
 * form with the audio panel whose sound goes into a capture file. SetUp makes the settings, the
 * form and the panel and then points the output at the capture; the small helpers trigger actions
 * and read widgets by object name. The output settings are global to the process, so TearDown
 * clears them for the next test.
 */
#include "tests/gui/trackpanel_audio/audio_panel_fixture.h"

#include <QFile>
#include <QtEndian>

#include "avdiscs/audio_control.h"
#include "platform/audio_sink.h"

namespace orvel::test {

// A linear congruential generator in wrapping 32-bit arithmetic, so the same seed gives the same
// bytes in every run. Bits 16 to 23 are taken because the lowest bits of such a generator repeat
// after very few steps.
std::vector<char> Pattern(size_t bytes, unsigned seed)
{
    std::vector<char> data(bytes);
    uint32_t state = seed * 2654435761u + 1;
    for (char& byte : data) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return data;
}

// The RIFF size leaves out its own first 8 bytes, hence 36 plus the data. For 75 sectors of 2352
// bytes that is 176436, with 176400 in the data chunk. A frame is 2 channels of 2 bytes, so 44100
// Hz gives 176400 bytes a second.
void WriteWav(const QString& path, const std::vector<char>& data, int rate)
{
    QByteArray header(44, '\0');
    auto put32 = [&](int at, uint32_t value) { qToLittleEndian<quint32>(value, header.data() + at); };
    auto put16 = [&](int at, uint16_t value) { qToLittleEndian<quint16>(value, header.data() + at); };
    header.replace(0, 4, "RIFF");
    put32(4, uint32_t(36 + data.size()));
    header.replace(8, 8, "WAVEfmt ");
    put32(16, 16);
    put16(20, 1);
    put16(22, 2);
    put32(24, uint32_t(rate));
    put32(28, uint32_t(rate) * 4);
    put16(32, 4);
    put16(34, 16);
    header.replace(36, 4, "data");
    put32(40, uint32_t(data.size()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(header);
    file.write(data.data(), qint64(data.size()));
}

// A file that cannot be opened gives an empty vector, just like an empty file, so callers should
// check the size.
std::vector<char> ReadAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    return std::vector<char>(bytes.begin(), bytes.end());
}

void AudioPanelTest::SetUp()
{
    settings = std::make_unique<OrvelSettings>(dir.filePath("OrvelISO.ini"));
    form = std::make_unique<TTessarnForm>(prompter, *settings);
    panel = ConnectAudioTrackPanel(*form, prompter);
    // The panel is connected before FormCreate runs, so it is in place when the form sets itself
    // up.
    form->FormCreate();
    capture = dir.filePath("capture.pcm");
    Capture(false);
}

void AudioPanelTest::TearDown()
{
    form.reset();
    orvel::platform::ClearAudioOutputSettings();
}

// Uses the path in `capture` at the time of the call; a test that wants another file changes that
// member first and calls this again.
void AudioPanelTest::Capture(bool realTime)
{
    orvel::platform::AudioOutputSettings output;
    output.kind = orvel::platform::AudioOutputSettings::Kind::Capture;
    output.capture_path = capture.toStdString();
    output.real_time = realTime;
    orvel::platform::SetAudioOutputSettings(output);
}

QString AudioPanelTest::Wav(const char* name, uint32_t sectors, unsigned seed, int rate)
{
    const QString path = dir.filePath(QString::fromUtf8(name));
    WriteWav(path, Pattern(size_t(sectors) * kAudioSectorSize, seed), rate);
    return path;
}

void AudioPanelTest::NewAudio()
{
    form->findChild<QAction*>(QStringLiteral("AudioCDImage1"))->trigger();
    ASSERT_EQ(form->GetViewMode(), 4);
}

QAction* AudioPanelTest::Button(const char* name) const
{
    return form->findChild<QAction*>(QLatin1String(name));
}

QTreeWidget* AudioPanelTest::List() const
{
    return form->findChild<QTreeWidget*>(QStringLiteral("AudioTrackListView"));
}

// Replaces the selection. The order of `rows` does not matter to the list: {3, 0, 2} marks the
// same rows as {0, 2, 3}.
void AudioPanelTest::Select(const std::vector<int>& rows)
{
    List()->clearSelection();
    for (int row : rows)
        List()->topLevelItem(row)->setSelected(true);
}

QString AudioPanelTest::StatusPanel() const
{
    return form->findChild<QLabel*>(QStringLiteral("ISOStatusPanel2"))->text();
}

}  // namespace orvel::test
