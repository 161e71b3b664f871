// A main window with the disk-image pane, a prompter that also scripts the
// save and folder choices, and the FAT peers (mkfs.fat, mtools, fsck.fat).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeView>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fat/disk_image.h"
#include "fat/forms/disk_pane.h"
#include "fat/forms/disk_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/disk_pane_connection.h"
#include "gui/mainwindow/image_commands.h"
#include "gui/mainwindow/tessarn_form.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

class DiskPanePrompter : public ScriptedPrompter {
public:
    std::deque<QString> SaveFiles;
    std::deque<QString> Folders;

    QString SaveFile(QWidget*, const OrvelFileDialogSettings& dialog) override
    {
        if (SaveFiles.empty()) {
            ADD_FAILURE() << "unscripted save choice: " << dialog.objectName().toStdString();
            return {};
        }
        QString file = SaveFiles.front();
        SaveFiles.pop_front();
        return file;
    }
    QString Folder(QWidget*, const QString& title) override
    {
        if (Folders.empty()) {
            ADD_FAILURE() << "unscripted folder choice: " << title.toStdString();
            return {};
        }
        QString folder = Folders.front();
        Folders.pop_front();
        return folder;
    }
};

class DiskPaneFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<OrvelSettings>(dir.filePath("OrvelISO.ini"));
        form = std::make_unique<TTessarnForm>(prompter, *settings);
        // Save and Save As are the image commands', which hand the disk
        // document to the pane in view mode 1.
        ConnectImageCommands(*form);
        form->ConnectDragDrop();
        pane = ConnectDiskPane(*form, prompter, settings.get());
        form->FormCreate();
    }
    void TearDown() override
    {
        if (form)
            form->FormDestroy();
        form.reset();
    }

    // The peers with fixed settings: UTF-8 names, UTC, no geometry checks.
    static orvel::test::CommandResult Peer(const std::string& command)
    {
        return orvel::test::RunCommand("env LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1 " + command);
    }
    static std::string Q(const std::filesystem::path& path) { return orvel::test::ShellQuote(path.string()); }

    // A 1.44 MB image made by mkfs.fat and filled by mcopy -s from a tree
    // with two folders and two files in its root.
    std::string MakePeerImage();
    // A 1.44 MB image made by mkfs.fat (with options) and filled by mcopy -s
    // from the folder source.
    std::string MakeImageOf(const std::filesystem::path& source, const std::string& name,
                            const std::string& options = "");
    // The peers' view of an image: mcopy -s of everything into a folder.
    std::filesystem::path PeerExtract(const std::string& image, const std::string& name);
    // Relative path → file contents ("<dir>" for folders) of a tree.
    static std::map<std::string, std::string> TreeOf(const std::filesystem::path& root);

    QTreeView* List() { return form->findChild<QTreeView*>(QStringLiteral("DIListView")); }
    QTreeView* Tree() { return form->findChild<QTreeView*>(QStringLiteral("DITreeView")); }
    QString Panel(int panel)
    {
        return form->findChild<QLabel*>(QStringLiteral("ISOStatusPanel%1").arg(panel))->text();
    }
    std::vector<std::string> Names();
    int RowOf(const std::string& name);
    QModelIndex RowIndex(const std::string& name) { return pane->ListModel()->index(RowOf(name), 0); }
    void SelectRows(const std::vector<std::string>& names);
    void Key(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QKeyEvent press(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(target, &press);
    }
    void Trigger(const char* action);
    OrvelDIObject* Child(OrvelDIObject* folder, const std::string& name) { return folder->FindChild(name.c_str()); }
    void ShowWindow();

    QTemporaryDir dir;
    orvel::test::TempDir files;
    DiskPanePrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
    TTessarnFormDiskPane* pane = nullptr;
};
