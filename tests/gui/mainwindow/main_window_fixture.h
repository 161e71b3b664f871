// A main window with its own settings file and the scripted prompter, and
// the peers' images the main window's tests open.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <QTreeView>
#include <filesystem>
#include <memory>
#include <string>

#include "gui/common/image_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/tessarn_form.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

class MainWindowFixture : public ::testing::Test {
protected:
    void Make()
    {
        if (!settings)
            settings = std::make_unique<OrvelSettings>(dir.filePath("OrvelISO.ini"));
        form = std::make_unique<TTessarnForm>(prompter, *settings);
        form->FormCreate();
    }
    // The window as the program wires it: every engine window connected.
    void MakeWired();
    template <class T>
    T* Find(const char* name)
    {
        T* found = form->findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    QTreeView* List() { return Find<QTreeView>("ISOListView"); }
    QTreeView* Tree() { return Find<QTreeView>("ISOTreeView"); }
    OrvelImageListModel* Rows() { return form->ListModel(); }
    QString Cell(int row, int column) { return Rows()->index(row, column).data().toString(); }
    QString Panel(int panel);

    // An image made by xorriso from a folder (Joliet and Rock Ridge).
    std::string MakeIso(const std::filesystem::path& source, const std::string& name);

    QTemporaryDir dir;
    orvel::test::TempDir files;
    ScriptedPrompter prompter;
    std::unique_ptr<OrvelSettings> settings;
    std::unique_ptr<TTessarnForm> form;
};
