/*
 * Writes a small DVD-Video folder in which the sector numbers in the IFO headers are computed from
 * the same layout that sizes the files. File bodies are a seeded pattern, and each IFO gets its
 * header laid over the start of that pattern. A written file can then be looked up by name and one
 * 32-bit field in it overwritten, which leaves the rest of the folder consistent.
 */
#include "tests/support/dvd_folder.h"

#include <cctype>
#include <fstream>

#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace orvel::test {

namespace {

std::string Filler(uint32_t sectors, unsigned seed)
{
    std::string data(size_t{sectors} * 2048, '\0');
    // i * 29 alone repeats after 256 bytes and so would make all sectors alike. The i >> 11 term,
    // the sector number, shifts each next sector by 7, and the seed shifts whole files: the first
    // byte is 102 for seed 1 and 203 for seed 2.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 29 + seed * 101 + (i >> 11) * 7 + 1) & 0xFF);
    return data;
}

void PutBe32(std::string& data, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i) data[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

std::string Ifo(const char* identifier, uint32_t sectors, uint32_t setSectors, uint32_t menuStart,
                uint32_t titleStart, unsigned seed)
{
    std::string data = Filler(sectors, seed);
    // Clears up to the end of the last field, 0xC4 + 4 = 0xC8. At least one sector is needed for
    // this.
    std::fill(data.begin(), data.begin() + 0xC8, '\0');
    // The identifier must be exactly 12 characters long; any other length would change the size of
    // the data and move what follows.
    data.replace(0, 12, identifier);
    // These two fields hold the last sector's number, not a count: a set of 7 sectors is stored as
    // 6.
    PutBe32(data, 12, setSectors - 1);
    PutBe32(data, 28, sectors - 1);
    PutBe32(data, 0xC0, menuStart);
    PutBe32(data, 0xC4, titleStart);
    return data;
}

std::string Cased(std::string name, bool lower)
{
    if (lower)
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

fs::path WriteDvdFolder(const fs::path& dir, const DvdFolderLayout& l)
{
    const fs::path video = dir / Cased("VIDEO_TS", l.lowerCaseNames);
    fs::create_directories(video);
    if (l.audioFolder)
        fs::create_directories(dir / Cased("AUDIO_TS", l.lowerCaseNames));
    auto write = [&](const std::string& name, const std::string& data) {
        WriteWholeFile(video / Cased(name, l.lowerCaseNames), data);
    };
    // The spare sectors raise the declared size of the set without any file behind them.
    const uint32_t managerSet = l.managerIfo + l.managerVob + l.managerBup + l.managerSpare;
    const std::string managerIfo =
        Ifo("DVDVIDEO-VMG", l.managerIfo, managerSet, l.managerVob ? l.managerIfo : 0, 1, 1);
    write("VIDEO_TS.IFO", managerIfo);
    if (l.managerVob)
        write("VIDEO_TS.VOB", Filler(l.managerVob, 2));
    if (l.managerBup)
        write("VIDEO_TS.BUP", Filler(l.managerBup, 6));

    uint32_t titleSet = l.titleIfo + l.menuVob + l.titleBup;
    for (uint32_t sectors : l.titleVobs) titleSet += sectors;
    // The files are taken to follow one another: IFO, menu, titles, backup. With the default
    // layout the set is 3 + 2 + 3 + 4 + 1 = 13 sectors, the menu starts at 3 and the titles at 5.
    const std::string titleIfo =
        Ifo("DVDVIDEO-VTS", l.titleIfo, titleSet, l.menuVob ? l.titleIfo : 0, l.titleIfo + l.menuVob, 3);
    write("VTS_01_0.IFO", titleIfo);
    if (l.menuVob)
        write("VTS_01_0.VOB", Filler(l.menuVob, 4));
    for (size_t i = 0; i < l.titleVobs.size(); ++i)
        write("VTS_01_" + std::to_string(i + 1) + ".VOB", Filler(l.titleVobs[i], 5 + static_cast<unsigned>(i)));
    if (l.titleBup)
        write("VTS_01_0.BUP", Filler(l.titleBup, 20));
    return video / Cased("VIDEO_TS.IFO", l.lowerCaseNames);
}

fs::path DvdFile(const fs::path& dir, const std::string& name)
{
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
        // Only the name on disk is put in capitals, so name has to be given in capitals. The path
        // is empty when nothing matches.
        std::string a = entry.path().filename().string(), b = name;
        for (char& c : a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (a == b)
            return entry.path();
    }
    return {};
}

void PatchBe32(const fs::path& file, uint32_t offset, uint32_t value)
{
    // Opening for both reading and writing keeps the existing bytes, where writing alone would
    // empty the file.
    std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
    stream.seekp(offset);
    const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    stream.write(bytes, 4);
}

}  // namespace orvel::test
