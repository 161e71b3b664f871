/*
 * Turns a language text into a tree of sections and properties, keeps one such tree in force and
 * answers message lookups from it. Parse cuts the text into lines and hands each to ParseLine,
 * which opens or closes a section on a stack or stores an assignment in the innermost open one.
 * LoadFromText publishes the finished tree by swapping a shared pointer under the lock. GetString
 * reads through its own snapshot, and FormatLanguageText checks the text found against the English
 * format before passing it to vsnprintf.
 */
#include "gui/common/multi_language.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsIdentChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// What may follow a section name or a number.
bool IsTokenEnd(const std::string& s, size_t i) { return i >= s.size() || IsBlank(s[i]) || s[i] == ';'; }

size_t SkipBlanks(const std::string& s, size_t i)
{
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    return i;
}

// Returns the index after the run and leaves out empty when no identifier character stands at i,
// so callers test for an empty name instead of a failure result.
size_t ReadIdentifier(const std::string& s, size_t i, std::string* out)
{
    size_t start = i;
    while (i < s.size() && IsIdentChar(s[i]))
        ++i;
    out->assign(s, start, i - start);
    return i;
}

// Characters, not bytes: the texts are UTF-8 and a line's limit counts what
// the translator typed.
size_t CountChars(const char* begin, size_t bytes)
{
    // UTF-8 continuation bytes have the form 10xxxxxx and are skipped: the two bytes C3 A9 count
    // as one character.
    size_t n = 0;
    for (size_t i = 0; i < bytes; ++i)
        if ((static_cast<unsigned char>(begin[i]) & 0xC0) != 0x80)
            ++n;
    return n;
}

OrvelMultiObj* Current(OrvelMultiTree& tree, std::vector<OrvelMultiObj*>& stack)
{
    return stack.empty() ? &tree.Root : stack.back();
}

// The section name in parent, found or created; null when the name is taken by
// a property.
OrvelMultiObj* OpenSection(OrvelMultiObj* parent, const std::string& name)
{
    // Opening a section that already exists continues it, so a text may fill one section in
    // several places.
    if (OrvelMultiProperty* found = parent->FindChild(name))
        return found->IsSection ? static_cast<OrvelMultiObj*>(found) : nullptr;
    std::unique_ptr<OrvelMultiObj> section;
    if (name == "Columns")
        section = std::make_unique<OrvelMultiColumns>(name);
    else
        section = std::make_unique<OrvelMultiObj>(name);
    // The raw pointer stays good after the move and when Children grows, because the vector moves
    // the unique_ptrs and not the sections. The stack of open sections relies on this.
    OrvelMultiObj* raw = section.get();
    parent->Children.push_back(std::move(section));
    return raw;
}

bool ParseDigits(const std::string& run, int base, uint32_t* out)
{
    uint64_t value = 0;
    for (char c : run) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // The range is checked after every digit, so value is at most 4294967295 before this step
        // and the 64-bit product cannot overflow. 4294967295 is accepted, 4294967296 is refused.
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > UINT32_MAX)  // a number that does not fit is a typing error, not a value
            return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

bool AllDigits(const std::string& run)
{
    for (char c : run)
        if (c < '0' || c > '9')
            return false;
    return !run.empty();
}

// A number value starting at i: a run, optionally "." and a second run.
bool ParseNumber(const std::string& s, size_t i, OrvelMultiValue* value)
{
    std::string whole, fraction;
    // The run takes letters as well as digits. That serves hexadecimal, and it makes "12ab" fail
    // the digit test as a whole instead of being read as 12.
    i = ReadIdentifier(s, i, &whole);
    bool real = false;
    if (i < s.size() && s[i] == '.') {
        real = true;
        i = ReadIdentifier(s, i + 1, &fraction);
    }
    // A second point is no token end, so "1.2.3" is refused here.
    if (!IsTokenEnd(s, i) || whole.empty())
        return false;
    if (real) {
        if (!AllDigits(whole) || !AllDigits(fraction))
            return false;
        *value = std::strtod((whole + "." + fraction).c_str(), nullptr);
        return true;
    }
    uint32_t n = 0;
    // Hexadecimal needs the 0x prefix; a leading zero alone changes nothing, so "010" is ten and
    // "0x10" is sixteen.
    if (whole.size() >= 2 && whole[0] == '0' && (whole[1] == 'x' || whole[1] == 'X')) {
        if (!ParseDigits(whole.substr(2), 16, &n))
            return false;
    } else if (!AllDigits(whole) || !ParseDigits(whole, 10, &n)) {
        return false;
    }
    *value = n;
    return true;
}

bool ParseValue(const std::string& s, size_t i, OrvelMultiValue* value)
{
    // An assignment with nothing after the "=", or just a comment, stores the number 0 and not an
    // empty value; GetString then gives "0" for it.
    if (i >= s.size() || s[i] == ';') {
        *value = uint32_t{0};
        return true;
    }
    // A string ends at the kind of quote that opened it, so the other kind may stand inside. The
    // backslash stays in the value: 'it\'s' is stored as it\'s. Whatever follows the closing quote
    // is not read.
    char quote = s[i];
    if (quote == '\'' || quote == '"') {
        // No escapes: a backslash only keeps the quote after it from closing.
        for (size_t j = i + 1; j < s.size(); ++j)
            if (s[j] == quote && s[j - 1] != '\\') {
                *value = s.substr(i + 1, j - i - 1);
                return true;
            }
        return false;
    }
    // A sign is no identifier character, so "-5" is refused.
    if (!IsIdentChar(quote))
        return false;
    return ParseNumber(s, i, value);
}

bool ParseSectionOpen(const std::string& s, size_t i, OrvelMultiTree& tree, std::vector<OrvelMultiObj*>& stack)
{
    std::string name;
    i = ReadIdentifier(s, SkipBlanks(s, i), &name);
    if (name.empty() || !IsTokenEnd(s, i))
        return false;
    OrvelMultiObj* section = OpenSection(Current(tree, stack), name);
    if (!section)
        return false;
    stack.push_back(section);
    return true;
}

bool ParseAssignment(const std::string& s, size_t i, OrvelMultiTree& tree, std::vector<OrvelMultiObj*>& stack)
{
    // A dotted name is followed from the innermost open section downwards without touching the
    // stack, so the next line starts from the same section again.
    OrvelMultiObj* section = Current(tree, stack);
    std::string name;
    // For "A.B.C = 1" the first two passes open or create the sections A and B, and the third
    // leaves the loop with C as the property's name.
    for (;;) {
        i = ReadIdentifier(s, i, &name);
        if (name.empty())
            return false;
        if (i >= s.size() || s[i] != '.')
            break;
        section = OpenSection(section, name);
        if (!section)
            return false;
        ++i;
    }
    i = SkipBlanks(s, i);
    if (i >= s.size() || s[i] != '=')
        return false;
    // Assigning a name again overwrites the value in its old place, which keeps names unique
    // within a section.
    OrvelMultiProperty* property = section->FindChild(name);
    if (property && property->IsSection)
        return false;
    if (!property) {
        section->Children.push_back(std::make_unique<OrvelMultiProperty>(name));
        property = section->Children.back().get();
    }
    // The property is already in the section when its value is parsed. A bad value therefore
    // leaves a changed tree behind, which Parse drops as a whole.
    return ParseValue(s, SkipBlanks(s, i + 1), &property->Value);
}

std::string ValueText(const OrvelMultiValue& value)
{
    if (const std::string* text = std::get_if<std::string>(&value))
        return *text;
    if (const uint32_t* n = std::get_if<uint32_t>(&value))
        return std::to_string(*n);
    if (const double* d = std::get_if<double>(&value)) {
        char buffer[64];
        // %g keeps six significant digits: 3.14159265 becomes 3.14159.
        std::snprintf(buffer, sizeof buffer, "%g", *d);
        return buffer;
    }
    return std::string();
}

}  // namespace

OrvelMultiProperty* OrvelMultiObj::FindChild(const std::string& name) const
{
    for (const auto& child : Children)
        if (child->Name == name)
            return child.get();
    return nullptr;
}

bool OrvelMultiLanguage::ParseLine(const std::string& line, OrvelMultiTree& tree, std::vector<OrvelMultiObj*>& stack)
{
    size_t i = SkipBlanks(line, 0);
    if (i >= line.size() || line[i] == ';')
        return true;
    if (line[i] == ':') {
        if (i + 1 < line.size() && line[i + 1] == '+')
            return ParseSectionOpen(line, i + 2, tree, stack);
        if (i + 1 < line.size() && line[i + 1] == '-') {
            // A close without an open section is an error, unlike a section left open at the end.
            if (stack.empty())
                return false;
            stack.pop_back();
            return true;
        }
        return false;
    }
    if (!IsIdentChar(line[i]))
        return false;
    return ParseAssignment(line, i, tree, stack);
}

std::shared_ptr<const OrvelMultiTree> OrvelMultiLanguage::Parse(const std::string& text)
{
    auto tree = std::make_shared<OrvelMultiTree>();
    std::vector<OrvelMultiObj*> stack;
    size_t pos = 0;
    for (;;) {
        size_t cr = text.find('\r', pos);
        size_t end = cr == std::string::npos ? text.size() : cr;
        // The limit is tested on the line as it stands in the text, before a NUL shortens it.
        if (CountChars(text.data() + pos, end - pos) > kMaxLineChars)
            return nullptr;
        // A NUL ends the text, as it always did for the loader.
        std::string line = text.substr(pos, end - pos);
        size_t nul = line.find('\0');
        bool last = cr == std::string::npos || nul != std::string::npos;
        if (nul != std::string::npos)
            line.resize(nul);
        if (!ParseLine(line, *tree, stack))
            return nullptr;
        if (last)
            break;
        // After a final CR, pos equals the text's size; the next pass then reads one empty line
        // and ends.
        pos = cr + 1;
        if (pos < text.size() && text[pos] == '\n')
            ++pos;
    }
    // Sections left open at the end of the text are no error.
    OrvelMultiProperty* strings = tree->Root.FindChild("Strings");
    // This points into the tree's own Root, so it is valid exactly as long as the tree.
    tree->StringsSection = strings && strings->IsSection ? static_cast<OrvelMultiObj*>(strings) : nullptr;
    return tree;
}

bool OrvelMultiLanguage::LoadFromText(const std::string& text)
{
    // Parsing runs before the lock is taken, so readers wait for no more than the swap.
    std::shared_ptr<const OrvelMultiTree> tree = Parse(text);
    if (!tree)
        return false;
    std::lock_guard<std::mutex> guard(lock_);
    tree_.swap(tree);
    return true;  // the old tree goes when its last reader lets it go
}

void OrvelMultiLanguage::Clear()
{
    // Declared before the guard and so destroyed after it: the old tree is freed with the lock
    // already released.
    std::shared_ptr<const OrvelMultiTree> old;
    std::lock_guard<std::mutex> guard(lock_);
    tree_.swap(old);
}

std::shared_ptr<const OrvelMultiTree> OrvelMultiLanguage::Snapshot() const
{
    // The copy needs the lock, since copying a shared_ptr while another thread swaps it is a data
    // race.
    std::lock_guard<std::mutex> guard(lock_);
    return tree_;
}

std::string OrvelMultiLanguage::GetString(const char* key, const char* fallback) const
{
    // The snapshot keeps entry alive until its text has been copied into the result, even if the
    // language changes meanwhile.
    std::shared_ptr<const OrvelMultiTree> tree = Snapshot();
    if (tree && tree->StringsSection && key)
        if (const OrvelMultiProperty* entry = tree->StringsSection->FindChild(key))
            if (!entry->IsSection)
                return ValueText(entry->Value);
    return fallback ? std::string(fallback) : std::string();
}

namespace {

// The conversions of format in order; with withWidths each one is its whole
// text from the "%" (flags, width and precision included), else only its
// length modifier and letter, with "*" for each star.
bool PrintfSpecs(const std::string& format, std::vector<std::string>* specs, bool withWidths)
{
    specs->clear();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        // For "%-5.*lu" the list gets the whole "%-5.*lu" with widths, and "*" followed by "lu"
        // without.
        const size_t start = i;
        if (++i >= format.size())
            return false;
        if (format[i] == '%')
            continue;
        std::string conversion;
        while (i < format.size() && std::strchr("-+ #0123456789.*", format[i])) {
            if (format[i] == '*' && !withWidths)
                specs->push_back("*");
            ++i;
        }
        while (i < format.size() && std::strchr("hlLqjzt", format[i]))
            conversion += format[i++];
        if (i >= format.size() || !std::strchr("diouxXeEfFgGaAcsp", format[i]))
            return false;  // %n and unknown conversions are never taken from a text
        conversion += format[i];
        specs->push_back(withWidths ? format.substr(start, i + 1 - start) : conversion);
    }
    return true;
}

}  // namespace

bool PrintfConversions(const std::string& format, std::vector<std::string>* conversions)
{
    return PrintfSpecs(format, conversions, false);
}

std::string FormatLanguageText(const OrvelMultiLanguage& language, const char* key, const char* englishFormat, ...)
{
    // englishFormat must not be null, as it is made into a std::string for the comparison below.
    std::string text = language.GetString(key, englishFormat);
    std::vector<std::string> wanted, found;
    // Flags, widths and precisions must match too: a language text is a file
    // format, and a width of its own ("%999999999d") would make a string of
    // a gigabyte.
    if (!PrintfSpecs(englishFormat, &wanted, true) || !PrintfSpecs(text, &found, true) || wanted != found)
        text = englishFormat;
    va_list args;
    va_start(args, englishFormat);
    // The first vsnprintf uses up args, so the second pass needs a copy taken beforehand.
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, text.c_str(), args);
    va_end(args);
    std::string out;
    // A negative length reports a formatting error; it gives an empty text, as length 0 does.
    if (length > 0) {
        // The extra byte takes the terminating NUL and is cut off again: a length of 5 writes into
        // 6 bytes and returns 5.
        out.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(out.data(), out.size(), text.c_str(), again);
        out.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return out;
}
