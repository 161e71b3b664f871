// Two search windows walk a tree of 50,000 files while timers rename, delete
// and drop hits in both.  Every edit passes the tree-edit guard, so no walk
// ever reads a node that is being changed or freed; under AddressSanitizer a
// single read of a freed node fails the run.  The round count is bounded.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTimer>
#include <QTreeWidget>
#include <random>
#include <unordered_set>

#include "gui/common/multi_language.h"
#include "gui/common/tree_edit_guard.h"
#include "gui/dialogs/tessarn_search.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/scripted_prompter.h"

namespace {

// Builds an image tree of 100 folders with 500 files each and lets two search windows on the same
// document and guard walk it while a zero-interval timer edits it through their rows. Each round
// needs the acting window to reach a random number of hits or to end its search; it then renames,
// deletes or drops what it picked. Once the rounds are done, the rows left in both windows are
// compared with the nodes still reachable from the root.
constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 500;
// The window is chosen by round % 2 and the edit by round % 3, so six rounds go through every
// pairing. Round 7, for example, deletes in the second window.
constexpr int kRounds = 40;

// A failed ASSERT leaves this function but not its caller, so the caller has to wrap the call in
// ASSERT_NO_FATAL_FAILURE.
void BuildTree(OrvelISOControl& document)
{
    for (int f = 0; f < kFolders; ++f) {
        OrvelISONodeObject* folder = nullptr;
        ASSERT_EQ(0, document.RootFolder->NewFolder(&folder, ("folder" + std::to_string(f)).c_str()));
        auto* tree = static_cast<OrvelISONodeTree*>(folder);
        for (int i = 0; i < kFilesPerFolder; ++i) {
            _WIN32_FIND_DATA_RECORD record;
            // Folder and file number together make the name unique in the whole tree, so a file's
            // first drop into another folder meets no equal name.
            record.FileName = "file" + std::to_string(f) + "_" + std::to_string(i) + ".dat";
            record.FileSizeLow = static_cast<uint32_t>(i);
            ASSERT_EQ(0, tree->AddFileFromFindData(record, nullptr));
        }
    }
}

void CollectNodes(OrvelISONodeObject* node, std::unordered_set<const OrvelISONodeObject*>* out)
{
    out->insert(node);
    if (auto* folder = dynamic_cast<OrvelISONodeTree*>(node))
        for (OrvelISONodeObject* child : folder->Children) CollectNodes(child, out);
}

// Gives the root and the folders directly below it, the one level that BuildTree makes. The list
// must be built anew for each drop, because an earlier round may have deleted a folder.
std::vector<OrvelISONodeTree*> Folders(OrvelISONodeTree* root)
{
    std::vector<OrvelISONodeTree*> folders{root};
    for (OrvelISONodeObject* child : root->Children)
        if (auto* folder = dynamic_cast<OrvelISONodeTree*>(child))
            folders.push_back(folder);
    return folders;
}

TEST(TTessarnSearch, EditsInBothWindowsDuringSearchesOfFiftyThousandFiles)
{
    OrvelISOControl document;
    ASSERT_EQ(0, document.NewImage());
    ASSERT_NO_FATAL_FAILURE(BuildTree(document));
    OrvelTreeEditGuard guard;
    ScriptedPrompter prompter;
    OrvelMultiLanguage language;
    TTessarnSearch* windows[2];
    for (TTessarnSearch*& window : windows) {
        window = new TTessarnSearch(document, document.RootFolder, guard, prompter, language, std::string());
        window->findChild<QLineEdit*>(QStringLiteral("NameEdit"))->setText(QStringLiteral("*"));
    }
    std::mt19937 random(31);
    int round = 0;
    // Zero means that no goal is set. A window whose search has ended keeps its goal until a round
    // completes, so it is not started again before its turn.
    int wanted[2] = {0, 0};
    QEventLoop loop;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        TTessarnSearch* window = windows[round % 2];
        QTreeWidget* list = window->findChild<QTreeWidget*>(QStringLiteral("ISOSearchListView"));
        for (int w = 0; w < 2; ++w)
            if (!windows[w]->Searching() && wanted[w] == 0) {
                windows[w]->StartBtnClick();
                wanted[w] = 1 + static_cast<int>(random() % 3000);
            }
        // Act once this window has found what the round asked for, or its
        // search has ended with fewer hits.
        const int index = round % 2;
        // The round number stays as it is, so the next tick looks at the same window again.
        if (window->Searching() && list->topLevelItemCount() < wanted[index])
            return;
        const int rows = list->topLevelItemCount();
        if (rows > 0) {
            list->clearSelection();
            QTreeWidgetItem* row = list->topLevelItem(static_cast<int>(random() % rows));
            switch (round % 3) {
            case 0:
                row->setText(0, QStringLiteral("renamed%1").arg(round));
                break;
            case 1:
                row->setSelected(true);
                window->Delete();
                break;
            default: {
                // The picks may hit the same row twice, so one to three rows end up selected.
                for (int k = 0; k < 3; ++k) list->topLevelItem(static_cast<int>(random() % rows))->setSelected(true);
                const std::vector<OrvelISONodeTree*> folders = Folders(document.RootFolder);
                window->CopySelectedInto(folders[random() % folders.size()], random() % 2 == 0);
                break;
            }
            }
        }
        wanted[0] = wanted[1] = 0;
        if (++round == kRounds)
            loop.quit();
    });
    timer.start();
    loop.exec();
    timer.stop();
    // Stops walks that still run, so that the tree stands still while its nodes are collected.
    guard.BeforeTreeEdit();
    std::unordered_set<const OrvelISONodeObject*> alive;
    CollectNodes(document.RootFolder, &alive);
    for (TTessarnSearch* window : windows) {
        // The pointers are looked up but not followed, so the check itself never reads a freed
        // node.
        for (OrvelISONodeObject* node : window->RowNodes(false)) ASSERT_TRUE(alive.count(node)) << "a row outlived its node";
    }
    guard.CloseAll();
    // No event loop runs any more, so the deferred deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.Empty());
    EXPECT_EQ(round, kRounds);
}

}  // namespace
