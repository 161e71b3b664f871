// What the boot windows need from the program around them: the prompter, the
// language, the open image document, the run's temporary folder and the main
// window's own tree commands and refreshes.  The main window fills one and
// hands it to each boot window it opens; tests fill one of their own.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "boot/multi_boot_apply.h"
#include "gui/common/named_component.h"

class QWidget;
class OrvelISOControl;
class OrvelISONodeObject;
class OrvelISONodeTree;
class OrvelMultiBootImage;
class OrvelMultiLanguage;
class OrvelPrompter;
class OrvelTreeEditGuard;
namespace orvel::platform {
class FloppyDevice;
}

struct BootFormContext {
    OrvelPrompter* Prompter = nullptr;
    const OrvelMultiLanguage* Language = nullptr;
    OrvelISOControl* Document = nullptr;
    // The main window's temporary folder: files the image refers to until it
    // is saved are written there.
    std::string TempFolder;
    // Stops the search windows' walks before the tree changes; may be null.
    OrvelTreeEditGuard* Guard = nullptr;

    // The main window's node removal and folder making, so that its views
    // follow; empty: the tree is changed directly.
    std::function<int(OrvelISONodeObject* node)> RemoveNode;
    std::function<OrvelISONodeTree*(OrvelISONodeTree* parent, const char* name)> AddFolderNode;
    // The boot indicator of the main window (the document's HasBootImage).
    std::function<void(bool bootable)> ShowBootState;
    // The image list and the capacity display after the root folder changed.
    std::function<void()> UpdateCapacity;
    // The main window's image open dialog; empty when cancelled.
    std::function<QString(QWidget* owner)> ChooseImageFile;
    // Opens the floppy drive; empty: the drive at /dev/fd0.
    std::function<int(std::unique_ptr<orvel::platform::FloppyDevice>* device)> OpenFloppy;
};

// A text of the language's message table, English when it has none.
QString BootLanguageText(const BootFormContext& context, const char* key, const char* english);
// A message with an OK button under the caption of language string "2".
void ShowBootError(const BootFormContext& context, QWidget* owner, const QString& text);
// The text of a status code under the caption of language string "2".
void ShowBootStatus(const BootFormContext& context, QWidget* owner, int status);
// The text of a status code under the fixed caption "ERROR".
void ShowBootStatusFixed(const BootFormContext& context, QWidget* owner, int status);

// The apply step of a multi-boot project on the context's document, with the
// wait cursor: every item's boot image into the folder mboot, the menu
// script and the menu program into the root, the loader as the boot image;
// then the main window's indicator and capacity are refreshed.  A failure
// is shown; its status code is returned.
int ApplyBootProject(const BootFormContext& context, QWidget* owner, OrvelMultiBootImage& project);
