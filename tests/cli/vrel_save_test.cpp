// vrel run as built, creating and editing images end to end; what it wrote
// is read back by xorriso and isoinfo.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/apple_volume.h"
#include "tests/support/test_support.h"

using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;
using orvel::test::RunVrelOnImage;

namespace fs = std::filesystem;

namespace {

std::string Peer(const std::string& command)
{
    auto result = RunCommand(command + " 2>/dev/null");
    EXPECT_EQ(result.exit_code, 0) << command;
    return result.output;
}

// "path size" of every entry xorriso finds, in its order.
std::string XorrisoEntries(const fs::path& image)
{
    std::string listing = Peer("xorriso -indev " + ShellQuote(image.string()) + " -find / -exec lsdl");
    std::string entries;
    size_t at = 0;
    while (at < listing.size()) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        const size_t quote = line.find('\'');
        // Only the ls -l lines; xorriso also reports the drive and volume.
        if (quote == std::string::npos || line.size() < 2 || (line[0] != 'd' && line[0] != '-') ||
            (line[1] != 'r' && line[1] != '-'))
            continue;
        // The size is the fifth field of the ls -l form.
        size_t field = 0, pos = 0;
        std::string size;
        while (field < 5 && pos < quote) {
            while (pos < quote && line[pos] == ' ')
                ++pos;
            const size_t start = pos;
            while (pos < quote && line[pos] != ' ')
                ++pos;
            if (++field == 5)
                size = line.substr(start, pos - start);
        }
        entries += (line[0] == 'd' ? "d " : "f ") + line.substr(quote) + " " + size + "\n";
    }
    return entries;
}

}  // namespace

TEST(VrelSave, NewImageAsThePeersDescribeIt)
{
    TempDir dir;
    fs::create_directories(dir / "dir" / "sub");
    WriteWholeFile(dir / "dir" / "one.txt", "one\n");
    WriteWholeFile(dir / "dir" / "sub" / "two.txt", "second file\n");
    WriteWholeFile(dir / "file", std::string(3000, 'f'));
    const fs::path image = dir / "new.iso";

    auto result = RunVrelOnImage(image, "-l LABEL -aj -ar -a dir -c a/b -f a/b -a file");
    EXPECT_EQ(result.exit_code, 1) << result.output;
    const std::string& out = result.output;
    EXPECT_NE(out.find("Set Volume Label to 'LABEL'\nAdding 'dir': ok\r\ncreating folder 'a/b': ok\r\n"
                       "Adding 'file': ok\r\nCreating 'new.iso':   0%"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.substr(out.size() - 12), "\b\b\b\bok    \r\n");

    EXPECT_EQ(XorrisoEntries(image),
              "d '/' 0\n"
              "d '/a' 0\n"
              "d '/a/b' 0\n"
              "f '/a/b/file' 3000\n"
              "d '/dir' 0\n"
              "f '/dir/one.txt' 4\n"
              "d '/dir/sub' 0\n"
              "f '/dir/sub/two.txt' 12\n");
    const std::string description = Peer("isoinfo -d -i " + ShellQuote(image.string()));
    EXPECT_NE(description.find("Volume id: LABEL\n"), std::string::npos) << description;
    EXPECT_NE(description.find("Joliet with UCS level 3 found"), std::string::npos) << description;
    EXPECT_NE(description.find("Rock Ridge signatures version 1 found"), std::string::npos) << description;
    EXPECT_EQ(description.find("El Torito"), std::string::npos) << description;
}

// The label names the root folder as well, so every volume a new image
// carries shows it: the HFS+ and HFS volume names, UDF, ISO 9660 and Joliet.
TEST(VrelSave, LabelNamesEveryVolume)
{
    TempDir dir;
    fs::create_directories(dir / "dir");
    WriteWholeFile(dir / "dir" / "one.txt", "one\n");

    const fs::path plus = dir / "plus.iso";
    auto result = RunVrelOnImage(plus, "-ah+ -au -aj -l Hybrid_Label -a dir");
    ASSERT_EQ(result.exit_code, 1) << result.output;
    const std::string listing = Peer("7zz -thfs l " + ShellQuote(plus.string()));
    EXPECT_NE(listing.find(" Hybrid_Label\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" Hybrid_Label/dir/one.txt\n"), std::string::npos) << listing;
    EXPECT_NE(Peer("udfinfo " + ShellQuote(plus.string())).find("\nlabel=Hybrid_Label\n"), std::string::npos);
    EXPECT_NE(Peer("isoinfo -d -i " + ShellQuote(plus.string())).find("Volume id: Hybrid_Label\n"),
              std::string::npos);
    EXPECT_NE(Peer("isoinfo -d -J -i " + ShellQuote(plus.string())).find("Volume id: Hybrid_Label\n"),
              std::string::npos);

    const fs::path hfs = dir / "hfs.iso";
    result = RunVrelOnImage(hfs, "-ah -l Hybrid_Label -a dir");
    ASSERT_EQ(result.exit_code, 1) << result.output;
    const std::string env = orvel::test::HfsutilsEnvironment(dir.path());
    const std::string mounted = Peer(env + "hmount " + ShellQuote(hfs.string()));
    Peer(env + "humount");
    EXPECT_NE(mounted.find("Volume name is \"Hybrid_Label\"\n"), std::string::npos) << mounted;
}

TEST(VrelSave, LevelsAndNameCasesShowInIdentifiers)
{
    TempDir dir;
    const std::string longName = std::string(40, 'N') + "ame.Txt";
    WriteWholeFile(dir / "LongMixedName.txt", "x");
    WriteWholeFile(dir / longName, "y");
    struct Case {
        const char* commands;
        std::string identifier;
    } cases[] = {
        {"-l1 -k1", " LONGMI~0.TXT \n"},
        {"-l2 -k2", " LongMixedName.txt \n"},
        {"-l2 -k1", " LONGMIXEDNAME.TXT \n"},
        {"-l2 -k3", " longmixedname.txt \n"},
        {"-l3 -k2", " LongMixedName.txt \n"},
        {"-l2 -k2", " " + std::string(31, 'N') + " \n"},   // level 2 cuts at 31
        {"-l3 -k2", " " + longName + " \n"},               // ISO 9660:1999 keeps it
    };
    for (const Case& c : cases) {
        const fs::path image = dir / "levels.iso";
        fs::remove(image);
        auto result = RunVrelOnImage(image, std::string(c.commands) + " -a LongMixedName.txt -a " + ShellQuote(longName));
        ASSERT_EQ(result.exit_code, 1) << c.commands << "\n" << result.output;
        const std::string listing = Peer("isoinfo -l -i " + ShellQuote(image.string()));
        EXPECT_NE(listing.find(c.identifier), std::string::npos) << c.commands << "\n" << listing;
    }
}

TEST(VrelSave, XorrisoImageEditedAndSavedInPlace)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "sub");
    for (const char* name : {"a.txt", "b.sys", "c.sys", "keep.txt", "sub/d.tmp", "sub/e.tmp", "sub/f.dat"})
        WriteWholeFile(dir / "src" / name, std::string("content of ") + name);
    const fs::path image = dir / "x.iso";
    Peer("xorriso -as mkisofs -quiet -J -R -V XORR -o " + ShellQuote(image.string()) + " " +
         ShellQuote((dir / "src").string()));
    WriteWholeFile(dir / "added.txt", "added later\n");
    WriteWholeFile(dir / "floppy.img", std::string(1474560, '\0'));
    WriteWholeFile(dir / "noemu.bin", std::string(3000, 'b'));

    auto result = RunVrelOnImage(image, "-a added.txt -f sub -d '*.tmp' -f \\\\ -h+ '*.sys' -ab floppy.img");
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("Deleting file 'd.tmp'\nDeleting file 'e.tmp'\nHiding 'b.sys'\nHiding 'c.sys'\n"
                                 "Set bootable file 'floppy.img': ok\nSaving 'x.iso':   0%"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(XorrisoEntries(image),
              "d '/' 0\n"
              "f '/a.txt' 16\n"
              "f '/added.txt' 12\n"
              "f '/b.sys' 16\n"
              "f '/c.sys' 16\n"
              "f '/keep.txt' 19\n"
              "d '/sub' 0\n"
              "f '/sub/f.dat' 20\n");
    const std::string listing = Peer("isoinfo -l -R -i " + ShellQuote(image.string()));
    for (const char* entry : {"01]  b.sys", "01]  c.sys", "00]  a.txt", "00]  added.txt"})
        EXPECT_NE(listing.find(entry), std::string::npos) << entry << "\n" << listing;
    std::string boot = Peer("xorriso -indev " + ShellQuote(image.string()) + " -report_el_torito plain");
    EXPECT_NE(boot.find("BIOS  y  fd1.4  0x0000"), std::string::npos) << boot;
    EXPECT_NE(Peer("isoinfo -d -i " + ShellQuote(image.string())).find("Boot media 2 (1.44MB Floppy)"),
              std::string::npos);

    result = RunVrelOnImage(image, "-ab noemu.bin");
    EXPECT_EQ(result.exit_code, 1) << result.output;
    boot = Peer("xorriso -indev " + ShellQuote(image.string()) + " -report_el_torito plain");
    EXPECT_NE(boot.find("BIOS  y   none  0x0000  0x06      6"), std::string::npos) << boot;  // 3000 bytes: 6 sectors
    const std::string description = Peer("isoinfo -d -i " + ShellQuote(image.string()));
    EXPECT_NE(description.find("Boot media 0 (No Emulation Boot)"), std::string::npos) << description;
    EXPECT_NE(description.find("Nsect 6"), std::string::npos) << description;
    // The rest of the edit survived the second save.
    EXPECT_NE(XorrisoEntries(image).find("f '/added.txt' 12\n"), std::string::npos);

    // Removing the boot image.
    result = RunVrelOnImage(image, "-rb");
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("Remove bootable information\n"), std::string::npos);
    EXPECT_EQ(Peer("isoinfo -d -i " + ShellQuote(image.string())).find("El Torito"), std::string::npos);
}

// A no-emulation boot image above 32 MiB: 65,537 sectors of 512 bytes do
// not fit the catalog's 16-bit count, which then holds its widest value
// instead of wrapping round to 1.
TEST(VrelSave, LargeNoEmulationBootImageLoadsTheWidestSectorCount)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "a.txt", "a");
    const fs::path image = dir / "x.iso";
    Peer("xorriso -as mkisofs -quiet -o " + ShellQuote(image.string()) + " " + ShellQuote((dir / "src").string()));
    WriteWholeFile(dir / "big.bin", "");
    fs::resize_file(dir / "big.bin", 33554432 + 512);
    auto result = RunVrelOnImage(image, "-ab big.bin");
    EXPECT_EQ(result.exit_code, 1) << result.output;
    const std::string boot = Peer("xorriso -indev " + ShellQuote(image.string()) + " -report_el_torito plain");
    EXPECT_NE(boot.find("BIOS  y   none  0x0000  0x06  65535"), std::string::npos) << boot;
}

TEST(VrelSave, ReplacingAnItemOfAnOpenedImage)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "new");
    WriteWholeFile(dir / "src" / "a.txt", "old");
    WriteWholeFile(dir / "new" / "a.txt", "the new content");
    const fs::path image = dir / "x.iso";
    Peer("xorriso -as mkisofs -quiet -J -R -o " + ShellQuote(image.string()) + " " + ShellQuote((dir / "src").string()));
    auto result = RunCommand("cd " + ShellQuote(dir.path().string()) + " && printf 'y\\n' | " +
                             ShellQuote(ORVEL_VREL_PATH) + " x.iso -a new/a.txt");
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find("Quit(q):y\nok\r\n"), std::string::npos) << result.output;
    EXPECT_EQ(XorrisoEntries(image), "d '/' 0\nf '/a.txt' 15\n");
}

namespace {

// The Joliet tree as xorriso finds it, names in UTF-8.
std::string JolietNames(const fs::path& image)
{
    const std::string listing =
        Peer("LC_ALL=C.UTF-8 xorriso -indev " + ShellQuote(image.string()) + " -rockridge off -joliet on -find /");
    std::string names;
    for (size_t at = 0; at < listing.size();) {
        const size_t end = std::min(listing.find('\n', at), listing.size());
        if (listing.compare(at, 2, "'/") == 0)
            names += listing.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return names;
}

// With "/newdir" put in its place of the sorted listing.
std::string WithNewdir(const std::string& listing, const std::string& line)
{
    std::string out;
    bool put = false;
    size_t at = 0;
    while (at < listing.size()) {
        const size_t end = listing.find('\n', at) == std::string::npos ? listing.size() : listing.find('\n', at) + 1;
        const std::string current = listing.substr(at, end - at);
        if (!put && current > line && current != "'/'\n") {
            out += line;
            put = true;
        }
        out += current;
        at = end;
    }
    return put ? out : out + line;
}

}  // namespace

// A hybrid without Rock Ridge: the document's names are the Joliet names
// (the Apple volume cuts them to 31 Mac Roman characters, decomposes them
// for HFS+, and lists files of its own), so an edit elsewhere renames
// nothing in Joliet or ISO 9660 and keeps the hidden attribute.
TEST(VrelSave, HybridWithoutRockRidgeKeepsItsJolietNames)
{
    const std::string unicode = "\xC3\xBCn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt";
    const std::string longName = "a_rather_long_file_name_of_forty_characters.txt";
    struct Case {
        const char* what;
        std::string make;  // run in the folder of the files; %o is the image
        bool ours;         // made by vrel: its ISO 9660 names are ours too
    } cases[] = {
        {"genisoimage -J -hfs",
         "genisoimage -quiet -J -hfs --hfs-type TEXT --hfs-creator ttxt -o %o " + ShellQuote(longName) + " short.txt",
         false},
        {"vrel -rr -ah", std::string(ORVEL_VREL_PATH) + " %o -rr -ah -a " + ShellQuote(longName) + " -a short.txt -a " +
                             ShellQuote(unicode) + " -a hid.txt -h+ hid.txt </dev/null", true},
        {"vrel -rr -ah+", std::string(ORVEL_VREL_PATH) + " %o -rr -ah+ -a " + ShellQuote(longName) +
                              " -a short.txt -a " + ShellQuote(unicode) + " -a hid.txt -h+ hid.txt </dev/null", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        for (const std::string& name : {longName, std::string("short.txt"), unicode, std::string("hid.txt")})
            WriteWholeFile(dir / name, name);
        const fs::path image = dir / "gh.iso";
        std::string make = c.make;
        make.replace(make.find("%o"), 2, ShellQuote(image.string()));
        const auto made = RunCommand("cd " + ShellQuote(dir.path().string()) + " && " + make + " 2>&1");
        ASSERT_EQ(made.exit_code, c.ours ? 1 : 0) << c.what << "\n" << made.output;  // 1: vrel saved
        const std::string joliet = JolietNames(image);
        const std::string plain = Peer("isoinfo -f -i " + ShellQuote(image.string()));
        ASSERT_NE(joliet.find(longName), std::string::npos) << c.what << "\n" << joliet;

        const auto run = RunVrelOnImage(image, "-c newdir");
        ASSERT_EQ(run.exit_code, 1) << c.what << "\n" << run.output;
        EXPECT_EQ(JolietNames(image), WithNewdir(joliet, "'/newdir'\n")) << c.what;
        EXPECT_EQ(JolietNames(image).find("Desktop"), std::string::npos) << c.what;
        if (!c.ours) {
            // The Finder type and creator come from the Apple volume.
            const std::string env = orvel::test::HfsutilsEnvironment(dir.path());
            const std::string listed =
                Peer(env + "hmount " + ShellQuote(image.string()) + " >/dev/null && " + env + "hls -l; " + env + "humount");
            size_t typed = 0;
            for (size_t at = listed.find("TEXT/ttxt"); at != std::string::npos; at = listed.find("TEXT/ttxt", at + 1))
                ++typed;
            EXPECT_EQ(typed, 2u) << listed;
        }
        if (c.ours) {
            EXPECT_EQ(Peer("isoinfo -f -i " + ShellQuote(image.string())), WithNewdir(plain, "/NEWDIR\n")) << c.what;
            // The existence bit, the hidden attribute, in both trees.
            for (const std::string tree : {"", "-J "}) {
                const std::string listed = Peer("isoinfo " + tree + "-l -i " + ShellQuote(image.string()));
                const std::string entry = tree.empty() ? " 01]  HID.TXT" : " 01]  hid.txt";
                EXPECT_NE(listed.find(entry), std::string::npos) << c.what << " " << tree << "\n" << listed;
            }
        }
    }
}

namespace {

// The lines of a listing, sorted, with the ";1" of ISO 9660 file names
// dropped (a save writes identifiers without a version, as every save of
// this program does).
std::set<std::string> ListedNames(const std::string& listing)
{
    std::set<std::string> names;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 2 && line.compare(line.size() - 2, 2, ";1") == 0)
            line.resize(line.size() - 2);
        if (!line.empty())
            names.insert(line);
    }
    return names;
}

// "f TYPE/CREA name" and "d name" for each entry hls -laR lists.
std::set<std::string> AppleEntries(const std::string& listing)
{
    static const std::regex entry(R"(^([fd])i?\s+(\S{4}/\S{4}\s)?.*\s(\d\d:\d\d|\d{4}) (.+)$)");
    std::set<std::string> entries;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, entry)) {
            const std::string type = m[2].str();
            entries.insert(m[1].str() + " " + (type.empty() ? "" : type.substr(0, 9) + " ") + m[4].str());
        }
    }
    return entries;
}

}  // namespace

// A hybrid of ISO 9660 and HFS alone: the document shows the Apple names,
// but for a name HFS cut to 31 characters, which lost the extension its ISO
// 9660 name has.  A save keeps the ISO 9660 names as the image has them, the
// Apple volume keeps its own names, type and creator and its desktop
// database, which becomes a file of no other tree, whichever the save
// switches on; a tree switched on takes the names shown.
TEST(VrelSave, HybridOfISO9660AndHFSAloneKeepsItsISO9660Names)
{
    const std::string longName = "a_rather_long_file_name_of_forty_characters.txt";
    const std::string macFolder = "Folder with a long Mac name";
    TempDir dir;
    fs::create_directories(dir / "src" / macFolder);
    WriteWholeFile(dir / "src" / longName, std::string(3000, 'l'));
    WriteWholeFile(dir / "src" / "short.txt", "short\n");
    WriteWholeFile(dir / "src" / macFolder / "inner.txt", "inner\n");
    const fs::path source = dir / "h.iso";
    Peer("genisoimage -quiet -hfs --hfs-type TEXT --hfs-creator ttxt -o " + ShellQuote(source.string()) + " " +
         ShellQuote((dir / "src").string()));
    const std::set<std::string> plain = ListedNames(Peer("isoinfo -f -i " + ShellQuote(source.string())));
    ASSERT_EQ(plain, (std::set<std::string>{"/A_RATHER.TXT", "/FOLDER_W", "/FOLDER_W/INNER.TXT", "/SHORT.TXT"}));

    const std::string env = orvel::test::HfsutilsEnvironment(dir.path());
    struct Case {
        const char* commands;
        const char* otherTree;  // the isoinfo option of the tree it switches on
    } cases[] = {{"-c newdir", nullptr}, {"-aj -c newdir", "-J"}, {"-ar -c newdir", "-R"}, {"-au -c newdir", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commands);
        const fs::path image = dir / "edit.iso";
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        const auto run = RunVrelOnImage(image, c.commands);
        ASSERT_EQ(run.exit_code, 1) << run.output;
        const std::string img = ShellQuote(image.string());

        std::set<std::string> expected = plain;
        expected.insert("/NEWDIR");
        EXPECT_EQ(ListedNames(Peer("isoinfo -f -i " + img)), expected);
        // The names with their extension, in the directory records.
        const std::string records = Peer("isoinfo -l -i " + img);
        EXPECT_NE(records.find("]  A_RATHER.TXT"), std::string::npos) << records;
        EXPECT_NE(records.find("]  INNER.TXT"), std::string::npos) << records;
        if (c.otherTree) {
            const std::string other = Peer(std::string("isoinfo ") + c.otherTree + " -f -i " + img);
            EXPECT_EQ(other.find("esktop"), std::string::npos) << other;
            EXPECT_NE(other.find("/" + macFolder + "/inner.txt"), std::string::npos) << other;
            EXPECT_NE(other.find("/A_RATHER.TXT"), std::string::npos) << other;
        }
        if (std::string(c.commands).find("-au") != std::string::npos) {
            const std::string udf = Peer("7zz -tudf l " + img);
            EXPECT_EQ(udf.find("esktop"), std::string::npos) << udf;
            EXPECT_NE(udf.find("A_RATHER.TXT"), std::string::npos) << udf;
        }

        // The Apple volume lists its files under its own names, type and
        // creator, its desktop database too.
        const std::string listed =
            Peer(env + "hmount " + img + " >/dev/null && " + env + "hls -laR; " + env + "humount");
        EXPECT_EQ(AppleEntries(listed),
                  (std::set<std::string>{"f TEXT/ttxt " + longName.substr(0, 31), "f TEXT/ttxt short.txt",
                                         "d " + macFolder, "f TEXT/ttxt inner.txt", "d newdir",
                                         "f BTFL/DMGR Desktop DB", "f DTFL/DMGR Desktop DF"}))
            << listed;
    }
}

// The HFS+ form of that hybrid (xorriso without Rock Ridge): the ISO 9660
// names stay as the image has them, and the HFS+ volume, judged by
// sleuthkit, keeps its long names and the files' bytes.
TEST(VrelSave, HybridOfISO9660AndHFSPlusAloneKeepsBothNames)
{
    const std::string longName = "a_rather_long_file_name_of_forty_characters.txt";
    TempDir dir;
    fs::create_directories(dir / "src" / "Long folder name");
    WriteWholeFile(dir / "src" / longName, std::string(3000, 'l'));
    WriteWholeFile(dir / "src" / "short.txt", "short\n");
    WriteWholeFile(dir / "src" / "Long folder name" / "inner.txt", "inner\n");
    const fs::path source = dir / "p.iso";
    Peer("xorriso -as mkisofs -quiet --norock -hfsplus -o " + ShellQuote(source.string()) + " " +
         ShellQuote((dir / "src").string()));
    const std::set<std::string> plain = ListedNames(Peer("isoinfo -f -i " + ShellQuote(source.string())));
    ASSERT_EQ(plain, (std::set<std::string>{"/A_RATHER.TXT", "/LONG_FOL", "/LONG_FOL/INNER.TXT", "/SHORT.TXT"}));

    for (const char* commands : {"-c newdir", "-aj -c newdir"}) {
        SCOPED_TRACE(commands);
        const fs::path image = dir / "edit.iso";
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        const auto run = RunVrelOnImage(image, commands);
        ASSERT_EQ(run.exit_code, 1) << run.output;
        const std::string img = ShellQuote(image.string());
        std::set<std::string> expected = plain;
        expected.insert("/NEWDIR");
        EXPECT_EQ(ListedNames(Peer("isoinfo -f -i " + img)), expected);

        const std::string start = Peer("mmls " + img + " | awk '/Apple_HFS/ {print $3 + 0; exit}'");
        ASSERT_FALSE(start.empty());
        const std::string at = " -f hfs -o " + start.substr(0, start.find('\n')) + " " + img;
        const std::string listed = Peer("fls -r -p" + at);
        for (const std::string& name : {longName, std::string("short.txt"), std::string("Long folder name"),
                                        std::string("Long folder name/inner.txt"), std::string("newdir")})
            EXPECT_NE(listed.find("\t" + name + "\n"), std::string::npos) << name << "\n" << listed;
        const std::string inode = Peer("ifind -n " + ShellQuote(longName) + at);
        EXPECT_EQ(Peer("icat" + at + " " + inode.substr(0, inode.find('\n'))), std::string(3000, 'l'));
    }
}

// The same hybrid with a resource fork (genisoimage lists it in ISO 9660 as
// an associated file of the file's name): vrel's save in place writes the
// fork into the Apple volume again and the ISO 9660 tree once, under its
// own name.
TEST(VrelSave, HybridOfISO9660AndHFSAloneKeepsItsResourceForks)
{
    TempDir dir;
    const std::string data = orvel::test::PatternBytes(3000, 4), resource = orvel::test::PatternBytes(5000, 5);
    fs::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "forked.bin", orvel::test::MacBinary("forked", data, resource));
    const fs::path image = dir / "h.iso";
    Peer("genisoimage -quiet -hfs --macbin -o " + ShellQuote(image.string()) + " " + ShellQuote((dir / "src").string()));
    const auto run = RunVrelOnImage(image, "-c newdir");
    ASSERT_EQ(run.exit_code, 1) << run.output;
    EXPECT_EQ(ListedNames(Peer("isoinfo -f -i " + ShellQuote(image.string()))),
              (std::set<std::string>{"/FORKED.BIN", "/NEWDIR"}));
    const std::string env = orvel::test::HfsutilsEnvironment(dir.path());
    const fs::path out = dir / "out.bin";
    Peer(env + "hmount " + ShellQuote(image.string()) + " >/dev/null && " + env + "hcopy -m :forked " +
         ShellQuote(out.string()) + "; " + env + "humount");
    const std::string expected = orvel::test::MacBinary("forked", data, resource);
    const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(out);
    const std::string got(bytes.begin(), bytes.end());
    ASSERT_GE(got.size(), expected.size());
    EXPECT_EQ(expected.substr(128), got.substr(128, expected.size() - 128)) << "the forks differ";
}

// The Apple volume of a Joliet hybrid is not loaded, yet where it lies is
// known: switched off, its header behind the partition map goes too.
TEST(VrelSave, SwitchingOffAPartitionedHFSVolumeErasesItsHeader)
{
    TempDir dir;
    fs::create_directories(dir / "src");
    WriteWholeFile(dir / "src" / "short.txt", std::string("short\n"));
    const fs::path image = dir / "gp.iso";
    orvel::test::MustRunCommand("genisoimage -quiet -J -hfs -part -o " + ShellQuote(image.string()) + " " +
                                ShellQuote((dir / "src").string()));
    // The master directory block, 1024 bytes into the volume: "BD".
    auto headers = [&image] {
        const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(image);
        size_t found = 0;
        for (size_t at = 1024; at + 2 <= std::min<size_t>(bytes.size(), 65536); at += 512)
            found += bytes[at] == 'B' && bytes[at + 1] == 'D';
        return found;
    };
    ASSERT_EQ(headers(), 1u);
    const auto run = RunVrelOnImage(image, "-rh");
    ASSERT_EQ(run.exit_code, 1) << run.output;
    EXPECT_EQ(headers(), 0u);
    EXPECT_NE(Peer("isoinfo -J -f -i " + ShellQuote(image.string())).find("/short.txt"), std::string::npos);
}
