/*
 * Formats byte counts and language texts for display; SizeText builds its exact part with
 * ThousandsText.
 */
#include "gui/dialogs/dialog_texts.h"

#include <string>

#include "gui/common/multi_language.h"

namespace orvel::dialogs {

QString ThousandsText(uint64_t value)
{
    const std::string digits = std::to_string(value);
    std::string out;
    // The first group takes the odd digits: 1234567 has 7, so it gets 1 and the rest follow in
    // threes. A multiple of 3 must start with a full group, or the text would begin with a comma.
    size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    out.append(digits, 0, first);
    for (size_t i = first; i < digits.size(); i += 3) {
        out.push_back(',');
        out.append(digits, i, 3);
    }
    return QString::fromStdString(out);
}

QString SizeText(uint64_t value)
{
    // 1536 becomes "1.5 KB (1,536 bytes)"; each limit itself belongs to the larger unit, so 1024
    // reads "1.0 KB".
    QString shortForm;
    if (value < 1024)
        shortForm = QStringLiteral("%1 bytes ").arg(value);
    else if (value < 1048576)
        shortForm = QStringLiteral("%1 KB ").arg(static_cast<double>(value) / 1024, 0, 'f', 1);
    else if (value < 1073741824)
        shortForm = QStringLiteral("%1 MB ").arg(static_cast<double>(value) / 1048576, 0, 'f', 1);
    else
        shortForm = QStringLiteral("%1 GB ").arg(static_cast<double>(value) / 1073741824, 0, 'f', 1);
    return shortForm + QStringLiteral("(%1 bytes)").arg(ThousandsText(value));
}

QString LanguageText(const OrvelMultiLanguage& language, const char* key, const char* english)
{
    return QString::fromStdString(language.GetString(key, english));
}

}  // namespace orvel::dialogs
