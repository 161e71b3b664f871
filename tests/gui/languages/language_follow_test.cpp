// A language switch reaches every text of the main window at once: the
// caption keeps naming the document (with its modified mark), the list's
// folder type changes without the folder being shown again, and the
// explorer pane's texts, which Qt itself makes, follow through Qt's
// catalogs and go back to English with English.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTreeView>
#include <filesystem>
#include <fstream>

#include "gui/common/image_pane_models.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/explorer_pane.h"
#include "gui/mainwindow/language_table.h"
#include "gui/mainwindow/qt_translations.h"
#include "gui/mainwindow/tessarn_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/mainwindow/main_window_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEnglish = 0, kFrench = 3, kGerman = 4;

class LanguageFollow : public MainWindowFixture {
protected:
    void SetUp() override { MakeWired(); }
    void TearDown() override
    {
        form.reset();
        // Qt's catalogs are the process's: no other test starts in German.
        OrvelQtTranslations().Use(kEnglish);
    }
    void Switch(int row) { form->LanguageItems[static_cast<size_t>(row)]->trigger(); }
    QString ListType(int row) { return form->ListModel()->index(row, 2).data().toString(); }
    QFileSystemModel* ExplorerModel()
    {
        return qobject_cast<QFileSystemModel*>(form->ExplorerPane->List()->Details->model());
    }
    QString ExplorerHeader(int section)
    {
        return ExplorerModel()->headerData(section, Qt::Horizontal).toString();
    }

};

TEST_F(LanguageFollow, CaptionKeepsTheDocumentAndItsMark)
{
    // A new image: the caption is the language's own words for it.
    Switch(kGerman);
    const QString german = form->windowTitle();
    EXPECT_NE(german, "Orvel Tessarn - New image file");
    Switch(kEnglish);
    EXPECT_EQ(form->windowTitle(), "Orvel Tessarn - New image file");

    // A changed image opened from a file keeps its path and the mark.
    fs::create_directories(files.path() / "src");
    std::ofstream(files.path() / "src" / "a.txt") << "a";
    const std::string image = MakeIso(files.path() / "src", "named.iso");
    ASSERT_TRUE(form->OpenImage(image));
    form->ImageControl->SetModified(1);
    form->UpdateCapacity();
    const QString marked = QString::fromStdString("Orvel Tessarn - " + image) + "*";
    ASSERT_EQ(form->windowTitle(), marked);
    for (int row : {kGerman, kFrench, kEnglish}) {
        Switch(row);
        EXPECT_EQ(form->windowTitle(), marked) << LanguageTable[row].Name;
        form->UpdateCapacity();
        EXPECT_EQ(form->windowTitle(), marked) << LanguageTable[row].Name;
    }
}

TEST_F(LanguageFollow, FolderRowsTakeTheNewTypeAtOnce)
{
    OrvelISONodeTree* created = nullptr;
    ASSERT_EQ(form->AddFolderNode(form->ImageControl->RootFolder, "Folder", &created), 0);
    form->ShowFolder(form->ImageControl->RootFolder);
    ASSERT_EQ(ListType(0), "Directory");
    int changes = 0;
    QObject::connect(form->ListModel(), &QAbstractItemModel::dataChanged, [&changes] { ++changes; });
    Switch(kGerman);
    EXPECT_NE(ListType(0), "Directory");
    EXPECT_GT(changes, 0);
    Switch(kEnglish);
    EXPECT_EQ(ListType(0), "Directory");
}

TEST_F(LanguageFollow, ExplorerPaneTextsFollowQtsCatalogs)
{
    fs::create_directories(files.path() / "sub");
    QFileSystemModel* model = ExplorerModel();
    ASSERT_NE(model, nullptr);
    bool loaded = false;
    const QString folder = QString::fromStdString(files.path().string());
    QObject::connect(model, &QFileSystemModel::directoryLoaded, [&](const QString& path) {
        loaded = loaded || path == folder;
    });
    form->ExplorerPane->Go(folder);
    while (!loaded)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    const QModelIndex sub = model->index(QString::fromStdString((files.path() / "sub").string()), 2);
    auto texts = [&] {
        return QStringList{ExplorerHeader(0), ExplorerHeader(1), ExplorerHeader(2), ExplorerHeader(3),
                           sub.data().toString()};
    };
    const QStringList english = {"Name", "Size", "Type", "Date Modified", "Folder"};
    ASSERT_EQ(texts(), english);
    int headerChanges = 0;
    QObject::connect(model, &QAbstractItemModel::headerDataChanged, [&headerChanges] { ++headerChanges; });
    // The date column's words as the catalog in force has them.
    auto dated = [] { return QCoreApplication::translate("QFileSystemModel", "Date Modified"); };
    Switch(kGerman);
    EXPECT_NE(dated(), "Date Modified");
    EXPECT_EQ(texts(), QStringList({"Name", "Größe", "Typ", dated(), "Verzeichnis"}));
    EXPECT_GT(headerChanges, 0);
    Switch(kFrench);
    EXPECT_EQ(texts().mid(0, 4), QStringList({"Nom", "Taille", "Type", dated()}));
    Switch(kEnglish);
    EXPECT_EQ(texts(), english);
}

// Every language finds its catalog where Qt has one.
TEST(QtLocalesOfLanguage, EveryLanguageButAlbanianHasACatalog)
{
    for (int row = 0; row < 16; ++row) {
        SCOPED_TRACE(LanguageTable[row].Name);
        OrvelQtTranslations translations;
        const QString used = translations.Use(row);
        if (row == kEnglish || QLatin1String(LanguageTable[row].Name) == QLatin1String("Albanian"))
            EXPECT_TRUE(used.isEmpty()) << used.toStdString();
        else
            EXPECT_FALSE(used.isEmpty());
    }
    EXPECT_TRUE(QtLocalesOfLanguage(-1).isEmpty());
    EXPECT_EQ(QtLocalesOfLanguage(kGerman), QStringList{"de"});
}

}  // namespace
