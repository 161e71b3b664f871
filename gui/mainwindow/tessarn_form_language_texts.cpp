// The main window's texts that its code composes at run time (the capacity
// line, the status panels) follow a language switch: ApplyToForm sets only
// what the language names, so these are composed again from the new one.
#include "gui/mainwindow/tessarn_form.h"

#include "gui/dialogs/multi_language.h"
#include "imagetree/iso_node_tree.h"

void TTessarnForm::RetranslateComposedTexts()
{
    UpdateCapacity();
    if (CurrentFolder)
        SetPanel(2, StatusText(static_cast<int>(CurrentFolder->Children.size()), CurrentFolder->TotalBytes));
    ISOListViewChange();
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
