/*
 * Stores the window layout in QSettings and reads it back. SaveLayout and RestoreLayout are tied
 * together by the key strings alone, so a key renamed in one must be renamed in the other. Reading
 * goes through helpers that keep a value never stored apart from zero or false. The size limits
 * apply on reading; SaveLayout writes sizes as given.
 */
#include "gui/mainwindow/main_layout.h"

#include <QSettings>
#include <QString>

namespace {

std::optional<int> ReadInt(const QSettings& settings, const char* key)
{
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    // Parsing in 64 bits lets a size stored as unsigned pass: 4294967295 becomes -1 here, which
    // AtLeast then raises to the minimum.
    return static_cast<int>(number);
}

// The stored sizes were compared unsigned: a negative one is as large as a
// size gets, which no screen shows; it gets the smallest size instead.
std::optional<int> AtLeast(std::optional<int> value, int smallest)
{
    if (!value)
        return value;
    return *value < smallest ? smallest : *value;
}

// A nonzero number reads as true; a stored text that is no number, even the word true, reads as
// unset.
std::optional<bool> ReadFlag(const QSettings& settings, const char* key)
{
    const std::optional<int> value = ReadInt(settings, key);
    if (!value)
        return std::nullopt;
    return *value != 0;
}

}  // namespace

bool SaveLayout(QSettings& settings, const MainLayout& layout)
{
    if (!layout.Maximized) {
        settings.setValue(QStringLiteral("Main_Left"), layout.Normal.x());
        settings.setValue(QStringLiteral("Main_Top"), layout.Normal.y());
        settings.setValue(QStringLiteral("Main_Width"), layout.Normal.width());
        settings.setValue(QStringLiteral("Main_Height"), layout.Normal.height());
    }
    settings.setValue(QStringLiteral("WEViewerGroup"), layout.WEViewerGroup);
    settings.setValue(QStringLiteral("PTGroup9"), layout.PTGroup9);
    settings.setValue(QStringLiteral("PTGroup5"), layout.PTGroup5);
    settings.setValue(QStringLiteral("PTGroup3"), layout.PTGroup3);
    settings.setValue(QStringLiteral("we_visible"), layout.ExplorerVisible ? 1 : 0);
    settings.setValue(QStringLiteral("toolbar_visible"), layout.ToolbarVisible ? 1 : 0);
    settings.setValue(QStringLiteral("Main_Maximized"), layout.Maximized ? 1 : 0);
    // sync writes the pending values out now, so that status also reports a failed write.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

RestoredLayout RestoreLayout(const QSettings& settings)
{
    RestoredLayout r;
    // Position has no lower limit, since a screen left of or above the primary one has negative
    // coordinates.
    r.Left = ReadInt(settings, "Main_Left");
    r.Top = ReadInt(settings, "Main_Top");
    r.Width = AtLeast(ReadInt(settings, "Main_Width"), 100);
    r.Height = AtLeast(ReadInt(settings, "Main_Height"), 100);
    r.WEViewerGroup = AtLeast(ReadInt(settings, "WEViewerGroup"), 30);
    r.PTGroup9 = AtLeast(ReadInt(settings, "PTGroup9"), 30);
    r.PTGroup5 = AtLeast(ReadInt(settings, "PTGroup5"), 30);
    r.PTGroup3 = AtLeast(ReadInt(settings, "PTGroup3"), 30);
    r.ExplorerVisible = ReadFlag(settings, "we_visible");
    r.ToolbarVisible = ReadFlag(settings, "toolbar_visible");
    r.Maximized = ReadFlag(settings, "Main_Maximized");
    return r;
}
