// The built-in languages: their names, the resource numbers of their texts,
// and how a stored text becomes the UTF-8 the parser reads.
#pragma once

#include <QByteArray>
#include <functional>
#include <string>

struct LanguageRow {
    const char* Name;  // also what the Language setting stores
    int ResourceId;
};

// The 16 languages in menu order.
extern const LanguageRow LanguageTable[16];

// The row whose name equals name without regard to case, or -1.
int FindLanguageRow(const QString& name);

// Gives the stored text of a language resource; false when there is none.
using LanguageTextSource = std::function<bool(int resourceId, QByteArray* text)>;

// The program's own texts: the Qt resources ":/languages/<id>.lng".
bool BuiltInLanguageText(int resourceId, QByteArray* text);

// A text that begins with FF FE is UTF-16LE and is decoded; any other text is
// taken as UTF-8 as it stands.
std::string DecodeLanguageText(const QByteArray& stored);
