// Putting a multi-boot project into an open image: every item's boot image
// into the folder "mboot", the menu script and the menu program into the
// root, and the loader as the image's no-emulation boot image.
#pragma once

#include <functional>
#include <string>

class OrvelISOControl;
class OrvelISONodeObject;
class OrvelISONodeTree;
class OrvelMultiBootImage;
struct _ORVEL_BOOT_ITEM;

// The main window removes nodes and makes folders itself so that its views
// follow; without a hook the tree is changed directly.
struct MultiBootTreeHooks {
    std::function<int(OrvelISONodeObject* node)> RemoveNode;
    // The new folder, or null when it cannot be made.
    std::function<OrvelISONodeTree*(OrvelISONodeTree* parent, const char* name)> AddFolderNode;
};

// Puts the boot image of the item at position (zero-based) into the image
// as "mboot/<position>.bin".  Status code of the first failing step.
int AddBootItemImage(OrvelISOControl* control, const OrvelMultiBootImage& project, size_t position,
                     const _ORVEL_BOOT_ITEM& item, const std::string& tempFolder, const MultiBootTreeHooks& hooks);

// The whole apply step on a loaded project; stops at the first failure
// and returns its status code.  Files it puts into the image are written to
// tempFolder, which must outlive the image's save.  scriptNotCreated, when
// given, is set when the failure was that the menu script's file could not
// be created (the windows have their own words for that one).
int ApplyMultiBootProject(OrvelISOControl* control, const OrvelMultiBootImage& project,
                          const std::string& tempFolder, const MultiBootTreeHooks& hooks,
                          bool* scriptNotCreated = nullptr);
