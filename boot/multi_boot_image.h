// The model of a multi-boot menu: its title block, help page and items, the
// project file (".mbi") that stores it with every item's boot image inside,
// the menu script "mboot.mbt" that the menu program runs from the disc, and
// the screen text of the menu for the preview.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class OrvelISONodeFile;

// Status codes of the project file besides the core's 9, 14 and 21.
constexpr int kMultiBootBadProject = 34;    // not a project file, or cut short
constexpr int kMultiBootNoSuchImage = 35;   // the boot image is not in the project file

// A boot image is at most 20 MiB.
constexpr uint64_t kMultiBootMaxImage = 20971520;

struct _ORVEL_BOOT_ITEM {
    static constexpr uint32_t kTypeImage = 0;
    static constexpr uint32_t kTypeBiosDrive = 1;
    static constexpr uint32_t kTypeReboot = 3;
    static constexpr uint32_t kSourceNode = 0;
    static constexpr uint32_t kSourceLocalFile = 1;

    uint32_t Type = kTypeImage;
    uint16_t HotKey = 0;  // virtual key in the low byte; 0x2000 shift, 0x8000 Alt
    std::string Title;      // at most 1,023 bytes
    std::string ImagePath;  // at most 1,023 bytes
    uint32_t Source = kSourceNode;
    int32_t ImageIndex = -1;
    uint8_t BiosDrive = 0;
    OrvelISONodeFile* ImageNode = nullptr;

    void CopyFrom(const _ORVEL_BOOT_ITEM& other) { *this = other; }
};

class OrvelMultiBootImage {
public:
    static constexpr size_t kTextMax = 1023;
    static constexpr uint32_t kVersion = 262495;

    OrvelMultiBootImage() { Clear(); }
    OrvelMultiBootImage(const OrvelMultiBootImage&) = delete;
    OrvelMultiBootImage& operator=(const OrvelMultiBootImage&) = delete;

    void Clear();
    void SetDefaultHeader();
    int SaveToFile(const char* path);
    int LoadFromFile(const char* path);
    int ReadBootImage(int32_t index, std::vector<uint8_t>& image) const;
    // The script with its terminating NUL (length = text + 1); with the flag
    // clear an empty text.
    int GetMenuScript(std::string& script, bool compose) const;
    int ComposeMenuScript(std::string& script) const;
    int ComposeMenuCommands(std::string& script) const;
    // The screen text of the menu, lines ended by CR LF, without the NUL.
    int RenderMenuPreview(std::string& preview) const;

    // Appends a new item and returns it (owned by the project).
    _ORVEL_BOOT_ITEM* AddItem();

    std::string FileName;
    bool HelpEnabled = false;
    std::vector<std::string> HeaderLines;
    std::vector<std::string> HelpLines;
    std::vector<std::unique_ptr<_ORVEL_BOOT_ITEM>> Items;
    _ORVEL_BOOT_ITEM* DefaultItem = nullptr;
    bool WaitFor = true;
    int32_t Timeout = 20;
};

// The menu program's name of a hot key; false (name untouched) when it has
// none.  name receives at most 5 characters and a NUL.
bool HotKeyToKeyName(uint16_t hotKey, char* name);
