#include "boot/forms/boot_form_context.h"

#include <QApplication>
#include <QCursor>
#include <set>

#include "boot/multi_boot_image.h"
#include "gui/common/multi_language.h"
#include "gui/common/prompter.h"
#include "gui/common/translated_error_text.h"
#include "gui/common/tree_edit_guard.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

QString BootLanguageText(const BootFormContext& context, const char* key, const char* english)
{
    if (!context.Language)
        return QString::fromUtf8(english);
    return QString::fromStdString(context.Language->GetString(key, english));
}

void ShowBootError(const BootFormContext& context, QWidget* owner, const QString& text)
{
    context.Prompter->Message(owner, text, BootLanguageText(context, "2", "ERROR"), OrvelButtons::Ok,
                              OrvelIcon::Error);
}

namespace {

QString StatusText(const BootFormContext& context, int status)
{
    if (context.Language)
        return QString::fromStdString(GetTranslatedErrorText(*context.Language, status));
    return QString::fromStdString(GetTranslatedErrorText(status));
}

bool IsAtOrBelow(const OrvelISONodeObject* node, const OrvelISONodeObject* top)
{
    for (; node; node = node->GetParent())
        if (node == top)
            return true;
    return false;
}

// The node that stands for item position p after a successful apply: the
// file "p.bin" of the folder mboot (or of the root when mboot is a file).
OrvelISONodeFile* PlacedImage(OrvelISONodeTree* root, size_t position)
{
    OrvelISONodeObject* folder = root->FindChild("mboot");
    OrvelISONodeTree* place = folder && folder->IsFolder() ? static_cast<OrvelISONodeTree*>(folder) : root;
    OrvelISONodeObject* placed = place->FindChild((std::to_string(position) + ".bin").c_str());
    return placed && placed->IsFile() ? static_cast<OrvelISONodeFile*>(placed) : nullptr;
}

class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

void ShowBootStatus(const BootFormContext& context, QWidget* owner, int status)
{
    ShowBootError(context, owner, StatusText(context, status));
}

void ShowBootStatusFixed(const BootFormContext& context, QWidget* owner, int status)
{
    context.Prompter->Message(owner, StatusText(context, status), QStringLiteral("ERROR"), OrvelButtons::Ok,
                              OrvelIcon::Error);
}

int ApplyBootProject(const BootFormContext& context, QWidget* owner, OrvelMultiBootImage& project)
{
    int status = 0;
    bool scriptNotCreated = false;
    {
        WaitCursor wait;
        if (context.Guard)
            context.Guard->BeforeTreeEdit();
        // An item may take its boot image from a node that the apply step
        // replaces (a file of an earlier apply chosen again): such items are
        // noted before the node goes, and afterwards point at the copy that
        // took its place, never at the freed node.
        std::set<size_t> lostSources;
        MultiBootTreeHooks hooks;
        hooks.AddFolderNode = context.AddFolderNode;
        hooks.RemoveNode = [&](OrvelISONodeObject* node) {
            // An item already noted points at a node that is gone: it is
            // never looked at again.
            for (size_t p = 0; p < project.Items.size(); ++p)
                if (!lostSources.count(p) && IsAtOrBelow(project.Items[p]->ImageNode, node))
                    lostSources.insert(p);
            if (context.RemoveNode)
                return context.RemoveNode(node);
            if (context.Guard)
                context.Guard->ForgetNode(node);
            OrvelISONodeTree* parent = node->GetParent();
            return parent ? parent->RemoveChild(node) : kImageFailed;
        };
        status = ApplyMultiBootProject(context.Document, project, context.TempFolder, hooks, &scriptNotCreated);
        for (size_t p : lostSources)
            project.Items[p]->ImageNode =
                status == 0 && context.Document ? PlacedImage(context.Document->RootFolder, p) : nullptr;
        // Items placed before a failure stay in the image: the views follow
        // them either way.
        if (context.Document && context.ShowBootState)
            context.ShowBootState(context.Document->HasBootImage());
        if (context.UpdateCapacity)
            context.UpdateCapacity();
    }
    if (scriptNotCreated)
        context.Prompter->Message(owner, QStringLiteral("Can't create file!"), QStringLiteral("ERROR"),
                                  OrvelButtons::Ok, OrvelIcon::Error);
    else if (status)
        ShowBootStatus(context, owner, status);
    return status;
}
