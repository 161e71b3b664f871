/*
 * Supplies the three steps from a language name to UTF-8 text: find the row, load the bytes under
 * its resource number, decode them.
 */
#include "gui/mainwindow/language_table.h"

#include <QFile>
#include <QString>

const LanguageRow LanguageTable[16] = {
    {"English", 160},   {"Chinese (Simplified)", 161}, {"Chinese (Traditional)", 162}, {"French", 170},
    {"German", 175},    {"Danish", 163},               {"Portuguese", 164},            {"Swedish", 165},
    {"Norwegian", 166}, {"Dutch", 167},                {"Spanish", 168},               {"Hungarian", 169},
    {"Russian", 171},   {"Italian", 172},              {"Albanian", 173},              {"Korea", 174},
};

int FindLanguageRow(const QString& name)
{
    // The bound repeats the table's size, so a language added there must raise it here and in the
    // header too.
    for (int i = 0; i < 16; ++i)
        if (name.compare(QLatin1String(LanguageTable[i].Name), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool BuiltInLanguageText(int resourceId, QByteArray* text)
{
    QFile file(QStringLiteral(":/languages/%1.lng").arg(resourceId));
    // On failure text keeps its old contents; an empty resource counts as success.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *text = file.readAll();
    return true;
}

std::string DecodeLanguageText(const QByteArray& stored)
{
    if (stored.size() >= 2 && static_cast<unsigned char>(stored[0]) == 0xFF &&
        static_cast<unsigned char>(stored[1]) == 0xFE) {
        // Built from the bytes so the host's byte order does not matter; an
        // odd last byte is no character and is dropped.
        QString text;
        // Low byte first: E9 00 gives 0x00E9, which is returned as C3 A9. Surrogate halves are
        // appended one by one and joined by toStdString.
        for (qsizetype i = 2; i + 1 < stored.size(); i += 2)
            text += QChar(static_cast<char16_t>(static_cast<unsigned char>(stored[i]) |
                                                (static_cast<unsigned char>(stored[i + 1]) << 8)));
        return text.toStdString();
    }
    return stored.toStdString();
}
