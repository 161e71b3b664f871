// Puts the multi-boot menu editor with three items on the display, then the
// preview of its menu.  Prints EDITOR and PREVIEW once each window is on the
// screen and waits for a line on standard input after each.
#include <QApplication>
#include <QTest>
#include <cstdio>
#include <iostream>
#include <string>

#include "boot/forms/boot_form_context.h"
#include "boot/forms/iso_multi_boot_form.h"
#include "boot/forms/iso_preview_form.h"
#include "gui/mainwindow/qt_prompter.h"
#include "imagetree/iso_control.h"

namespace {

// Nothing is asked while the windows are shown.
class SilentPrompter : public QtPrompter {
public:
    int Message(QWidget*, const QString& text, const QString&, OrvelButtons, OrvelIcon) override
    {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
        return kResultOk;
    }
};

void AddItem(OrvelMultiBootImage& project, uint32_t type, const char* title, uint16_t key, uint8_t drive = 0)
{
    _ORVEL_BOOT_ITEM* item = project.AddItem();
    item->Type = type;
    item->Title = title;
    item->HotKey = key;
    item->BiosDrive = drive;
    if (type == _ORVEL_BOOT_ITEM::kTypeImage) {
        item->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
        item->ImagePath = "/srv/boot/dos622.img";
    }
}

bool ShowAndTell(QWidget& window, const char* word)
{
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    window.repaint();
    QCoreApplication::processEvents();
    std::cout << word << std::endl;
    std::string line;
    return static_cast<bool>(std::getline(std::cin, line));
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    SilentPrompter prompter;
    OrvelISOControl document;
    if (document.NewImage() != 0)
        return 1;
    BootFormContext context;
    context.Prompter = &prompter;
    context.Document = &document;
    TISOMultiBootForm editor(context);
    AddItem(*editor.Project, _ORVEL_BOOT_ITEM::kTypeImage, "MS-DOS 6.22 boot floppy", 0x44);
    AddItem(*editor.Project, _ORVEL_BOOT_ITEM::kTypeBiosDrive, "Boot from the first hard disk", 0x70, 0x80);
    AddItem(*editor.Project, _ORVEL_BOOT_ITEM::kTypeReboot, "Restart the computer", 0x52);
    editor.Project->DefaultItem = editor.Project->Items[1].get();
    editor.RefreshItemList();
    editor.SetModified(true);
    if (!ShowAndTell(editor, "EDITOR"))
        return 1;
    std::string text;
    editor.Project->RenderMenuPreview(text);
    TISOPreviewForm preview(context, &editor);
    preview.SetText(QString::fromStdString(text));
    if (!ShowAndTell(preview, "PREVIEW"))
        return 1;
    return 0;
}
