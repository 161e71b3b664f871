// Saving a document as a UIF image through the block store: the UIF stream
// is the image a plain save writes, the independent readers accept it once
// decompressed, and saving over the document's own UIF file replaces it only
// when the new one is complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "generation/uif_save.h"
#include "imagefiles/uif_compress.h"
#include "imagefiles/uif_decompress.h"
#include "imagefiles/uif_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/data_audio_cue.h"
#include "tests/support/store_compare.h"
#include "tests/support/test_support.h"
#include "tests/support/uif_password_answer.h"

namespace fs = std::filesystem;
using namespace orvel::test;

namespace {

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// count small files over a few nested folders.
void MakeTree(const fs::path& root, int count)
{
    std::mt19937 random(7);
    std::vector<fs::path> folders{root, root / "a", root / "a" / "deeper folder", root / "b ß"};
    for (const auto& folder : folders) fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        std::string data(random() % 3000, '\0');
        for (char& c : data) c = char('a' + random() % 20);
        WriteWholeFile(folders[size_t(i) % folders.size()] / ("file " + std::to_string(i) + ".txt"), data);
    }
}

void AddTree(OrvelISOControl& doc, const fs::path& source)
{
    for (const auto& entry : fs::directory_iterator(source))
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem(entry.path().c_str(), nullptr)) << entry.path();
}

std::vector<uint8_t> ReadUif(const fs::path& path, const std::string& password)
{
    OrvelUIFFile reader;
    if (!password.empty())
        reader.SetPassword(password.c_str());
    EXPECT_TRUE(reader.Open(path.c_str(), "rb")) << path;
    std::vector<uint8_t> bytes(reader.Size);
    bytes.resize(reader.Read(bytes.data(), bytes.size()));
    return bytes;
}

// Every node below folder as "path size", sorted.
std::vector<std::string> TreeListing(OrvelISONodeTree* folder, const std::string& prefix = "")
{
    std::vector<std::string> out;
    for (OrvelISONodeObject* child : folder->Children) {
        const std::string path = prefix + "/" + child->Name;
        if (auto* sub = dynamic_cast<OrvelISONodeTree*>(child)) {
            std::vector<std::string> below = TreeListing(sub, path);
            out.insert(out.end(), below.begin(), below.end());
        } else {
            out.push_back(path + " " + std::to_string(child->Size));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

class UIFSave : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(dir / "tmp"); }
    UIFSaveRequest Request(const fs::path& target)
    {
        UIFSaveRequest request;
        request.TargetPath = target.empty() ? std::string() : target.string();
        request.TempFolder = (dir / "tmp").string();
        return request;
    }
    TempDir dir;
};

// Levels -1, 1 and 9, with and without a password: the stream is the
// image a plain save writes; the decompressed file passes isoinfo, udfinfo
// and xorriso; reopening asks for the password once and finds every file.
TEST_F(UIFSave, StreamIsTheSavedImage)
{
    const int kFiles = 2000;
    MakeTree(dir / "src", kFiles);
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    doc.JolietEnabled = 1;
    doc.RockRidgeEnabled = 1;
    doc.UDFEnabled = 1;
    AddTree(doc, dir / "src");
    ASSERT_EQ(0, doc.SaveToFile((dir / "plain.iso").c_str(), nullptr, nullptr));
    const std::vector<uint8_t> plain = WithoutGenerationTimes(ReadWholeFile(dir / "plain.iso"));

    struct Case {
        int level;
        std::string password;
    } cases[] = {{-1, ""}, {1, "pass word"}, {9, ""}, {-1, "0123456789012345678901234567890123456789"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const fs::path uif = dir / "doc.uif";
        UIFSaveRequest request = Request(uif);
        request.CompressionLevel = c.level;
        request.UsePassword = !c.password.empty();
        request.Password = c.password;
        int phases = 0;
        request.WriteProgress = [&](uint64_t, uint64_t, int32_t phase) { phases |= 1 << phase; };
        ASSERT_EQ(0, SaveDocumentAsUIF(&doc, request));
        EXPECT_EQ(phases, 3);
        // A long password protects with its first 31 characters.
        const std::string key = c.password.substr(0, 31);
        EXPECT_EQ("", DescribeDifference(WithoutGenerationTimes(ReadUif(uif, key)), plain));

        OrvelISOControl reopened;
        PasswordAnswer answer{key};
        ASSERT_EQ(0, reopened.OpenImage(uif.c_str(), false, &AnswerPassword, &answer));
        EXPECT_EQ(answer.Asked, c.password.empty() ? 0 : 1);
        EXPECT_EQ(reopened.UDFFound, 1);
        EXPECT_EQ(reopened.RockRidgeFound, 1);
        EXPECT_EQ(TreeListing(reopened.RootFolder), TreeListing(doc.RootFolder));
    }
    UIFDecompressHooks hooks;
    hooks.AskPassword = [](int, std::string* text) {
        *text = "0123456789012345678901234567890";
        return true;
    };
    ASSERT_EQ(0, DecompressUIFImage((dir / "doc.uif").string(), (dir / "back.iso").string(), hooks));
    EXPECT_EQ("", DescribeDifference(WithoutGenerationTimes(ReadWholeFile(dir / "back.iso")), plain));
    auto info = RunCommand("isoinfo -d -i " + Q(dir / "back.iso"));
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("Joliet"), std::string::npos) << info.output;
    auto udf = RunCommand("udfinfo " + Q(dir / "back.iso"));
    EXPECT_EQ(udf.exit_code, 0) << udf.output;
    auto find = RunCommand("xorriso -indev " + Q(dir / "back.iso") + " -find / -type f 2>/dev/null | wc -l");
    EXPECT_EQ(std::stoi(find.output), kFiles) << find.output;
}

TEST_F(UIFSave, TemporaryNameCutsAtTheFileNamesFirstDot)
{
    EXPECT_EQ(InPlaceTemporaryPath("/img/disc.v2.uif", 0x1a2b3), "/img/disc0001a2b3.tmp");
    EXPECT_EQ(InPlaceTemporaryPath("/img.d/disc", 0xffffffff), "/img.d/discffffffff.tmp");
    EXPECT_EQ(InPlaceTemporaryPath("disc.uif", 1), "disc00000001.tmp");
}

class UIFSaveInPlace : public UIFSave {
protected:
    // disc.v2.uif, compressed from a small xorriso image, opened as the
    // document with a new file added.
    void OpenDocument(const std::string& password)
    {
        MakeTree(dir / "src", 20);
        auto made = RunCommand("xorriso -as mkisofs -quiet -J -R -o " + Q(dir / "in.iso") + " " + Q(dir / "src"));
        ASSERT_EQ(made.exit_code, 0) << made.output;
        UIFCompressRequest compress;
        compress.SourcePath = dir / "in.iso";
        compress.TargetPath = image;
        compress.UsePassword = !password.empty();
        compress.Password = password;
        ASSERT_EQ(0, CompressImageToUIF(compress));
        answer.Password = password;
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, &AnswerPassword, &answer));
        WriteWholeFile(dir / "added.txt", "added");
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "added.txt").c_str(), nullptr));
        before = ReadWholeFile(image);
    }
    std::vector<std::string> Leftovers()
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            if (entry.path().extension() == ".tmp")
                names.push_back(entry.path().filename());
        return names;
    }
    fs::path image = dir / "disc.v2.uif";
    OrvelISOControl doc;
    PasswordAnswer answer;
    std::vector<uint8_t> before;
};

TEST_F(UIFSaveInPlace, ReplacesTheImageThroughATemporaryFileBesideIt)
{
    OpenDocument("");
    UIFSaveRequest request = Request("");
    request.Ticks = [] { return 0xbeef01u; };
    std::string from, to;
    request.Rename = [&](const char* a, const char* b) {
        from = a;
        to = b;
        return std::rename(a, b);
    };
    ASSERT_EQ(0, SaveDocumentAsUIF(&doc, request));
    EXPECT_EQ(from, (dir / "disc00beef01.tmp").string());
    EXPECT_EQ(to, image.string());
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_FALSE(doc.SourceFile->IsOpen());
    OrvelISOControl reopened;
    ASSERT_EQ(0, reopened.OpenImage(image.c_str(), false, nullptr, nullptr));
    EXPECT_NE(reopened.RootFolder->FindChild("added.txt"), nullptr);
}

// A file that already has the temporary name is not emptied.
TEST_F(UIFSaveInPlace, ExistingTemporaryNameIsLeftAlone)
{
    OpenDocument("");
    WriteWholeFile(dir / "disc00000010.tmp", "mine");
    UIFSaveRequest request = Request("");
    request.Ticks = [] { return 0x10u; };
    ASSERT_EQ(0, SaveDocumentAsUIF(&doc, request));
    EXPECT_EQ(ReadWholeFile(dir / "disc00000010.tmp").size(), 4u);
}

TEST_F(UIFSaveInPlace, KeepsTheProtectionWithoutAskingAgain)
{
    OpenDocument("old secret");
    EXPECT_EQ(answer.Asked, 1);
    UIFSaveRequest request = Request("");
    request.KeepProtection = true;
    ASSERT_EQ(0, SaveDocumentAsUIF(&doc, request));
    OrvelISOControl reopened;
    PasswordAnswer again{"old secret"};
    ASSERT_EQ(0, reopened.OpenImage(image.c_str(), false, &AnswerPassword, &again));
    EXPECT_EQ(again.Asked, 1);
    EXPECT_NE(reopened.RootFolder->FindChild("added.txt"), nullptr);
}

// The rename fails (injected: the tests run as root): the old image stays
// byte for byte, the temporary file goes and the failure is reported.
TEST_F(UIFSaveInPlace, FailedRenameKeepsTheOldImage)
{
    OpenDocument("");
    UIFSaveRequest request = Request("");
    request.Rename = [](const char*, const char*) { return -1; };
    EXPECT_EQ(kImageCannotWrite, SaveDocumentAsUIF(&doc, request));
    EXPECT_EQ("", DescribeDifference(ReadWholeFile(image), before));
    EXPECT_TRUE(Leftovers().empty());
    EXPECT_TRUE(doc.SourceFile->IsOpen());
}

// Only a single-stream UIF image is written in place.  A multi-track one
// (compressed from a cue sheet: a data track and an audio track), protected
// or not, would come back as one unprotected stream without its audio track;
// a plain ISO image would turn into a UIF file under its own name.  Each is
// refused before anything is written, and the file stays byte for byte.
TEST_F(UIFSaveInPlace, OtherContainersAreRefusedUntouched)
{
    MakeTree(dir / "src", 20);
    auto made = RunCommand("xorriso -as mkisofs -quiet -J -R -o " + Q(dir / "in.iso") + " " + Q(dir / "src"));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    WriteDataAndAudioCue(dir / "disc.cue", ReadWholeFile(dir / "in.iso"), 75);

    struct Case {
        std::string name;
        std::string password;
    } cases[] = {{"locked.uif", "secret"}, {"open.uif", ""}, {"in.iso", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / c.name;
        if (path.extension() == ".uif") {
            UIFCompressRequest compress;
            compress.SourcePath = dir / "disc.cue";
            compress.TargetPath = path;
            compress.UsePassword = !c.password.empty();
            compress.Password = c.password;
            ASSERT_EQ(0, CompressImageToUIF(compress));
            uint16_t type = 0;
            ASSERT_TRUE(IsUIFImage(path.c_str(), &type));
            ASSERT_EQ(type, 9);
        }
        const std::vector<uint8_t> original = ReadWholeFile(path);
        OrvelISOControl document;
        PasswordAnswer given{c.password};
        ASSERT_EQ(0, document.OpenImage(path.c_str(), false, &AnswerPassword, &given));
        EXPECT_EQ(given.Asked, c.password.empty() ? 0 : 1);
        WriteWholeFile(dir / "added.txt", "added");
        ASSERT_EQ(0, document.RootFolder->AddDiskItem((dir / "added.txt").c_str(), nullptr));
        UIFSaveRequest request = Request("");
        request.KeepProtection = true;
        bool generated = false;
        request.GenerateProgress = [](OrvelOuputControl*, void* user, int, uint64_t, uint64_t) {
            *static_cast<bool*>(user) = true;
            return 0;
        };
        request.GenerateUser = &generated;
        EXPECT_EQ(kImageCannotSaveInPlace, SaveDocumentAsUIF(&document, request));
        EXPECT_FALSE(generated);
        EXPECT_EQ("", DescribeDifference(ReadWholeFile(path), original));
        EXPECT_TRUE(Leftovers().empty());
        EXPECT_TRUE(document.SourceFile->IsOpen());
        // A new file is still written, as asked.
        EXPECT_EQ(0, SaveDocumentAsUIF(&document, Request(dir / "copy.uif")));
    }
}

TEST_F(UIFSaveInPlace, TargetsThatAreRefused)
{
    OpenDocument("");
    WriteWholeFile(dir / "regular", "x");
    EXPECT_EQ(kImageBootImageWriteFailed, SaveDocumentAsUIF(&doc, Request(dir / "regular" / "out.uif")));
    // The image itself, also through a link.
    fs::create_symlink(image, dir / "link.uif");
    EXPECT_EQ(kImageTargetIsSource, SaveDocumentAsUIF(&doc, Request(image)));
    EXPECT_EQ(kImageTargetIsSource, SaveDocumentAsUIF(&doc, Request(dir / "link.uif")));
    EXPECT_EQ("", DescribeDifference(ReadWholeFile(image), before));
    OrvelISOControl fresh;
    ASSERT_EQ(0, fresh.NewImage());
    EXPECT_EQ(kImageCannotOpenFile, SaveDocumentAsUIF(&fresh, Request("")));
}

}  // namespace
