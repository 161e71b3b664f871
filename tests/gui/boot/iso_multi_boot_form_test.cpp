// The multi-boot menu editor: item commands through the wizard, the default
// item and the modified mark, help and wait settings, New, Open, Save and
// Save As of project files, the preview, and Apply on the open image.
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTreeWidget>

#include "boot/forms/boot_hot_key_edit.h"
#include "boot/forms/iso_boot_wizard_form.h"
#include "boot/forms/iso_multi_boot_form.h"
#include "boot/forms/iso_preview_form.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/boot/boot_form_fixture.h"

namespace {

namespace fs = std::filesystem;

// sendEvent delivers the press at once and straight to the widget, so the widget needs neither the
// focus nor a visible window to receive it.
void PressKey(QWidget* widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

// Each test works on an editor of its own. File dialogs are answered from Prompter.FileAnswers,
// and the messages the editor shows gather in Prompter.Messages, so an empty list means that no
// message came up.
class TISOMultiBootFormTest : public BootFormTest {
protected:
    // Adds an item through the wizard: a reboot, a floppy or a local file.
    void AddThroughWizard(TISOMultiBootForm& editor, QRadioButton* TISOBootWizardForm::*type, const std::string& title,
                          int key, const std::string& file = std::string())
    {
        // The handler has to be in place before the click at the end, because that click opens the
        // modal wizard and comes back only when the wizard is closed.
        WhenModal<TISOBootWizardForm>([=](TISOBootWizardForm* wizard) {
            (wizard->*type)->click();
            wizard->NextBtn->click();
            // A local file takes one more page than the other types: the first Next leads to the
            // choice of source, and the second to the description. A reboot or a floppy reaches
            // the description with a single Next.
            if (!file.empty()) {
                wizard->FromCompRadioBtn->click();
                wizard->FromCompEdit->setText(QString::fromStdString(file));
                wizard->NextBtn->click();
            }
            wizard->BootDescEdit->setText(QString::fromStdString(title));
            // The hot key field takes a key press, not text: Qt::Key_F5 ends up as "f5" in the
            // list.
            PressKey(wizard->BootHotKey, key);
            wizard->FinishBtn->click();
        });
        editor.AddBitBtn->click();
    }
    static std::vector<std::string> Row(const TISOMultiBootForm& editor, int row)
    {
        // An index outside the list gives a null item, and the empty row returned for it then
        // fails a comparison of whole rows.
        QTreeWidgetItem* line = editor.BootListView->topLevelItem(row);
        if (!line)
            return {};
        // The first column carries a two-character mark before the title, "* " for the default
        // item and two blanks for the others. The hot key and the description of what is booted
        // follow.
        return {line->text(0).toStdString(), line->text(1).toStdString(), line->text(2).toStdString()};
    }
    static void Select(TISOMultiBootForm& editor, int row)
    {
        // The item commands work on the current row, so a test selects the row before it clicks
        // one of them.
        editor.BootListView->setCurrentItem(editor.BootListView->topLevelItem(row));
    }
    static std::string Script(const OrvelMultiBootImage& project)
    {
        std::string script;
        // EXPECT is needed here, as an ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(project.GetMenuScript(script, true), 0);
        return script;
    }
    // A project file with a boot image of image's bytes and a reboot item.
    std::string ProjectFile(const std::string& name, const std::string& image)
    {
        OrvelMultiBootImage project;
        project.SetDefaultHeader();
        _ORVEL_BOOT_ITEM* item = project.AddItem();
        item->Title = "Stored";
        item->HotKey = 'S';
        item->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
        item->ImagePath = Write("stored.img", image);
        // This must come before the next AddItem, because the same variable is then used for the
        // second item.
        project.DefaultItem = item;
        item = project.AddItem();
        item->Type = _ORVEL_BOOT_ITEM::kTypeReboot;
        item->Title = "Again";
        item->HotKey = 0xBA;  // no key name: the menu takes "a"
        const std::string path = Path(name).string();
        EXPECT_EQ(project.SaveToFile(path.c_str()), 0);
        return path;
    }
    static std::string Image(const std::string& project, int index)
    {
        // Reading through a fresh object checks what is on the disk and not what the editor holds
        // in memory. The index counts stored images, not items, so an item without an image does
        // not use up a number.
        OrvelMultiBootImage loaded;
        EXPECT_EQ(loaded.LoadFromFile(project.c_str()), 0);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(loaded.ReadBootImage(index, bytes), 0);
        return std::string(bytes.begin(), bytes.end());
    }
};

// The steps share one editor and build on each other, so a row number refers to the list as the
// steps before have left it.
TEST_F(TISOMultiBootFormTest, ItemCommandsDefaultAndTheModifiedMark)
{
    TISOMultiBootForm editor(Context);
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Multi-Boot Image Editor - new image file"));
    EXPECT_EQ(editor.InfoMemo->toPlainText().split('\n').size(), 3) << "the default title block";
    EXPECT_FALSE(editor.DeleteBtn->isEnabled());
    const std::string file = Write("linux.img", std::string(2048, 'l'));
    AddThroughWizard(editor, &TISOBootWizardForm::RebootRadioBtn, "Restart", Qt::Key_R);
    AddThroughWizard(editor, &TISOBootWizardForm::BFRadioBtn, "Floppy", Qt::Key_F);
    AddThroughWizard(editor, &TISOBootWizardForm::BBRadioBtn, "Linux", Qt::Key_F5, file);
    // The later steps reach into rows by number, so the test ends here if an item is missing.
    ASSERT_EQ(editor.Project->Items.size(), 3u);
    EXPECT_EQ(Row(editor, 0), (std::vector<std::string>{"  Restart", "r", "Reboot"}));
    EXPECT_EQ(Row(editor, 1), (std::vector<std::string>{"  Floppy", "f", "Boot from A: floppy driver"}));
    EXPECT_EQ(Row(editor, 2), (std::vector<std::string>{"  Linux", "f5", "Boot from " + file}));
    EXPECT_EQ(editor.windowTitle(), QStringLiteral("Multi-Boot Image Editor - new image file*"));

    // Delete was off while nothing was selected; a current row turns it on.
    Select(editor, 1);
    EXPECT_TRUE(editor.DeleteBtn->isEnabled());
    editor.DefaultBtn->click();
    EXPECT_EQ(Row(editor, 1)[0], "* Floppy");
    // The default reaches the script as the key the wait ends on, which is Floppy's "f" here.
    EXPECT_NE(Script(*editor.Project).find("getkey 20 f\r\n"), std::string::npos);

    // Edit: the wizard shows the item and its changes come back.
    Select(editor, 2);
    WhenModal<TISOBootWizardForm>([](TISOBootWizardForm* wizard) {
        EXPECT_TRUE(wizard->FromCompRadioBtn->isChecked());
        // The source pages are passed without a change and only the description is typed anew, so
        // the hot key "f5" must come back as it went in.
        wizard->NextBtn->click();
        wizard->NextBtn->click();
        wizard->BootDescEdit->setText("Linux 2");
        wizard->FinishBtn->click();
    });
    editor.ModifyBtn->click();
    EXPECT_EQ(Row(editor, 2)[0], "  Linux 2");
    EXPECT_EQ(Row(editor, 2)[1], "f5");

    // Moving past either end changes nothing, not even the mark.
    editor.SetModified(false);
    // Adding and editing had set the mark. It is cleared just before this, as otherwise the check
    // after the two moves could not tell whether they set it again.
    Select(editor, 0);
    editor.MoveUpBtn->click();
    Select(editor, 2);
    editor.MoveDownBtn->click();
    EXPECT_FALSE(editor.Modified);
    EXPECT_EQ(Row(editor, 0)[0], "  Restart");
    Select(editor, 0);
    // Restart goes from row 0 to row 1 and Floppy comes up to row 0, with its default mark.
    editor.MoveDownBtn->click();
    EXPECT_TRUE(editor.Modified);
    EXPECT_EQ(Row(editor, 0)[0], "* Floppy") << "the default moves with its item";
    EXPECT_EQ(Row(editor, 1)[0], "  Restart");
    EXPECT_EQ(editor.BootListView->currentItem(), editor.BootListView->topLevelItem(1)) << "the moved row stays selected";

    // Deleting the default leaves none: the wait ends on "esc".
    Select(editor, 0);
    // Row 0 is Floppy since the move, so the default item itself goes. DefaultItem must become
    // null with it, or it would refer to an item that is no longer in the list.
    editor.DeleteBtn->click();
    EXPECT_EQ(editor.Project->DefaultItem, nullptr);
    EXPECT_EQ(editor.Project->Items.size(), 2u);
    EXPECT_NE(Script(*editor.Project).find("getkey 20 esc\r\n"), std::string::npos);

    // The project is still marked as modified at this point, yet New empties the list and clears
    // the mark without showing a message.
    editor.NewBtn->click();
    EXPECT_EQ(editor.BootListView->topLevelItemCount(), 0);
    EXPECT_FALSE(editor.Modified);
    EXPECT_TRUE(Prompter.Messages.empty());
}

TEST_F(TISOMultiBootFormTest, HelpAndWaitSettingsAreTakenOnlyWhenOn)
{
    TISOMultiBootForm editor(Context);
    EXPECT_FALSE(editor.HelpMemo->isEnabled());
    EXPECT_TRUE(editor.TimeoutSpinEdit->isEnabled());
    editor.HelpCheckBox->click();
    EXPECT_TRUE(editor.HelpMemo->isEnabled());
    // Each line of the memo becomes one entry of HelpLines, so this text gives two.
    editor.HelpMemo->setPlainText("Press a key\nto boot");
    editor.InfoMemo->setPlainText("My menu");
    editor.TimeoutSpinEdit->setValue(5);
    EXPECT_FALSE(editor.Modified) << "memos and settings do not mark the project";
    // The memos and settings reach the project only when they are collected; the script is made
    // from the project, so it has to be asked for after this.
    editor.CollectProject();
    EXPECT_EQ(editor.Project->HelpLines, (std::vector<std::string>{"Press a key", "to boot"}));
    EXPECT_EQ(editor.Project->HeaderLines, std::vector<std::string>{"My menu"});
    EXPECT_EQ(editor.Project->Timeout, 5);
    // Collected help lines add an F1 jump to the script.
    EXPECT_NE(Script(*editor.Project).find("onkey f1 goto label_0\r\n"), std::string::npos);

    editor.WaitForCheckBox->click();
    EXPECT_FALSE(editor.TimeoutSpinEdit->isEnabled());
    // setValue works on a disabled spin box too, so the box now holds 9 while waiting is off.
    // Collecting must pass over it and leave the 5 from before.
    editor.TimeoutSpinEdit->setValue(9);
    // The second click turns help off again. The text in the memo is not touched, but the project
    // must end up with no help lines.
    editor.HelpCheckBox->click();
    editor.CollectProject();
    EXPECT_FALSE(editor.Project->WaitFor);
    EXPECT_EQ(editor.Project->Timeout, 5) << "the former timeout stays";
    EXPECT_TRUE(editor.Project->HelpLines.empty());
    // Without waiting, getkey stands alone, with neither a timeout nor a default key.
    EXPECT_NE(Script(*editor.Project).find(":mainkey\r\ngetkey\r\n"), std::string::npos);
}

TEST_F(TISOMultiBootFormTest, OpenSaveAndSaveAsKeepTheListAndEveryImage)
{
    const std::string project = ProjectFile("menu.mbi", std::string(4096, 'S'));
    TISOMultiBootForm editor(Context);
    // A file cut short is refused and the editor keeps what it had.
    AddThroughWizard(editor, &TISOBootWizardForm::RebootRadioBtn, "Restart", Qt::Key_R);
    // The address is kept to show that a failed Open leaves the same project object in place and
    // does not put an equal or empty one there.
    OrvelMultiBootImage* before = editor.Project.get();
    const std::vector<uint8_t> whole = orvel::test::ReadWholeFile(project);
    // Only the first 200 bytes are written, so the project breaks off early.
    const std::string cut = Write("cut.mbi", std::string(whole.begin(), whole.begin() + 200));
    Prompter.FileAnswers = {QString::fromStdString(cut)};
    editor.OpenBtn->click();
    ASSERT_EQ(Prompter.Messages.size(), 1u);
    EXPECT_EQ(Prompter.Messages[0].Caption, QStringLiteral("ERROR"));
    EXPECT_EQ(editor.Project.get(), before);
    EXPECT_EQ(editor.BootListView->topLevelItemCount(), 1);
    EXPECT_EQ(Row(editor, 0)[0], "  Restart");
    EXPECT_TRUE(editor.Modified);

    Prompter.FileAnswers = {QString::fromStdString(project)};
    // This Open replaces a project that is still marked; the title then shows the path without the
    // star.
    editor.OpenBtn->click();
    EXPECT_EQ(editor.windowTitle().toStdString(), "Multi-Boot Image Editor - " + project);
    // The local path given when the project was made is gone from the row: after loading, the
    // image comes from the project file.
    EXPECT_EQ(Row(editor, 0), (std::vector<std::string>{"* Stored", "s", "Boot from image file"}));
    EXPECT_EQ(Row(editor, 1), (std::vector<std::string>{"  Again", "a", "Reboot"})) << "no key name shows a";

    // Save over the project's own file: the stored image and a new one.
    _ORVEL_BOOT_ITEM* added = editor.Project->AddItem();
    added->Title = "Added";
    added->HotKey = 'N';
    added->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
    added->ImagePath = Write("added.img", std::string(3000, 'N'));
    // The item was added to the project directly and not by a command, so the list and the mark
    // must be brought up to date by hand.
    editor.RefreshItemList();
    editor.SetModified(true);
    // Stored was loaded from the very file that is now replaced, so its image has to be carried
    // over into the new one. The S bytes come back as image 0 and the N bytes as image 1.
    editor.SaveBtn->click();
    EXPECT_FALSE(editor.Modified);
    EXPECT_EQ(Image(project, 0), std::string(4096, 'S'));
    EXPECT_EQ(Image(project, 1), std::string(3000, 'N'));
    // The third item has image index 1, not 2, because the reboot item before it stores no image.
    EXPECT_EQ(editor.Project->Items[2]->ImageIndex, 1) << "the items refer to the new file";
    // The point at the end of "menu.mbi." matches names that go on after the project's own, such
    // as a working copy beside it, but not the project file itself.
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().string().find("menu.mbi."), std::string::npos) << entry.path() << " left behind";

    // Save As to another name of the same file is a Save.
    fs::create_symlink(project, dir / "link.mbi");
    Prompter.FileAnswers = {QString::fromStdString((dir / "link.mbi").string())};
    // The editor keeps the project's former path, and the link must still be a link: writing a new
    // file over its name would have cut it off from the project.
    editor.SaveAsBtn->click();
    EXPECT_EQ(editor.ProjectPath, project);
    EXPECT_TRUE(fs::is_symlink(dir / "link.mbi"));

    const std::string copy = Path("copy.mbi").string();
    Prompter.FileAnswers = {QString::fromStdString(copy)};
    editor.SaveAsBtn->click();
    EXPECT_EQ(editor.ProjectPath, copy);
    EXPECT_EQ(Image(copy, 0), std::string(4096, 'S'));
    EXPECT_EQ(Image(copy, 1), std::string(3000, 'N'));
    // The one message is still that of the cut file, so none of the later opens and saves reported
    // an error.
    EXPECT_EQ(Prompter.Messages.size(), 1u) << Texts().back();
}

TEST_F(TISOMultiBootFormTest, PreviewShowsTheMenuScreen)
{
    TISOMultiBootForm editor(Context);
    AddThroughWizard(editor, &TISOBootWizardForm::RebootRadioBtn, "Restart the machine", Qt::Key_R);
    std::string expected;
    ASSERT_EQ(editor.Project->RenderMenuPreview(expected), 0);
    QString shown;
    int columns = 0, lines = 0;
    // The results are copied into variables outside the handler, because the preview is closed
    // before they are compared.
    WhenModal<TISOPreviewForm>([&](TISOPreviewForm* preview) {
        shown = preview->PrevMemo->toPlainText();
        const QFontMetrics metrics(preview->PrevMemo->font());
        // The viewport is measured in pixels; dividing by the width of one character and by the
        // line height gives the whole columns and lines that fit.
        columns = preview->PrevMemo->viewport()->width() / metrics.horizontalAdvance(QLatin1Char('M'));
        lines = preview->PrevMemo->viewport()->height() / metrics.lineSpacing();
        EXPECT_TRUE(preview->PrevMemo->isReadOnly());
        preview->close();
    });
    editor.PrevBtn->click();
    // The memo separates lines with a bare line feed and has none after the last line, so the CR
    // LF pairs are reduced and the final line end is cut off.
    QString text = QString::fromStdString(expected).replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.chop(1);
    EXPECT_EQ(shown, text);
    // The blanks before the title must survive in the memo, as they place it on the screen.
    EXPECT_NE(shown.indexOf(QLatin1String("                    Restart the machine")), -1);
    EXPECT_GE(columns, 80);
    EXPECT_GE(lines, 25);
}

// Apply puts the menu into the open image and keeps the editor open.  An
// item whose boot image is the file an earlier apply placed then points at
// the copy that replaced it, never at the node that went.
TEST_F(TISOMultiBootFormTest, ApplyKeepsTheEditorOpenAndNoItemKeepsAReplacedNode)
{
    OrvelISONodeObject* source = nullptr;
    ASSERT_EQ(Document.RootFolder->AddDiskItem(Write("boot.img", std::string(2048, 'B')).c_str(), &source), 0);
    TISOMultiBootForm editor(Context);
    // The editor is shown so that the check after Apply means something: a window never shown
    // would not be visible in any case.
    editor.show();
    _ORVEL_BOOT_ITEM* item = editor.Project->AddItem();
    item->Title = "From the image";
    item->HotKey = 'I';
    // The cast is not checked at run time; it holds because a plain file was added above, and so
    // the node is a file node.
    item->ImageNode = static_cast<OrvelISONodeFile*>(source);
    editor.RefreshItemList();
    editor.ApplyBtn->click();
    EXPECT_TRUE(editor.isVisible());
    // A dialog that has not been accepted has the result 0, so Apply did not finish it either.
    EXPECT_EQ(editor.result(), 0);
    ASSERT_TRUE(Prompter.Messages.empty()) << Texts()[0];
    // The node is looked up anew at each call, since an apply may have put another in its place.
    // The folder check must come before the cast, because a file could carry the same name.
    auto placed = [this]() -> OrvelISONodeObject* {
        OrvelISONodeObject* folder = Document.RootFolder->FindChild("mboot");
        return folder && folder->IsFolder() ? static_cast<OrvelISONodeTree*>(folder)->FindChild("0.bin") : nullptr;
    };
    ASSERT_NE(placed(), nullptr);
    EXPECT_EQ(placed()->Size, 2048u);

    // The item now refers to the very node that the next apply replaces.
    item->ImageNode = static_cast<OrvelISONodeFile*>(placed());
    // The first round replaces the node the item was pointed at by hand. The second starts from
    // the pointer the first one left, which must therefore refer to a node that is still in the
    // tree.
    for (int round = 0; round < 2; ++round) {
        editor.ApplyBtn->click();
        ASSERT_TRUE(Prompter.Messages.empty()) << Texts()[0];
        EXPECT_EQ(item->ImageNode, placed()) << round;
        EXPECT_EQ(item->ImageNode->Size, 2048u);
    }
    EXPECT_TRUE(Document.HasBootImage());
    // One apply before the loop and two within it make three reports, each saying that the image
    // has a boot image.
    EXPECT_EQ(BootStates, std::vector<bool>(3, true));
    editor.close();
}

}  // namespace
