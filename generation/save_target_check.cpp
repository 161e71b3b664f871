#include "generation/save_target_check.h"

#include <optional>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_object.h"
#include "imagetree/iso_node_tree.h"
#include "platform/file.h"

namespace {

using orvel::platform::FileStatus;
using orvel::platform::StatPath;

bool IsTarget(const FileStatus& target, const std::string& path)
{
    if (path.empty())
        return false;
    const std::optional<FileStatus> status = StatPath(path);
    return status && status->device == target.device && status->inode == target.inode;
}

// Whether a file of the tree takes its data from the target.  Folders are
// walked with a stack of their own, so a deep tree needs no deep recursion.
bool TreeReadsTarget(const OrvelISONodeObject* root, const FileStatus& target)
{
    std::vector<const OrvelISONodeObject*> pending{root};
    while (!pending.empty()) {
        const OrvelISONodeObject* node = pending.back();
        pending.pop_back();
        if (!node)
            continue;
        if (node->IsFolder()) {
            if (const auto* folder = dynamic_cast<const OrvelISONodeTree*>(node))
                pending.insert(pending.end(), folder->Children.begin(), folder->Children.end());
            continue;
        }
        const bool fromDisk = (node->Flags & kNodeOutsideImage) && !(node->Flags & kNodeCallbackData);
        if (fromDisk && IsTarget(target, node->Extras().SourcePath))
            return true;
    }
    return false;
}

}  // namespace

int CheckSaveTarget(const OrvelISOControl* document, const std::string& target)
{
    const std::optional<FileStatus> status = StatPath(target);
    if (!status)
        return 0;
    if (IsTarget(*status, document->SourcePath) || IsTarget(*status, document->BootImagePath))
        return kImageTargetIsSource;
    return TreeReadsTarget(document->RootFolder, *status) ? kImageTargetIsSource : 0;
}
