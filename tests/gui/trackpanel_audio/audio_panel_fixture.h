// A main window with only the audio track panel connected, its own settings
// file, a scripted prompter that also answers save and folder choices, and
// WAV files written byte by byte so every sample is known.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "avdiscs/forms/audio_track_panel.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/tessarn_form.h"
#include "gui/mainwindow/track_panel_connection.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/gui/waits.h"

namespace orvel::test {

class AudioScriptedPrompter : public ScriptedPrompter {
public:
    std::deque<QString> SavePaths;
    std::deque<QString> Folders;
    QString SaveFile(QWidget*, const OrvelFileDialogSettings& dialog) override
    {
        if (SavePaths.empty()) {
            ADD_FAILURE() << "unscripted save choice: " << dialog.objectName().toStdString();
            return {};
        }
        QString path = SavePaths.front();
        SavePaths.pop_front();
        return path;
    }
    QString Folder(QWidget*, const QString& title) override
    {
        if (Folders.empty()) {
            ADD_FAILURE() << "unscripted folder choice: " << title.toStdString();
            return {};
        }
        QString path = Folders.front();
        Folders.pop_front();
        return path;
    }
};

// Sample bytes that differ from track to track and from sector to sector.
std::vector<char> Pattern(size_t bytes, unsigned seed);
// A WAV of 16-bit stereo PCM at rate holding data.
void WriteWav(const QString& path, const std::vector<char>& data, int rate = 44100);
std::vector<char> ReadAll(const QString& path);

class AudioPanelTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A WAV of sectors sectors of CD audio in the test's folder.
    QString Wav(const char* name, uint32_t sectors, unsigned seed, int rate = 44100);
    // File > New > Audio CD Image.
    void NewAudio();
    QAction* Button(const char* name) const;
    QTreeWidget* List() const;
    int Rows() const { return List() ? List()->topLevelItemCount() : -1; }
    QString Cell(int row, int column) const { return List()->topLevelItem(row)->text(column); }
    void Select(const std::vector<int>& rows);
    QString StatusPanel() const;
    // Spins the event loop until ready() holds, up to the tests' wait
    // deadline; a miss fails the test, naming what was waited for.
    template <class Ready>
    bool WaitFor(Ready ready, const QString& what)
    {
        return WaitUntil([&] { return bool(ready()); }, what);
    }
    // The preview sends its sound into capture, as fast as it comes or at a
    // device's pace.
    void Capture(bool realTime);

    QTemporaryDir dir;
    AudioScriptedPrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
    TAudioTrackPanel* panel = nullptr;
    QString capture;
};

}  // namespace orvel::test
