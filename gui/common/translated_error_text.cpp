/*
 * Turns a status code into text: disk-image engine codes get their fixed text, codes in the table
 * go through the loaded language, and the English text stands in for the rest.
 */
#include "gui/common/translated_error_text.h"

#include "core/disk_image_error_text.h"
#include "gui/common/multi_language.h"

namespace {

struct CodeKey {
    ImageError code;
    const char* key;
};

// The keys stop following the codes after 16: the language texts carry these
// numbers, so they stay as they are.
constexpr CodeKey kKeys[] = {
    {0, "55"},  {1, "56"},  {2, "57"},  {3, "58"},  {4, "59"},  {5, "60"},  {6, "61"},  {7, "62"},
    {8, "63"},  {9, "64"},  {10, "65"}, {11, "66"}, {12, "67"}, {13, "68"}, {14, "69"}, {15, "70"},
    {16, "71"}, {17, "74"}, {20, "73"}, {24, "72"}, {27, "78"}, {29, "75"}, {31, "77"},
};

constexpr ImageError kEngineCodes = 0x40000;

}  // namespace

const char* TranslatedErrorKey(ImageError code)
{
    // Matching is exact, so a code inside a gap of the table, such as 18, gives null and its
    // English text is used.
    for (const CodeKey& entry : kKeys)
        if (entry.code == code)
            return entry.key;
    return nullptr;
}

std::string GetTranslatedErrorText(const OrvelMultiLanguage& language, ImageError code)
{
    const char* english = ErrorText(code);
    // Tested first, so codes from 0x40000 up never reach the language table.
    if (code >= kEngineCodes) {
        const char* disk = DiskImageErrorText(code);
        return disk ? disk : english;
    }
    if (const char* key = TranslatedErrorKey(code))
        return language.GetString(key, english);
    return english;
}
