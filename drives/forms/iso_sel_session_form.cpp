/*
 * Lets the user pick a track from a disc's table of contents or tick the export of the entire
 * disc. The caller fills Tracks and LeadOutStart, calls ShowTracks and then exec, and reads
 * SelectedTrack after a result of 1. Rows are added in the order of Tracks, so a row's position is
 * also its index there, and SelectedTrack is such an index, not the track number shown in the
 * first column.
 */
#include "drives/forms/iso_sel_session_form.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "drives/forms/form_parts.h"
#include "gui/common/multi_language.h"

QString TrackSizeText(uint32_t start, uint32_t end)
{
    if (end < start)
        return QString();
    // The count is widened before the multiplication, because a 32-bit product would overflow from
    // 2097152 sectors on. 20000 sectors make 40960000 bytes, and the whole division shows "39M";
    // less than one mebibyte shows "0M".
    const uint64_t bytes = uint64_t{end - start} * 2048;
    return QStringLiteral("%1M").arg(bytes / 1048576);
}

TISOSelSessionForm::TISOSelSessionForm(QWidget* owner, const OrvelMultiLanguage* language) : QDialog(owner)
{
    setObjectName(QStringLiteral("ISOSelSessionForm"));
    setWindowTitle(QStringLiteral("Select Track"));
    TrkListView = new QTreeWidget(this);
    NamedComponent(TrkListView, "TrkListView", QStringLiteral("Tracks of the disc"));
    TrkListView->setRootIsDecorated(false);
    TrkListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    TrkListView->setSelectionMode(QAbstractItemView::SingleSelection);
    TrkListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TrkListView->setHeaderLabels({QStringLiteral("Track No"), QStringLiteral("LBA"), QStringLiteral("Size"),
                                  QStringLiteral("Mode")});
    TrkListView->header()->resizeSection(1, 75);
    TrkListView->header()->resizeSection(2, 100);
    TrkListView->header()->resizeSection(3, 100);
    ExportAllCheckBox = new QCheckBox(QStringLiteral("Exports entire CD"), this);
    NamedComponent(ExportAllCheckBox, "ExportAllCheckBox");
    OkBtn = new QPushButton(QStringLiteral("OK"), this);
    NamedComponent(OkBtn, "OkBtn");
    OkBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    NamedComponent(CancelBtn, "CancelBtn");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ExportAllCheckBox);
    buttons->addStretch(1);
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TrkListView, 1);
    layout->addLayout(buttons);
    resize(400, 260);

    connect(TrkListView, &QTreeWidget::itemSelectionChanged, this, &TISOSelSessionForm::UpdateOk);
    connect(ExportAllCheckBox, &QCheckBox::toggled, this, &TISOSelSessionForm::UpdateOk);
    connect(OkBtn, &QPushButton::clicked, this, &TISOSelSessionForm::OkBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(2); });
    if (language != nullptr)
        language->ApplyToForm(this);
    // No row is selected yet and the box is clear, so OK starts disabled.
    UpdateOk();
}

void TISOSelSessionForm::ShowTracks()
{
    TrkListView->clear();
    const int count = Tracks.GetCount();
    for (int i = 0; i < count; ++i) {
        const _CDC_TOC_DESC& entry = Tracks[i];
        // A track ends where the next one starts, and the last one ends at the lead-out. An entry
        // that starts after its successor gets an empty size cell.
        const uint32_t end = i + 1 < count ? Tracks[i + 1].start : LeadOutStart;
        auto* row = new QTreeWidgetItem(TrkListView);
        row->setText(0, QString::number(entry.track));
        // Shown as a signed number, so a start of 0xFFFFFF6A reads -150.
        row->setText(1, QString::number(static_cast<int32_t>(entry.start)));
        row->setText(2, TrackSizeText(entry.start, end));
        // Bit value 4 of the control field marks a data track.
        row->setText(3, (entry.control & 4) != 0 ? QStringLiteral("Data Mode") : QStringLiteral("Audio Mode"));
    }
    UpdateOk();
}

void TISOSelSessionForm::UpdateOk()
{
    OkBtn->setEnabled(!TrkListView->selectedItems().isEmpty() || ExportAllCheckBox->isChecked());
}

void TISOSelSessionForm::OkBtnClick()
{
    if (!OkBtn->isEnabled())
        return;
    // The check box outranks a selected row: with 3 entries in Tracks, SelectedTrack becomes 2
    // whichever row is marked.
    if (ExportAllCheckBox->isChecked()) {
        SelectedTrack = Tracks.GetCount() - 1;
    } else {
        // With the box clear, OK is enabled only while a row is selected, so the list is not empty
        // here.
        QTreeWidgetItem* row = TrkListView->selectedItems().value(0);
        SelectedTrack = TrkListView->indexOfTopLevelItem(row);
    }
    done(1);
}
