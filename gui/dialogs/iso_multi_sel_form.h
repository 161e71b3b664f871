// The multi-session chooser: shows the sessions and tracks of a multi-track
// image and lets the user pick a session; it also saves an audio track as a
// WAV file, on a worker, while the dialog stays responsive.
#pragma once

#include <QDialog>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class OrvelCUEFile;
class OrvelFile;
class OrvelFileDialogSettings;
class OrvelPrompter;

class TISOMultiSelForm : public QDialog {
    Q_OBJECT

public:
    // image stays owned by the caller for the dialog's lifetime; only an
    // image of the cue-based classes fills the tree.
    TISOMultiSelForm(QWidget* owner, OrvelFile* image, OrvelPrompter& prompter);
    ~TISOMultiSelForm() override;

    void OkBtnClick();
    void ExtractBtnClick();
    void reject() override;
    bool Extracting() const { return worker_.joinable(); }

    OrvelCUEFile* ImageFile = nullptr;
    int SelectedSession = 1;
    // The path the image was opened from (the reader's own, unless set),
    // checked besides its data files so that no track is written over the
    // image.
    std::string ImagePath;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildComponents();
    void FormCreate();
    void SelectionRule();
    void ExtractFinished(int status);
    // Track index of a track node, or -1.
    int TrackOf(const QTreeWidgetItem* item) const;

    OrvelPrompter& prompter_;
    QTreeWidget* SessionTreeView = nullptr;
    QProgressBar* ExtractProgressBar = nullptr;
    QPushButton* ExtractBtn = nullptr;
    QPushButton* OkBtn = nullptr;
    QPushButton* CancelBtn = nullptr;
    OrvelFileDialogSettings* AudioSaveDialog = nullptr;
    std::thread worker_;
    std::atomic<bool> cancel_{false};
};
