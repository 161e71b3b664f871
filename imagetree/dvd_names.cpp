/*
 * Makes the names of title set files, decodes IFO header fields and looks up tree nodes by name
 * and kind.
 */
#include "imagetree/dvd_names.h"

#include <cctype>
#include <cstdio>

#include "imagetree/iso_node_file.h"
#include "imagetree/iso_node_tree.h"

namespace orvel::dvd {

namespace {

std::string Format(const char* pattern, int set, int part)
{
    char name[32];
    // The IFO and BUP patterns have no second %d, so snprintf ignores part; set 1, part 2 gives
    // VTS_01_2.VOB.
    std::snprintf(name, sizeof name, pattern, set, part);
    return name;
}

}  // namespace

std::string TitleSetIfo(int set) { return Format("VTS_%02d_0.IFO", set, 0); }
std::string TitleSetBup(int set) { return Format("VTS_%02d_0.BUP", set, 0); }
std::string TitleSetVob(int set, int part) { return Format("VTS_%02d_%d.VOB", set, part); }

bool HasIdentifier(const char* head, const char* identifier)
{
    // Only head is upper-cased, so identifier must already be in capitals.
    for (int i = 0; i < 12; ++i)
        if (std::toupper(static_cast<unsigned char>(head[i])) != static_cast<unsigned char>(identifier[i]))
            return false;
    return true;
}

uint32_t ReadBe32(const uint8_t* b)
{
    // Widening before the shift keeps a first byte of 0x80 or more out of int's sign bit.
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

OrvelISONodeTree* FindFolder(OrvelISONodeTree* parent, const std::string& name)
{
    // A null parent yields null, so look-ups can be chained unchecked.
    OrvelISONodeObject* node = parent ? parent->FindChild(name.c_str()) : nullptr;
    return node && node->IsFolder() ? static_cast<OrvelISONodeTree*>(node) : nullptr;
}

OrvelISONodeFile* FindFile(OrvelISONodeTree* parent, const std::string& name)
{
    OrvelISONodeObject* node = parent ? parent->FindChild(name.c_str()) : nullptr;
    // The kind test must precede the downcast: a folder may bear the name.
    return node && node->IsFile() ? static_cast<OrvelISONodeFile*>(node) : nullptr;
}

}  // namespace orvel::dvd
