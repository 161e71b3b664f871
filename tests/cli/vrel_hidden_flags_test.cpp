// Each volume of an image keeps its own hidden flags through a save, in
// place and to a new file, whichever tree the document shows: genisoimage
// -hidden hides on ISO 9660 and Joliet and never on UDF, and a Joliet record
// may say otherwise than its primary twin.  Judged by isoinfo's listing of
// each tree (the flags byte after the extent) and, for UDF, by the
// identifier descriptors' characteristics as the image holds them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "imagetree/iso_control.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::MustRunCommand;
using orvel::test::ReadWholeFile;
using orvel::test::RunVrelOnImage;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

using Flags = std::map<std::string, bool>;  // path (upper case, no version) -> hidden

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// isoinfo -l (options: "" for ISO 9660, "-J" for Joliet): each entry's
// existence bit.
Flags IsoinfoHidden(const fs::path& image, const std::string& options)
{
    const std::string listing = MustRunCommand("isoinfo -l " + options + " -i " + Q(image) + " 2>&1");
    Flags flags;
    std::istringstream lines(listing);
    std::string folder;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Directory listing of ", 0) == 0) {
            folder = line.substr(21);
            while (!folder.empty() && folder.back() == ' ') folder.pop_back();
            continue;
        }
        const size_t close = line.find(']');
        const size_t open = line.rfind('[', close);
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream fields(line.substr(open + 1, close - open - 1));
        unsigned extent = 0, bits = 0;
        fields >> extent >> std::hex >> bits;
        std::string name = line.substr(close + 1);
        name.erase(0, name.find_first_not_of(' '));
        while (!name.empty() && name.back() == ' ') name.pop_back();
        name.erase(std::min(name.find(';'), name.size()));
        if (name.empty() || name == "." || name == "..")
            continue;
        flags[Upper(folder + name)] = (bits & 1) != 0;
    }
    return flags;
}

// The UDF identifier descriptors (tag 257) anywhere in the image: name ->
// hidden by any of them.  A save in place may leave the descriptors of the
// directories it replaced behind, which said what the source said.
Flags UdfHidden(const fs::path& image)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    Flags flags;
    for (size_t sector = 0; sector + 1 <= bytes.size() / 2048; ++sector) {
        for (size_t at = sector * 2048; at + 38 <= (sector + 1) * 2048;) {
            const uint8_t* fid = bytes.data() + at;
            if ((fid[0] | fid[1] << 8) != 257)
                break;
            const size_t implUse = fid[36] | fid[37] << 8, length = fid[19];
            if (at + 38 + implUse + length > bytes.size())
                break;
            const uint8_t* id = fid + 38 + implUse;
            // Names of ASCII, in 8-bit or 16-bit d-characters.
            std::string name;
            for (size_t i = 1; i < length; i += id[0] == 16 ? 2 : 1)
                name += static_cast<char>(id[0] == 16 && i + 1 < length ? id[i + 1] : id[i]);
            if (length > 1 && (id[0] == 8 || id[0] == 16))
                flags[Upper(name)] |= (fid[18] & 1) != 0;
            at += (38 + implUse + length + 3) & ~size_t{3};
        }
    }
    return flags;
}

// Sets or clears the existence bit of the Joliet record named name.
void SetJolietHidden(const fs::path& image, const std::string& name, bool hidden)
{
    std::vector<uint8_t> bytes = ReadWholeFile(image);
    std::string units;
    for (char c : name) units += std::string{'\0', c};
    size_t found = 0;
    for (size_t at = 33; at + units.size() <= bytes.size(); ++at) {
        if (std::memcmp(bytes.data() + at, units.data(), units.size()) != 0 || bytes[at - 1] < units.size())
            continue;
        uint8_t& flag = bytes[at - 33 + 25];
        flag = static_cast<uint8_t>(hidden ? flag | 1 : flag & ~1);
        ++found;
    }
    ASSERT_EQ(found, 1u) << name;
    WriteWholeFile(image, bytes.data(), bytes.size());
}

struct Source {
    const char* name;
    const char* options;  // genisoimage's, the hidden ones included
    // Joliet records whose flag differs from the primary one's.
    std::vector<std::pair<std::string, bool>> jolietDiffers;
};

struct Expected {
    Flags primary, joliet, udf;
};

Expected FlagsOf(const fs::path& image, bool udf)
{
    return {IsoinfoHidden(image, ""), IsoinfoHidden(image, "-J"), udf ? UdfHidden(image) : Flags{}};
}

void ExpectSame(const Expected& want, const Expected& got)
{
    EXPECT_EQ(want.primary, got.primary);
    EXPECT_EQ(want.joliet, got.joliet);
    EXPECT_EQ(want.udf, got.udf);
}

}  // namespace

TEST(VrelHiddenFlags, EachVolumeKeepsItsHiddenFlagsThroughALabelChange)
{
    const Source sources[] = {
        {"UDF shown", "-udf -J -hidden a.txt -hidden dir1", {}},
        {"UDF shown, Joliet apart", "-udf -J -hidden a.txt -hidden dir1", {{"a.txt", false}, {"b.txt", true}}},
        {"Rock Ridge shown beside UDF", "-udf -J -R -hidden a.txt -hidden dir1", {{"b.txt", true}}},
        {"Joliet shown", "-J -hidden a.txt -hidden dir1", {{"a.txt", false}, {"dir2", true}}},
    };
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        TempDir dir;
        fs::create_directories(dir / "src/dir1");
        fs::create_directories(dir / "src/dir2");
        WriteWholeFile(dir / "src/a.txt", "alpha");
        WriteWholeFile(dir / "src/b.txt", "beta");
        WriteWholeFile(dir / "src/empty.txt", "");
        WriteWholeFile(dir / "src/dir1/c.txt", "gamma");
        WriteWholeFile(dir / "src/dir2/d.txt", "delta");
        const fs::path image = dir / "h.iso";
        MustRunCommand("genisoimage -quiet " + std::string(source.options) + " -o " + Q(image) + " " +
                       Q(dir / "src") + " 2>&1");
        for (const auto& [name, hidden] : source.jolietDiffers)
            SetJolietHidden(image, name, hidden);
        const bool udf = std::string(source.options).find("-udf") != std::string::npos;
        const Expected before = FlagsOf(image, udf);
        ASSERT_TRUE(before.primary.at("/A.TXT"));
        ASSERT_TRUE(before.primary.at("/DIR1"));
        ASSERT_FALSE(before.primary.at("/B.TXT"));

        // A new file first, from the document as opened.
        const fs::path copy = dir / "copy.iso";
        {
            OrvelISOControl document;
            ASSERT_EQ(document.OpenImage(image.c_str(), false, nullptr, nullptr), 0);
            document.VolumeLabel = "RELABEL";
            document.SetModified(1);
            ASSERT_EQ(document.SaveToFile(copy.c_str(), nullptr, nullptr), 0);
        }
        {
            SCOPED_TRACE("new file");
            ExpectSame(before, FlagsOf(copy, udf));
        }
        const auto result = RunVrelOnImage(image, "-l RELABEL");
        ASSERT_NE(result.output.find("ok"), std::string::npos) << result.output;
        {
            SCOPED_TRACE("in place");
            ExpectSame(before, FlagsOf(image, udf));
        }
        EXPECT_NE(MustRunCommand("isoinfo -d -i " + Q(image)).find("RELABEL"), std::string::npos);

        // Hidden by the user, a file is hidden on every volume.
        const auto hidden = RunVrelOnImage(image, "-h+ empty.txt");
        ASSERT_NE(hidden.output.find("ok"), std::string::npos) << hidden.output;
        const Expected after = FlagsOf(image, udf);
        EXPECT_TRUE(after.primary.at("/EMPTY.TXT"));
        EXPECT_TRUE(after.joliet.at("/EMPTY.TXT"));
        if (udf) {
            EXPECT_TRUE(after.udf.at("EMPTY.TXT"));
        }
        Expected rest = after;
        for (Flags* flags : {&rest.primary, &rest.joliet, &rest.udf}) flags->erase("/EMPTY.TXT");
        rest.udf.erase("EMPTY.TXT");
        Expected was = before;
        for (Flags* flags : {&was.primary, &was.joliet, &was.udf}) flags->erase("/EMPTY.TXT");
        was.udf.erase("EMPTY.TXT");
        ExpectSame(was, rest);
    }
}
