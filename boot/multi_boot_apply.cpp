#include "boot/multi_boot_apply.h"

#include <cstring>
#include <vector>

#include "boot/driver_resource.h"
#include "boot/multi_boot_image.h"
#include "core/status_codes.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace {

constexpr int32_t kNoEmulation = 0;
constexpr int32_t kLoaderSegment = 0x7C0;
constexpr int32_t kLoaderSectors = 4;

int RemoveNode(OrvelISONodeObject* node, const MultiBootTreeHooks& hooks)
{
    if (hooks.RemoveNode)
        return hooks.RemoveNode(node);
    OrvelISONodeTree* parent = node->GetParent();
    return parent ? parent->RemoveChild(node) : kImageFailed;
}

// The folder "mboot" of the root; the root itself when a file holds that
// name or the folder cannot be made.
OrvelISONodeTree* BootImageFolder(OrvelISONodeTree* root, const MultiBootTreeHooks& hooks)
{
    OrvelISONodeObject* existing = root->FindChild("mboot");
    if (existing)
        return existing->IsFolder() ? static_cast<OrvelISONodeTree*>(existing) : root;
    OrvelISONodeTree* folder = nullptr;
    if (hooks.AddFolderNode) {
        folder = hooks.AddFolderNode(root, "mboot");
    } else {
        OrvelISONodeObject* made = nullptr;
        if (root->NewFolder(&made, "mboot") == 0)
            folder = static_cast<OrvelISONodeTree*>(made);
    }
    return folder ? folder : root;
}

int WriteFile(const std::string& path, const void* data, size_t size)
{
    OrvelRAWFile* file = RawFileOpen(path.c_str(), "wb");
    if (!file)
        return kImageCannotOpenFile;
    const bool written = RawFileWrite(data, 1, size, file) == size;
    RawFileClose(file);
    return written ? 0 : kImageCannotWrite;
}

// Adds a disk file to a folder under the given name.
int AddNamedDiskFile(OrvelISONodeTree* folder, const std::string& path, const char* name)
{
    OrvelISONodeObject* node = nullptr;
    if (int status = folder->AddDiskItem(path.c_str(), &node))
        return status;
    if (node->Name == name)
        return 0;
    if (int status = node->SetName(name)) {
        folder->RemoveChild(node);
        return status;
    }
    return 0;
}

// Replaces the root's child of that name with the disk file.
int PutIntoRoot(OrvelISONodeTree* root, const std::string& path, const char* name, const MultiBootTreeHooks& hooks)
{
    if (OrvelISONodeObject* old = root->FindChild(name))
        if (int status = RemoveNode(old, hooks))
            return status;
    return AddNamedDiskFile(root, path, name);
}

// A node of the open image as the item's boot image.  The copy is made
// before the old file of that name goes, because the source may be that
// very file (an earlier apply's image chosen again).
int CopyNodeInto(OrvelISONodeTree* folder, OrvelISONodeFile* source, const char* name, const MultiBootTreeHooks& hooks)
{
    OrvelISONodeObject* copy = nullptr;
    if (int status = folder->AddCopyOf(source, &copy))
        return status;
    for (OrvelISONodeObject* old = folder->FindChild(name); old && old != copy; old = folder->FindChild(name))
        if (int status = RemoveNode(old, hooks)) {
            folder->RemoveChild(copy);
            return status;
        }
    return copy->Name == name ? 0 : copy->SetName(name);
}

}  // namespace

int AddBootItemImage(OrvelISOControl* control, const OrvelMultiBootImage& project, size_t position,
                     const _ORVEL_BOOT_ITEM& item, const std::string& tempFolder, const MultiBootTreeHooks& hooks)
{
    if (item.Type != _ORVEL_BOOT_ITEM::kTypeImage)
        return 0;
    if (!control || !control->RootFolder)
        return kImageNothingOpen;
    OrvelISONodeTree* folder = BootImageFolder(control->RootFolder, hooks);
    const std::string name = std::to_string(position) + ".bin";
    if (item.ImageIndex == -1 && item.Source != _ORVEL_BOOT_ITEM::kSourceLocalFile) {
        if (!item.ImageNode)
            return kImageCannotOpenFile;
        return CopyNodeInto(folder, item.ImageNode, name.c_str(), hooks);
    }
    if (OrvelISONodeObject* old = folder->FindChild(name.c_str()))
        if (int status = RemoveNode(old, hooks))
            return status;
    if (item.ImageIndex == -1)
        return AddNamedDiskFile(folder, item.ImagePath, name.c_str());
    std::vector<uint8_t> image;
    if (int status = project.ReadBootImage(item.ImageIndex, image))
        return status;
    const std::string path = tempFolder + "/" + name;
    if (WriteFile(path, image.data(), image.size()) != 0)
        return kImageCannotOpenFile;
    return AddNamedDiskFile(folder, path, name.c_str());
}

int ApplyMultiBootProject(OrvelISOControl* control, const OrvelMultiBootImage& project,
                          const std::string& tempFolder, const MultiBootTreeHooks& hooks)
{
    if (!control || !control->RootFolder)
        return kImageNothingOpen;
    for (size_t position = 0; position < project.Items.size(); ++position)
        if (int status = AddBootItemImage(control, project, position, *project.Items[position], tempFolder, hooks))
            return status;
    std::string script;
    if (int status = project.GetMenuScript(script, true))
        return status;
    const std::string scriptPath = tempFolder + "/mboot.mbt";
    if (int status = WriteFile(scriptPath, script.data(), script.size()))
        return status;
    OrvelISONodeTree* root = control->RootFolder;
    if (int status = PutIntoRoot(root, scriptPath, "mboot.mbt", hooks))
        return status;
    const std::string menuPath = tempFolder + "/mboot.bin";
    if (!ExtractDriverResource(menuPath.c_str(), nullptr, kResourceMenuProgram))
        return kImageCannotWrite;
    if (int status = PutIntoRoot(root, menuPath, "mboot.bin", hooks))
        return status;
    const std::string loaderPath = tempFolder + "/loader.bin";
    if (!ExtractDriverResource(loaderPath.c_str(), nullptr, kResourceBootLoader))
        return kImageCannotWrite;
    return control->SetBootImage(loaderPath.c_str(), kNoEmulation, kLoaderSegment, kLoaderSectors);
}
