// Saving a document as a UIF image over a file another program uses: the
// UIF file replaced by a save in place, and a file a new UIF image takes the
// place of, are held under their lock from before anything is written
// until the new file has their name.  The other program is the built vrel;
// xorriso and isoinfo judge the images, decompressed to ISO files.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "generation/uif_save.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/uif_compress.h"
#include "imagefiles/uif_decompress.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/apple_volume.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"
#include "tests/support/wait_deadline.h"

namespace fs = std::filesystem;
using orvel::test::CommandResult;
using orvel::test::DescribeDifference;
using orvel::test::MustRunCommand;
using orvel::test::PatternBytes;
using orvel::test::ReadersSee;
using orvel::test::ReadWholeFile;
using orvel::test::RunVrelOnImage;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

const char kBusy[] = "being saved by another program";
const char kOpenElsewhere[] = "open in another program";

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A Rock Ridge and Joliet image made by xorriso from a few files, one of
// them readme.txt in its root.
fs::path MakeIso(const TempDir& dir, const std::string& name, unsigned seed)
{
    const fs::path tree = dir / ("tree-" + name);
    fs::create_directories(tree / "docs");
    WriteWholeFile(tree / "readme.txt", PatternBytes(900, seed));
    for (int i = 0; i < 4; ++i)
        WriteWholeFile(tree / "docs" / ("page_" + std::to_string(i) + ".txt"),
                       PatternBytes(3000 + static_cast<size_t>(i) * 77, seed + static_cast<unsigned>(i)));
    const fs::path image = dir / name;
    fs::remove(image);
    MustRunCommand("xorriso -as mkisofs -quiet -R -J -V UIFLOCK -o " + Q(image) + " " + Q(tree));
    return image;
}

fs::path MakeUif(const TempDir& dir, const std::string& name, unsigned seed)
{
    const fs::path iso = MakeIso(dir, name + ".iso", seed);
    UIFCompressRequest compress;
    compress.SourcePath = iso.string();
    compress.TargetPath = (dir / name).string();
    EXPECT_EQ(0, CompressImageToUIF(compress));
    return dir / name;
}

// What the readers see of the ISO image a UIF file holds.
std::string UifSeen(const fs::path& uif, const fs::path& work)
{
    const fs::path iso = work / "decompressed.iso";
    fs::remove(iso);
    EXPECT_EQ(0, DecompressUIFImage(uif.string(), iso.string(), {})) << uif;
    return ReadersSee(iso, work);
}

std::vector<std::string> TemporaryFiles(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".tmp" || entry.path().filename().string().find(".orvel-new-") != std::string::npos)
            names.push_back(entry.path().filename());
    return names;
}

// vrel holding image open on its question whether to replace readme.txt
// in it, until its input is closed.
class VrelHoldingImage {
public:
    explicit VrelHoldingImage(const fs::path& image) : output_(image.parent_path() / "holding.out")
    {
        const std::string command = "cd " + Q(image.parent_path()) + " && " + ShellQuote(ORVEL_VREL_PATH) + " " +
                                    Q(image.filename()) + " -a readme.txt >" + Q(output_) + " 2>&1";
        run_ = ::popen(command.c_str(), "w");
        held_ = run_ && orvel::test::WaitUntilDeadline([&] {
                    return fs::exists(output_) && Has(Printed(), "do you want to overwrite it?");
                });
        EXPECT_TRUE(held_) << "waited for vrel to ask its question; it printed:\n" << Printed();
    }
    ~VrelHoldingImage() { Finish(); }
    bool Held() const { return held_; }
    // Its input closed (the question refused), once it has ended.
    void Finish()
    {
        if (run_)
            ::pclose(run_);
        run_ = nullptr;
    }

private:
    std::string Printed() const
    {
        const std::vector<uint8_t> bytes = ReadWholeFile(output_);
        return std::string(bytes.begin(), bytes.end());
    }
    fs::path output_;
    FILE* run_ = nullptr;
    bool held_ = false;
};

class UifLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(dir / "tmp");
        fs::create_directories(dir / "work");
        WriteWholeFile(dir / "readme.txt", PatternBytes(500, 40));
        WriteWholeFile(dir / "added.bin", PatternBytes(70 * 1024, 41));
    }
    // The document of image with added.bin added.
    void Open(OrvelISOControl& doc, const fs::path& image)
    {
        ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "added.bin").c_str(), nullptr));
    }
    UIFSaveRequest Request(const fs::path& target = {})
    {
        UIFSaveRequest request;
        request.TargetPath = target.empty() ? std::string() : target.string();
        request.TempFolder = (dir / "tmp").string();
        return request;
    }
    // Calls act at the first progress of the save's generation, once.
    static void AtGeneration(UIFSaveRequest& request, std::function<void()>& act)
    {
        request.GenerateProgress = [](OrvelOuputControl*, void* user, int, uint64_t, uint64_t) {
            auto* pending = static_cast<std::function<void()>*>(user);
            if (*pending) {
                std::function<void()> now = std::move(*pending);
                *pending = nullptr;
                now();
            }
            return 0;
        };
        request.GenerateUser = &act;
    }
    TempDir dir;
};

}  // namespace

// Saved over while another program has it open (vrel waiting on a
// question), a UIF image is refused with the message before anything is
// generated or written; once the other program is done the same save
// replaces it.
TEST_F(UifLock, ASaveOverAnImageOpenElsewhereIsRefusedUntouched)
{
    const fs::path image = MakeUif(dir, "disc.uif", 1);
    const std::vector<uint8_t> before = ReadWholeFile(image);
    OrvelISOControl doc;
    Open(doc, image);
    {
        VrelHoldingImage other(image);
        ASSERT_TRUE(other.Held());
        bool generated = false;
        UIFSaveRequest request = Request();
        std::function<void()> note = [&] { generated = true; };
        AtGeneration(request, note);
        EXPECT_EQ(kImageOpenElsewhere, SaveDocumentAsUIF(&doc, request));
        EXPECT_FALSE(generated);
        EXPECT_EQ("", DescribeDifference(before, ReadWholeFile(image)));
        EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
        EXPECT_TRUE(doc.SourceFile->IsOpen());
    }
    ASSERT_EQ(0, SaveDocumentAsUIF(&doc, Request()));
    const std::string seen = UifSeen(image, dir / "work");
    EXPECT_TRUE(Has(seen, "xorriso 0\n")) << seen;
    EXPECT_TRUE(Has(seen, "added.bin 71680")) << seen;
}

// While the new file is about to take the image's name, the old one is
// still held: another program's open of the image is refused as during a
// save.  Once the new file has the name it opens and holds the save.
TEST_F(UifLock, TheImageStaysHeldUntilTheNewFileHasItsName)
{
    const fs::path image = MakeUif(dir, "disc.uif", 2);
    OrvelISOControl doc;
    Open(doc, image);
    UIFSaveRequest request = Request();
    CommandResult during;
    request.Rename = [&](const char* from, const char* to) {
        during = RunVrelOnImage(image, "-x " + Q(dir / "during"));
        return std::rename(from, to);
    };
    ASSERT_EQ(0, SaveDocumentAsUIF(&doc, request));
    EXPECT_TRUE(Has(during.output, kBusy)) << during.output;
    EXPECT_FALSE(fs::exists(dir / "during" / "added.bin"));

    const CommandResult after = RunVrelOnImage(image, "-x " + Q(dir / "after"));
    EXPECT_EQ(1, after.exit_code) << after.output;
    EXPECT_TRUE(ReadWholeFile(dir / "after" / "added.bin") == ReadWholeFile(dir / "added.bin"));
    const std::string seen = UifSeen(image, dir / "work");
    EXPECT_TRUE(Has(seen, "added.bin 71680")) << seen;
}

// Another program changed the image after the document read it: rewrote
// it where it lies, or put another file at its name (before the save, and
// while it generates).  The save is refused and the other program's file
// stays byte for byte.
TEST_F(UifLock, AnImageChangedSinceItWasReadIsNeverReplaced)
{
    const fs::path other = MakeUif(dir, "other.uif", 3);
    const std::vector<uint8_t> otherBytes = ReadWholeFile(other);
    const fs::path image = dir / "disc.uif";
    const struct {
        const char* what;
        bool whileGenerating;
        bool rename;
    } cases[] = {
        {"rewritten where it lies", false, false},
        {"another file put at its name", false, true},
        {"another file put at its name while the save generates", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(image);
        MakeUif(dir, "disc.uif", 4);
        OrvelISOControl doc;
        Open(doc, image);
        std::function<void()> change = [&] {
            if (c.rename) {
                fs::copy_file(other, dir / "staged.uif", fs::copy_options::overwrite_existing);
                fs::rename(dir / "staged.uif", image);
            } else {
                WriteWholeFile(image, otherBytes.data(), otherBytes.size());
            }
        };
        UIFSaveRequest request = Request();
        if (c.whileGenerating)
            AtGeneration(request, change);
        else
            change();
        EXPECT_EQ(kImageChangedSinceOpened, SaveDocumentAsUIF(&doc, request));
        EXPECT_EQ("", DescribeDifference(otherBytes, ReadWholeFile(image)));
        EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
        // The user simply tries again: refused the same way, until the
        // image is opened again.
        EXPECT_EQ(kImageChangedSinceOpened, SaveDocumentAsUIF(&doc, Request()));
        EXPECT_EQ("", DescribeDifference(otherBytes, ReadWholeFile(image)));
        EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
        doc.CloseImage();
    }
}

// A reader of the image in this program (a burn, a conversion) shares the
// lock of the document's save, which replaces the image; another document
// of the image in this program refuses it as another program does.
TEST_F(UifLock, TheProgramsOwnReadersNeverRefuseItsSave)
{
    const fs::path image = MakeUif(dir, "disc.uif", 7);
    {
        OrvelISOControl doc;
        Open(doc, image);
        std::unique_ptr<OrvelFile> burning;
        ASSERT_EQ(0, OpenImageFileForReading(image.c_str(), {}, burning));
        EXPECT_EQ(0, SaveDocumentAsUIF(&doc, Request()));
    }
    const std::string seen = UifSeen(image, dir / "work");
    EXPECT_TRUE(Has(seen, "added.bin 71680")) << seen;

    OrvelISOControl doc;
    Open(doc, image);
    OrvelISOControl other;
    ASSERT_EQ(0, other.OpenImage(image.c_str(), false, nullptr, nullptr));
    const std::vector<uint8_t> before = ReadWholeFile(image);
    EXPECT_EQ(kImageOpenElsewhere, SaveDocumentAsUIF(&doc, Request()));
    EXPECT_EQ("", DescribeDifference(before, ReadWholeFile(image)));
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
}

// A new UIF image written over an ISO image holds that file's lock until it
// has taken its place: vrel's save in place of the ISO image meanwhile is
// refused and leaves it as it was, and the UIF image then lands whole.
TEST_F(UifLock, ANewUifImageHoldsTheFileItReplacesUntilItsRename)
{
    const fs::path source = MakeUif(dir, "disc.uif", 5);
    const fs::path target = MakeIso(dir, "img.iso", 6);
    const std::vector<uint8_t> targetBefore = ReadWholeFile(target);
    OrvelISOControl doc;
    Open(doc, source);
    CommandResult during;
    std::vector<uint8_t> targetDuring;
    std::function<void()> edit = [&] {
        during = RunVrelOnImage(target, "-a added.bin");
        targetDuring = ReadWholeFile(target);
    };
    UIFSaveRequest request = Request(target);
    AtGeneration(request, edit);
    ASSERT_EQ(0, SaveDocumentAsUIF(&doc, request));
    EXPECT_TRUE(Has(during.output, kOpenElsewhere)) << during.output;
    EXPECT_EQ("", DescribeDifference(targetBefore, targetDuring));
    EXPECT_TRUE(TemporaryFiles(dir.path()).empty());
    const std::string seen = UifSeen(target, dir / "work");
    EXPECT_TRUE(Has(seen, "xorriso 0\n")) << seen;
    EXPECT_TRUE(Has(seen, "added.bin 71680")) << seen;
}
