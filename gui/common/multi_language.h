// The language object: a parsed language text whose sections translate the
// windows by component name and whose "Strings" section holds the numbered
// message table.
//
// A loaded tree never changes.  Loading parses into a new tree and, only when
// the whole text parses, swaps it in; a failed load leaves the language that
// was in force.  Worker threads look texts up while the user may switch the
// language: every lookup takes its own reference to the tree in force, so a
// switch never frees a tree under a reader.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

class QObject;

// The value of an assignment: empty, a string, an unsigned 32-bit integer or a
// real number.
using OrvelMultiValue = std::variant<std::monostate, std::string, uint32_t, double>;

// One assignment "Name = Value".
class OrvelMultiProperty {
public:
    explicit OrvelMultiProperty(std::string name, bool isSection = false)
        : Name(std::move(name)), IsSection(isSection) {}
    virtual ~OrvelMultiProperty() = default;
    OrvelMultiProperty(const OrvelMultiProperty&) = delete;
    OrvelMultiProperty& operator=(const OrvelMultiProperty&) = delete;

    // Sets the target's property of this name; false when the target has no
    // such property or cannot take the value (the caller goes on regardless).
    virtual bool Apply(QObject* target) const;

    std::string Name;
    OrvelMultiValue Value;
    bool IsSection = false;
};

// A section: named properties and sub-sections in the order the text first
// names them.  A name occurs once in a section.
class OrvelMultiObj : public OrvelMultiProperty {
public:
    explicit OrvelMultiObj(std::string name) : OrvelMultiProperty(std::move(name), true) {}

    bool Apply(QObject* target) const override;

    OrvelMultiProperty* FindChild(const std::string& name) const;
    void DeleteChildren() { Children.clear(); }

    std::vector<std::unique_ptr<OrvelMultiProperty>> Children;
};

// The section "Columns" below a list view: its children are numbered columns.
class OrvelMultiColumns : public OrvelMultiObj {
public:
    explicit OrvelMultiColumns(std::string name) : OrvelMultiObj(std::move(name)) {}

    bool Apply(QObject* target) const override;
};

// One parsed text: the root section and its message table.
struct OrvelMultiTree {
    OrvelMultiTree() : Root(std::string()) {}
    OrvelMultiObj Root;
    const OrvelMultiObj* StringsSection = nullptr;
};

class OrvelMultiLanguage {
public:
    // Lines hold at most this many characters, the line end not counted.
    static constexpr size_t kMaxLineChars = 4096;

    OrvelMultiLanguage() = default;
    OrvelMultiLanguage(const OrvelMultiLanguage&) = delete;
    OrvelMultiLanguage& operator=(const OrvelMultiLanguage&) = delete;

    // Parses text (UTF-8; lines end at CR, a LF right after CR belongs to the
    // line end) into a new tree.  True on success, and the new tree is then in
    // force; false leaves the tree in force unchanged.
    bool LoadFromText(const std::string& text);

    // Parses one text without touching any language; null when it fails.
    static std::shared_ptr<const OrvelMultiTree> Parse(const std::string& text);

    // One line into tree; stack holds the open sections, innermost last.
    static bool ParseLine(const std::string& line, OrvelMultiTree& tree, std::vector<OrvelMultiObj*>& stack);

    // Applies the top-level section named like the form's objectName; false
    // when there is none (the form keeps its texts).
    bool ApplyToForm(QObject* form) const;

    // The message-table text of key (a decimal number as text), converted to
    // text; a copy of fallback when no table is loaded or the key is missing
    // (an empty text for a null fallback).
    std::string GetString(const char* key, const char* fallback) const;

    // Drops the loaded tree: every lookup gives its default again.
    void Clear();

    // The tree in force, kept alive for as long as the caller holds it.
    std::shared_ptr<const OrvelMultiTree> Snapshot() const;

private:
    mutable std::mutex lock_;  // guards only the pointer swap and copy
    std::shared_ptr<const OrvelMultiTree> tree_;
};

// Formats the message of key with its printf conversions.  The translated
// text is used only when its conversions match englishFormat's one for one in
// order, flags, widths and precisions included; otherwise (a translation that
// would read the arguments wrongly, or pad them to any length) the English
// default is formatted instead.
std::string FormatLanguageText(const OrvelMultiLanguage& language, const char* key, const char* englishFormat, ...)
    __attribute__((format(printf, 3, 4)));

// The conversions of a printf format in order ("d", "s", "lu", ...; "*" for a
// star width or precision); "%%" counts as none.  False when the format holds
// a conversion that a translated text must never bring in (%n) or ends inside
// a conversion.
bool PrintfConversions(const std::string& format, std::vector<std::string>* conversions);
