// The audio track panel of the main window: while an audio CD document is
// on show (view mode 4) it takes the place of the image panes with a track
// list and a tool bar for adding, extracting, deleting, moving, burning and
// previewing tracks.  The panel is made when the view mode becomes 4 and
// removed on every other mode change; it owns the audio document on show
// and the preview player, which live exactly as long as they are needed.
// All the panel knows of the main window is its TrackPanelContext; the main
// window connects it (ConnectAudioTrackPanel).
#pragma once

#include <QIcon>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "avdiscs/forms/track_panel_context.h"
#include "imagefiles/orvel_file.h"

class QAction;
class QToolBar;
class QWidget;
class OrvelPrompter;
class TAudioPreview;
class TOrvelAudioControl;
class TOrvelAudioTrack;

// The track list: a report of five columns that takes drops of files.
class TAudioTrackList : public QTreeWidget {
public:
    explicit TAudioTrackList(QWidget* parent);
    // Local paths of an outside drop, in drop order.
    std::function<void(const QStringList& paths)> FilesDropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

class TAudioTrackPanel : public QObject {
public:
    explicit TAudioTrackPanel(TrackPanelContext context);
    ~TAudioTrackPanel() override;

    void CreateAudioTrackPanel();
    void DestroyAudioTrackPanel();
    void RefreshAudioTrackList();
    void UpdateAudioPlayButtons();

    // The audio document read from an audio cue image, or null.
    TOrvelAudioControl* OpenAudioImage(const std::string& path, ImageFileCallback callback, void* owner);
    // Puts document on show in view mode 4; the one it replaces goes.
    void ShowAudioImage(TOrvelAudioControl* document);
    // 0 when written and reloaded; Cancel (2) or the failing status.
    int SaveAudioImage();
    // The save question of a changed audio document on show: Yes (6) once
    // it is saved or unchanged, No (7), or Cancel (2) when it must stay
    // (also after a save that failed or was cancelled).
    int QuerySaveAudioImage();

    void AudioCDImage1Click();
    void AddAudioFile1Click();
    void Delete4Click();
    void Burnonthefly1Click();
    void AudioPopupMenuPopup();
    void AudioListViewChange();
    void Extract3Click();
    void MoveUpClick();
    void MoveDownClick();
    void AudioPlayBtnClick();
    void AudioStopBtnClick();
    // Stops the preview when the document's track at index is queued.
    void StopIfQueued(int index);
    // Dropped files, and the explorer pane's add button in this view: each
    // path appended in order up to the first refused one.
    void AddDroppedFiles(const QStringList& paths);
    // Extracts every track as WAV into destination, overwriting: -1 when
    // there is no panel, document or track, else the status.
    int ExtractAllTracks(const QString& destination);

    bool PanelPresent() const { return AudioTrackGroup != nullptr; }

    TOrvelAudioControl* AudioControl = nullptr;
    QWidget* AudioTrackGroup = nullptr;
    TAudioTrackList* AudioTrackListView = nullptr;
    QToolBar* AudioToolBar = nullptr;
    QAction* AudioDeleteButton = nullptr;
    QAction* AudioBurnButton = nullptr;
    QAction* AudioExtractButton = nullptr;
    QAction* AudioMoveUpButton = nullptr;
    QAction* AudioMoveDownButton = nullptr;
    QAction* AudioStopButton = nullptr;
    QAction* AudioPlayButton = nullptr;
    std::unique_ptr<TAudioPreview> Preview;

private:
    bool Ready() const { return AudioTrackGroup != nullptr && AudioControl != nullptr; }
    void BuildToolBar();
    QIcon Picture(int index) const;
    QAction* AddButton(const char* name, const char* hint, const QIcon& icon, bool enabled,
                       void (TAudioTrackPanel::*click)());
    std::vector<int> SelectedRows() const;
    void AddM3UList(const QString& listPath);
    void AddFiles(const QStringList& paths);
    void MoveTracks(bool up);
    void Refuse(const QString& format, const QString& path);
    void ShowStatus(int status);
    int RunExtraction(const std::vector<TOrvelAudioTrack*>& tracks, const std::string& folder, bool overwrite,
                      bool mp3);

    TrackPanelContext context_;
    QWidget* window_;
    OrvelPrompter& prompter_;
};

// The texts of the list's time columns: "%02d:%02d.%02d" of a sector count
// as minutes (held in 8 bits), seconds and frames; the size column "%dMB".
QString FormatAudioTime(uint32_t sectors);
QString FormatAudioSize(uint32_t sectors);
