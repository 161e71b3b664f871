#include "boot/multi_boot_apply.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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

// A path in the temporary folder for a file the image will refer to.  A
// file of that name from an earlier apply may still be the data of a node
// (a copy made from one of its files), so it is never written over: the
// new file then gets a name of its own.
std::string FreshTempPath(const std::string& tempFolder, const std::string& name)
{
    std::string path = tempFolder + "/" + name;
    struct stat info{};
    if (lstat(path.c_str(), &info) != 0)
        return path;
    std::string unique = path + ".XXXXXX";
    const int descriptor = mkstemp(unique.data());
    if (descriptor < 0)
        return path;
    close(descriptor);
    return unique;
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

// Puts a copy made in the folder in the place of the files named name.
int PlaceCopy(OrvelISONodeTree* folder, OrvelISONodeObject* copy, const char* name, const MultiBootTreeHooks& hooks)
{
    for (;;) {
        OrvelISONodeObject* old = nullptr;
        for (OrvelISONodeObject* child : folder->Children)
            if (child != copy && child->Name == name)
                old = child;
        if (!old)
            break;
        if (int status = RemoveNode(old, hooks)) {
            folder->RemoveChild(copy);
            return status;
        }
    }
    if (copy->Name == name)
        return 0;
    const int status = copy->SetName(name);
    if (status)
        folder->RemoveChild(copy);
    return status;
}

// A node of the open image as the item's boot image.  The copy is made
// before the old file of that name goes, because the source may be that
// very file (an earlier apply's image chosen again).
int CopyNodeInto(OrvelISONodeTree* folder, OrvelISONodeFile* source, const char* name, const MultiBootTreeHooks& hooks)
{
    OrvelISONodeObject* copy = nullptr;
    if (int status = folder->AddCopyOf(source, &copy))
        return status;
    return PlaceCopy(folder, copy, name, hooks);
}

bool FromNode(const _ORVEL_BOOT_ITEM& item)
{
    return item.Type == _ORVEL_BOOT_ITEM::kTypeImage && item.ImageIndex == -1 &&
           item.Source != _ORVEL_BOOT_ITEM::kSourceLocalFile && item.ImageNode;
}

// Copies of every item's source node, made before any file of the folder
// is replaced: one item's source may be the file that an earlier item's
// placement removes.  Each copy waits under a name no item uses.
int StageNodeSources(OrvelISONodeTree* folder, const OrvelMultiBootImage& project,
                     std::vector<OrvelISONodeObject*>& staged)
{
    // The caller hands an empty vector.  resize rather than assign: g++ 12
    // at -O2 wrongly reports a free of a non-heap pointer in the inlined assign.
    staged.resize(project.Items.size(), nullptr);
    for (size_t p = 0; p < project.Items.size(); ++p) {
        if (!FromNode(*project.Items[p]))
            continue;
        if (int status = folder->AddCopyOf(project.Items[p]->ImageNode, &staged[p]))
            return status;
        const std::string waiting = "staged-" + std::to_string(p) + ".tmp";
        if (int status = staged[p]->SetName(waiting.c_str()))
            return status;
    }
    return 0;
}

void DropStaged(OrvelISONodeTree* folder, std::vector<OrvelISONodeObject*>& staged)
{
    for (OrvelISONodeObject*& node : staged)
        if (node) {
            folder->RemoveChild(node);
            node = nullptr;
        }
}

int AddItemImages(OrvelISOControl* control, const OrvelMultiBootImage& project, const std::string& tempFolder,
                  const MultiBootTreeHooks& hooks)
{
    bool anyNode = false;
    for (const auto& item : project.Items) anyNode = anyNode || FromNode(*item);
    OrvelISONodeTree* folder = anyNode ? BootImageFolder(control->RootFolder, hooks) : nullptr;
    std::vector<OrvelISONodeObject*> staged;
    int status = folder ? StageNodeSources(folder, project, staged) : 0;
    for (size_t p = 0; status == 0 && p < project.Items.size(); ++p) {
        if (folder && staged[p]) {
            status = PlaceCopy(folder, staged[p], (std::to_string(p) + ".bin").c_str(), hooks);
            staged[p] = nullptr;  // placed, or dropped by PlaceCopy
        } else {
            status = AddBootItemImage(control, project, p, *project.Items[p], tempFolder, hooks);
        }
    }
    if (folder)
        DropStaged(folder, staged);
    return status;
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
    const std::string path = FreshTempPath(tempFolder, name);
    if (WriteFile(path, image.data(), image.size()) != 0)
        return kImageCannotOpenFile;
    return AddNamedDiskFile(folder, path, name.c_str());
}

int ApplyMultiBootProject(OrvelISOControl* control, const OrvelMultiBootImage& project,
                          const std::string& tempFolder, const MultiBootTreeHooks& hooks, bool* scriptNotCreated)
{
    if (scriptNotCreated)
        *scriptNotCreated = false;
    if (!control || !control->RootFolder)
        return kImageNothingOpen;
    if (int status = AddItemImages(control, project, tempFolder, hooks))
        return status;
    std::string script;
    if (int status = project.GetMenuScript(script, true))
        return status;
    const std::string scriptPath = FreshTempPath(tempFolder, "mboot.mbt");
    if (int status = WriteFile(scriptPath, script.data(), script.size())) {
        if (scriptNotCreated)
            *scriptNotCreated = status == kImageCannotOpenFile;
        return status;
    }
    OrvelISONodeTree* root = control->RootFolder;
    if (int status = PutIntoRoot(root, scriptPath, "mboot.mbt", hooks))
        return status;
    const std::string menuPath = FreshTempPath(tempFolder, "mboot.bin");
    if (!ExtractDriverResource(menuPath.c_str(), nullptr, kResourceMenuProgram))
        return kImageCannotWrite;
    if (int status = PutIntoRoot(root, menuPath, "mboot.bin", hooks))
        return status;
    const std::string loaderPath = FreshTempPath(tempFolder, "loader.bin");
    if (!ExtractDriverResource(loaderPath.c_str(), nullptr, kResourceBootLoader))
        return kImageCannotWrite;
    return control->SetBootImage(loaderPath.c_str(), kNoEmulation, kLoaderSegment, kLoaderSectors);
}
