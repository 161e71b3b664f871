// The track chooser ("Select Track") shown when an image is made from a
// disc with several tracks: the disc's table of contents as a list, and
// whether to take the whole disc.
#pragma once

#include <QDialog>
#include <cstdint>

#include "core/array.h"
#include "drive_commands/mmc_commands.h"

class QCheckBox;
class QPushButton;
class QTreeWidget;
class OrvelMultiLanguage;

class TISOSelSessionForm : public QDialog {
    Q_OBJECT
public:
    explicit TISOSelSessionForm(QWidget* owner, const OrvelMultiLanguage* language = nullptr);

    // Fills the list from Tracks and LeadOutStart, then applies the OK rule.
    void ShowTracks();
    void reject() override { done(2); }

    _Array<_CDC_TOC_DESC> Tracks{186};
    uint32_t LeadOutStart = 0;
    int32_t SelectedTrack = 0;

    QTreeWidget* TrkListView;
    QCheckBox* ExportAllCheckBox;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

private:
    void UpdateOk();
    void OkBtnClick();
};

// The size cell of a track from start to end in 2048-byte sectors, as whole
// mebibytes ("39M"); empty when end lies before start.
QString TrackSizeText(uint32_t start, uint32_t end);
