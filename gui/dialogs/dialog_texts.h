// Small text helpers the property and search windows share: sizes with
// thousands separators, the short size form, and language lookups as QString.
#pragma once

#include "gui/common/named_component.h"

#include <QString>
#include <cstdint>

class OrvelMultiLanguage;
class QWidget;

namespace orvel::dialogs {

// 1234567 -> "1,234,567".
QString ThousandsText(uint64_t value);
// "%d bytes " below 1 KiB, else "%.1f KB ", "%.1f MB ", "%.1f GB ", followed
// by the exact form "(1,234 bytes)".
QString SizeText(uint64_t value);
// The message-table text of key, or the English default.
QString LanguageText(const OrvelMultiLanguage& language, const char* key, const char* english);
}  // namespace orvel::dialogs
