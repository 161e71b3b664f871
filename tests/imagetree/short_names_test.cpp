// Short names are made when something first needs them, in the order the
// children were added: these tests hold them to the names the folder gave
// when every add made its name at once.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/status_codes.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace {

const std::string& ShortOf(const OrvelISONodeObject* node)
{
    return node->GetShortName();
}

struct Document {
    Document() { EXPECT_EQ(doc.NewImage(), 0); }
    OrvelISONodeTree* root() { return doc.RootFolder; }
    OrvelISOControl doc;
};

// Every child's "name|short name", in the folder's order.
std::vector<std::string> Listing(const OrvelISONodeTree* folder)
{
    std::vector<std::string> out;
    for (const OrvelISONodeObject* child : folder->Children)
        out.push_back(child->Name + "|" + ShortOf(child));
    return out;
}

// Adds, removes (one and many) and renames interleaved in a folder of names
// sharing a prefix, some kept as they are and some colliding as written.
// With readEachStep every short name is read after every edit, which makes
// each name as the edit happens; otherwise nothing reads them until the end.
std::vector<std::string> RunEdits(bool readEachStep)
{
    Document d;
    OrvelISONodeTree* root = d.root();
    std::vector<OrvelISONodeObject*> nodes;
    auto step = [&] {
        if (readEachStep)
            Listing(root);
    };
    auto add = [&](const std::string& name) {
        auto* file = new OrvelISONodeFile(root->Control, root, name.c_str());
        EXPECT_EQ(root->AddChild(file), 0) << name;
        nodes.push_back(file);
        step();
    };
    for (int i = 0; i < 25; ++i)
        add("Shared prefix " + std::to_string(i) + (i % 3 ? ".txt" : ".text"));
    add("readme");
    add("README");
    add("SHARED~0.TXT");
    EXPECT_EQ(root->RemoveChild(nodes[3]), 0);
    step();
    EXPECT_EQ(root->RemoveChild(nodes[7]), 0);
    step();
    for (int i = 25; i < 40; ++i)
        add("Shared prefix " + std::to_string(i) + ".txt");
    EXPECT_EQ(nodes[10]->SetName("Shared prefix renamed.txt"), 0);
    step();
    EXPECT_EQ(nodes[5]->SetName("short.txt"), 0);
    step();
    add("SHORT.TXT");
    EXPECT_EQ(root->RemoveChildren({nodes[12], nodes[13], nodes[30], nodes[1]}), 0);
    step();
    for (int i = 40; i < 52; ++i)
        add("Shared prefix " + std::to_string(i) + ".txt");
    EXPECT_EQ(nodes[45]->SetName("Shared prefix 45 again.txt"), 0);
    add("Shared prefix late.txt");
    d.doc.Background.JoinAll();
    return Listing(root);
}

TEST(OrvelISONodeTree, ShortNamesMadeLateEqualNamesMadeAtOnce)
{
    const std::vector<std::string> late = RunEdits(false);
    EXPECT_EQ(late, RunEdits(true));
    // The names the folder gave when every add made its name at once.
    const std::vector<std::string> expected = {
        "Shared prefix 0.text|Shared~0.tex",
        "Shared prefix 2.txt|Shared~1.txt",
        "Shared prefix 4.txt|Shared~2.txt",
        "short.txt|short.txt",
        "Shared prefix 6.text|Shared~2.tex",
        "Shared prefix 8.txt|Shared~5.txt",
        "Shared prefix 9.text|Shared~3.tex",
        "Shared prefix renamed.txt|Share~31.txt",
        "Shared prefix 11.txt|Shared~7.txt",
        "Shared prefix 14.txt|Shared~9.txt",
        "Shared prefix 15.text|Shared~5.tex",
        "Shared prefix 16.txt|Share~10.txt",
        "Shared prefix 17.txt|Share~11.txt",
        "Shared prefix 18.text|Shared~6.tex",
        "Shared prefix 19.txt|Share~12.txt",
        "Shared prefix 20.txt|Share~13.txt",
        "Shared prefix 21.text|Shared~7.tex",
        "Shared prefix 22.txt|Share~14.txt",
        "Shared prefix 23.txt|Share~15.txt",
        "Shared prefix 24.text|Shared~8.tex",
        "readme|readme",
        "README|README~0",
        "SHARED~0.TXT|SHARE~16.TXT",
        "Shared prefix 25.txt|Shared~4.txt",
        "Shared prefix 26.txt|Share~17.txt",
        "Shared prefix 28.txt|Share~19.txt",
        "Shared prefix 29.txt|Share~20.txt",
        "Shared prefix 30.txt|Share~21.txt",
        "Shared prefix 31.txt|Share~22.txt",
        "Shared prefix 32.txt|Share~23.txt",
        "Shared prefix 33.txt|Share~24.txt",
        "Shared prefix 34.txt|Share~25.txt",
        "Shared prefix 35.txt|Share~26.txt",
        "Shared prefix 36.txt|Share~27.txt",
        "Shared prefix 37.txt|Share~28.txt",
        "Shared prefix 38.txt|Share~29.txt",
        "Shared prefix 39.txt|Share~30.txt",
        "SHORT.TXT|SHORT~0.TXT",
        "Shared prefix 40.txt|Shared~0.txt",
        "Shared prefix 45 again.txt|Share~39.txt",
        "Shared prefix 42.txt|Shared~6.txt",
        "Shared prefix 43.txt|Shared~8.txt",
        "Shared prefix 44.txt|Share~18.txt",
        "Shared prefix 45.txt|Share~32.txt",
        "Shared prefix 46.txt|Share~33.txt",
        "Shared prefix 47.txt|Share~34.txt",
        "Shared prefix 48.txt|Share~35.txt",
        "Shared prefix 49.txt|Share~36.txt",
        "Shared prefix 50.txt|Share~37.txt",
        "Shared prefix 51.txt|Share~38.txt",
        "Shared prefix late.txt|Shared~3.txt",
    };
    EXPECT_EQ(late, expected);
}

// Rows deleted from a folder whose names are still pending, one at a time and
// many at once, some named before and some not, with adds of the same prefix
// after them that take the numbers they gave back.
std::vector<std::string> RunDeletesWhilePending(bool readEachStep)
{
    Document d;
    OrvelISONodeTree* root = d.root();
    std::vector<OrvelISONodeObject*> nodes;
    auto add = [&](const std::string& name) {
        auto* file = new OrvelISONodeFile(root->Control, root, name.c_str());
        EXPECT_EQ(root->AddChild(file), 0) << name;
        nodes.push_back(file);
        if (readEachStep)
            Listing(root);
    };
    for (int i = 0; i < 30; ++i)
        add("Deleted while pending " + std::to_string(i) + ".dat");
    Listing(root);  // the first 30 are named
    for (int i = 30; i < 60; ++i)
        add("Deleted while pending " + std::to_string(i) + ".dat");
    EXPECT_EQ(root->RemoveChildren({nodes[2], nodes[31], nodes[33], nodes[45], nodes[5], nodes[31]}), 0);
    EXPECT_EQ(root->RemoveChild(nodes[50]), 0);
    EXPECT_EQ(root->RemoveChild(nodes[8]), 0);
    if (readEachStep)
        Listing(root);
    for (int i = 60; i < 70; ++i)
        add("Deleted while pending " + std::to_string(i) + ".dat");
    EXPECT_EQ(root->RemoveChildren({nodes[61], nodes[0]}), 0);
    add("Deleted while pending last.dat");
    d.doc.Background.JoinAll();
    return Listing(root);
}

TEST(OrvelISONodeTree, DeletesWhileNamesArePendingGiveTheirNamesBackInTurn)
{
    const std::vector<std::string> late = RunDeletesWhilePending(false);
    EXPECT_EQ(late.size(), 71u - 9u);
    EXPECT_EQ(late, RunDeletesWhilePending(true));
}

// The writers and the windows may ask for the names of a folder whose names
// are still to be made from several threads at once.
TEST(OrvelISONodeTree, FirstShortNameReadsFromSeveralThreadsAgree)
{
    Document one;
    Document many;
    for (Document* d : {&one, &many})
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "a long shared name " + std::to_string(i) + ".txt";
            auto* file = new OrvelISONodeFile(d->root()->Control, d->root(), name.c_str());
            ASSERT_EQ(d->root()->AddChild(file), 0);
        }
    const std::vector<std::string> expected = Listing(one.root());
    std::vector<std::vector<std::string>> seen(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            // Each thread starts somewhere else in the folder.
            const std::vector<OrvelISONodeObject*>& children = many.root()->Children;
            for (size_t i = 0; i < children.size(); ++i)
                seen[t].push_back(ShortOf(children[(i + t * 997) % children.size()]));
        });
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < seen.size(); ++t)
        for (size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(many.root()->Children[(i + t * 997) % expected.size()]->Name + "|" + seen[t][i],
                      expected[(i + t * 997) % expected.size()])
                << t;
}

// A name that fits 8.3 is its own short name; once its child leaves (named
// or still pending, alone or with others, renamed first or not), the name
// is free for a newcomer that folds to it.
TEST(OrvelISONodeTree, KeptNamesAreGivenBackWhenTheirChildLeaves)
{
    struct Case {
        const char* what;
        bool pendingWhenRemoved;  // another add waits to be named
        bool renamedFirst;
        bool many;
    };
    const Case cases[] = {
        {"named, removed alone", false, false, false}, {"named, removed with others", false, false, true},
        {"names pending, removed alone", true, false, false}, {"names pending, removed with others", true, false, true},
        {"renamed, removed", false, true, false},      {"renamed, names pending, removed", true, true, true},
    };
    for (const Case& c : cases) {
        Document d;
        OrvelISONodeTree* root = d.root();
        auto add = [&](const char* name) {
            auto* file = new OrvelISONodeFile(root->Control, root, name);
            EXPECT_EQ(root->AddChild(file), 0) << c.what;
            return file;
        };
        OrvelISONodeObject* kept = add("a.txt");
        OrvelISONodeObject* other = add("b.txt");
        EXPECT_EQ(ShortOf(kept), "a.txt") << c.what;
        if (c.renamedFirst) {
            EXPECT_EQ(kept->SetName("c.txt"), 0) << c.what;
            EXPECT_EQ(ShortOf(kept), "c.txt") << c.what;
        }
        if (c.pendingWhenRemoved)
            add("waiting.txt");
        if (c.many)
            EXPECT_EQ(root->RemoveChildren({kept, other}), 0) << c.what;
        else
            EXPECT_EQ(root->RemoveChild(kept), 0) << c.what;
        OrvelISONodeObject* newcomer = add(c.renamedFirst ? "C.TXT" : "A.TXT");
        OrvelISONodeObject* second = add("b.TXT");
        d.doc.Background.JoinAll();
        EXPECT_EQ(ShortOf(newcomer), c.renamedFirst ? "C.TXT" : "A.TXT") << c.what;
        EXPECT_EQ(ShortOf(second), c.many ? "b.TXT" : "b~0.TXT") << c.what;
    }
}

}  // namespace
