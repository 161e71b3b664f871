/*
 * Builds FAT volumes byte by byte, runs outside tools on them and compares folder trees. A
 * HandImage is changed in memory through its FAT and slot helpers and reaches the disk only in
 * Save; OpenFat then loads it and FindNode looks into the resulting tree. WriteBlankVolume covers
 * other layouts and writes straight to a file. MakeSampleTree and CompareTrees serve the two ends
 * of a round trip: known files in, differences out.
 */
#include "tests/fat/fat_fixtures.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "fat/fat_layout.h"
#include "fat/floppy_templates.h"
#include "tests/support/test_support.h"

namespace orvel::test {

namespace fs = std::filesystem;

HandImage::HandImage() : bytes(BuildBlankFloppy(0)) {}

void HandImage::SetFat(uint32_t cluster, uint32_t value)
{
    // Both FAT copies get the value and so stay equal; they lie nine sectors apart (0x1400 - 0x200
    // = 0x1200 bytes).
    SetFATEntryIn(bytes.data() + 0x200, 12, cluster, value);
    SetFATEntryIn(bytes.data() + 0x1400, 12, cluster, value);
}

void HandImage::PutEntry(uint8_t* at, const char* name, uint8_t attribute, uint32_t cluster, uint32_t size)
{
    // Clearing the slot first leaves the fields not set below at zero, the time among them. The
    // copy takes exactly 11 bytes, so a shorter name must be padded with spaces.
    std::memset(at, 0, 32);
    std::memcpy(at, name, 11);
    at[11] = attribute;
    at[24] = 0x21;  // 1980-01-01
    fat::PutLe16(at + 26, cluster);
    fat::PutLe32(at + 28, size);
}

void HandImage::Save(const fs::path& path) const
{
    WriteWholeFile(path, bytes.data(), bytes.size());
}

void WriteBlankVolume(const fs::path& path, uint16_t bytesPerSector, uint8_t sectorsPerCluster, uint16_t reserved,
                      uint16_t rootEntries, uint32_t totalSectors, uint16_t sectorsPerFat, uint8_t media)
{
    // A sector needs at least 512 bytes, because the signature goes to offsets 510 and 511
    // whatever the sector size.
    std::vector<uint8_t> sector(bytesPerSector, 0);
    sector[0] = 0xEB;
    sector[1] = 0x3C;
    sector[2] = 0x90;
    std::memcpy(sector.data() + 3, "TESTFAT ", 8);
    fat::PutLe16(&sector[11], bytesPerSector);
    sector[13] = sectorsPerCluster;
    fat::PutLe16(&sector[14], reserved);
    sector[16] = 2;
    fat::PutLe16(&sector[17], rootEntries);
    // Only one of the two size fields is filled and the other stays zero: 2,880 sectors go into
    // the 16-bit field at 19, 65,536 into the 32-bit one at 32.
    if (totalSectors < 0x10000)
        fat::PutLe16(&sector[19], totalSectors);
    else
        fat::PutLe32(&sector[32], totalSectors);
    sector[21] = media;
    fat::PutLe16(&sector[22], sectorsPerFat);
    sector[510] = 0x55;
    sector[511] = 0xAA;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(sector.data()), std::streamsize(sector.size()));
    // Both FATs start with the media byte and an end mark.
    for (int copy = 0; copy < 2; ++copy) {
        // With 512-byte sectors, 1 reserved and 9 per FAT, the copies start at 512 and 5,120.
        out.seekp(std::streamoff(bytesPerSector) * (reserved + copy * sectorsPerFat));
        const char head[4] = {char(media), char(0xFF), char(0xFF), char(0xFF)};
        out.write(head, 4);
    }
    out.close();
    // Resizing comes after the close, so that buffered writes are already in the file. The product
    // is taken in 64 bits because large volumes pass 4 GB.
    fs::resize_file(path, uint64_t(totalSectors) * bytesPerSector);
}

int OpenFat(OrvelFATControl& control, const fs::path& path)
{
    return control.Open(path.c_str());
}

OrvelDIObject* FindNode(OrvelDIControl& control, const std::string& path)
{
    OrvelDIObject* at = control.Root;
    std::stringstream parts(path);
    std::string part;
    // The walk ends with null at the first part that is missing. Empty parts are skipped, so "",
    // "/" and "//" give the root and a leading slash changes nothing.
    while (at && std::getline(parts, part, '/')) {
        if (!part.empty())
            at = at->FindChild(part.c_str());
    }
    return at;
}

PeerResult RunPeer(const std::string& command)
{
    // The settings are put in front through env, so they reach only the first program of the
    // command, not one after a pipe or semicolon.
    const CommandResult result =
        RunCommand("env LC_ALL=C.UTF-8 TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT= " + command);
    return {result.exit_code, result.output};
}

PeerResult RunFatimage(const std::string& arguments)
{
    return RunPeer(ShellQuote(ORVEL_FATIMAGE_PATH) + " " + arguments);
}

std::string CompareTrees(const fs::path& a, const fs::path& b, bool checkTimes)
{
    std::ostringstream out;
    std::set<std::string> names;
    // Names from both sides go into one sorted set, so a file missing on either side is seen and
    // the report has a stable order.
    for (const auto& side : {a, b})
        for (const auto& entry : fs::recursive_directory_iterator(side))
            names.insert(fs::relative(entry.path(), side).string());
    for (const std::string& name : names) {
        const fs::path pa = a / name, pb = b / name;
        if (!fs::exists(pa) || !fs::exists(pb)) {
            out << "only in " << (fs::exists(pa) ? a : b) << ": " << name << "\n";
            continue;
        }
        if (fs::is_directory(pa) != fs::is_directory(pb)) {
            out << "kind differs: " << name << "\n";
            continue;
        }
        if (fs::is_directory(pa))
            continue;
        if (ReadWholeFile(pa) != ReadWholeFile(pb))
            out << "bytes differ: " << name << "\n";
        if (checkTimes) {
            struct stat sa{}, sb{};
            stat(pa.c_str(), &sa);
            stat(pb.c_str(), &sb);
            // DOS times count in steps of two seconds, so a file that went through an image may
            // differ by that much.
            if (std::llabs(int64_t(sa.st_mtime) - int64_t(sb.st_mtime)) > 2)
                out << "times differ: " << name << " " << sa.st_mtime << " " << sb.st_mtime << "\n";
        }
    }
    return out.str();
}

void MakeSampleTree(const fs::path& root, int filesPerFolder)
{
    // The literal is split after \xBC because the "be" that follows would be read as more hex
    // digits.
    const char* folders[] = {"", "Mixed Case Folder", "Mixed Case Folder/level two",
                             "Mixed Case Folder/level two/\xC3\xBC" "ber drei", "UPPER"};
    const char* names[] = {"readme.txt", "A very long file name with spaces.text", "\xC3\xA9t\xC3\xA9 r\xC3\xA9sum\xC3\xA9.doc",
                           "UPPER.TXT", "MiXeD.CaSe", "data+plus[1].bin", "noext", "two.dots.tar.gz"};
    int serial = 0;
    for (const char* folder : folders) {
        fs::create_directories(root / folder);
        for (int i = 0; i < filesPerFolder; ++i) {
            const std::string base = names[i % 8];
            // From the ninth file on the names repeat, so the index goes in front: file 8 is "8
            // readme.txt".
            const std::string name = i < 8 ? base : std::to_string(i) + " " + base;
            // Sizes and contents vary but are the same on every run: serial 0 gives just "0",
            // serial 1 gives 2,919 times 'b' and then "1".
            std::string data(size_t((serial * 7919) % 5000), char('a' + serial % 26));
            data += std::to_string(serial++);
            WriteWholeFile(root / folder / name, data);
            // Even seconds: the DOS time keeps no odd ones.
            const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * (serial % 300));
            fs::last_write_time(root / folder / name, when);
        }
    }
}

}  // namespace orvel::test
