// The main window's texts that its code composes at run time (the capacity
// line, the status panels, the caption, the list's folder type) follow a
// language switch: ApplyToForm sets only what the language names, so these
// are composed again from the new one.  Qt's own texts follow through Qt's
// catalogs.
#include <QCoreApplication>
#include <QEvent>
#include <QFileSystemModel>

#include "gui/common/image_pane_models.h"
#include "gui/common/multi_language.h"
#include "gui/mainwindow/qt_translations.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_node_tree.h"

namespace {

// The English defaults of key "1": the words of a new document's caption.
const char* const kNewCaptions[] = {"Orvel Tessarn - New image file", "Orvel Tessarn - New Disk image file"};

}  // namespace

void TTessarnForm::RetranslateComposedTexts()
{
    UpdateCapacity();
    if (CurrentFolder)
        SetPanel(2, StatusText(static_cast<int>(CurrentFolder->Children.size()), CurrentFolder->TotalBytes));
    ISOListViewChange();
    listModel_->SetDirectoryText(Lang("5", "Directory"));
}

TTessarnForm::CaptionParts TTessarnForm::TakeCaptionApart() const
{
    CaptionParts parts;
    parts.Text = windowTitle();
    if (CaptionMarked && parts.Text.endsWith(QLatin1Char('*')))
        parts.Text.chop(1);
    for (const char* english : kNewCaptions)
        if (parts.Text == Lang("1", english))
            parts.NewKey = english;
    return parts;
}

void TTessarnForm::PutCaptionTogether(const CaptionParts& parts)
{
    QString caption = parts.NewKey ? Lang("1", parts.NewKey) : parts.Text;
    if (CaptionMarked)
        caption += QLatin1Char('*');
    SetCaption(caption);
}

void TTessarnForm::UseQtTranslations(int row)
{
    if (!qtTranslations_)
        qtTranslations_ = std::make_unique<OrvelQtTranslations>();
    qtTranslations_->Use(row);
    // Widgets hear of the new catalog by themselves; the explorer pane's
    // models are no widgets: they are told, so that their type names and
    // column headers are made again.
    for (QFileSystemModel* model : findChildren<QFileSystemModel*>()) {
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(model, &change);
        emit model->headerDataChanged(Qt::Horizontal, 0, model->columnCount() - 1);
    }
}

QString TTessarnForm::LanguageCaption(const char* component, const char* english) const
{
    const auto tree = Language.Snapshot();
    const OrvelMultiProperty* form = tree ? tree->Root.FindChild(objectName().toStdString()) : nullptr;
    const OrvelMultiProperty* part =
        form && form->IsSection ? static_cast<const OrvelMultiObj*>(form)->FindChild(component) : nullptr;
    const OrvelMultiProperty* caption =
        part && part->IsSection ? static_cast<const OrvelMultiObj*>(part)->FindChild("Caption") : nullptr;
    const auto* text = caption ? std::get_if<std::string>(&caption->Value) : nullptr;
    return text ? QString::fromStdString(*text) : QString::fromUtf8(english);
}
