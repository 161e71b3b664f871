// The main window's layout between runs: position and size, the pane sizes
// and which panes show, kept as integer values under the names the program
// always used.  The window reads its widgets into a MainLayout and applies
// the restored one; these functions hold the rules.
#pragma once

#include <QRect>
#include <optional>

class QSettings;

struct MainLayout {
    QRect Normal;           // the window's place and size when not maximised
    int WEViewerGroup = 0;  // height of the explorer pane
    int PTGroup9 = 0;       // widths of the disk-image tree, image tree and explorer tree panes
    int PTGroup5 = 0;
    int PTGroup3 = 0;
    bool ExplorerVisible = false;
    bool ToolbarVisible = true;
    bool Maximized = false;
};

// What was stored; a value never saved stays unset, so the window keeps its
// own for it.
struct RestoredLayout {
    std::optional<int> Left, Top, Width, Height;
    std::optional<int> WEViewerGroup, PTGroup9, PTGroup5, PTGroup3;
    std::optional<bool> ExplorerVisible, ToolbarVisible, Maximized;
};

// Writes the layout; position and size only while the window is not
// maximised, so closing a maximised window keeps the last normal place.
// False when the settings could not be written.
bool SaveLayout(QSettings& settings, const MainLayout& layout);

// Reads the stored values: a width or height below 100 gives 100, a pane
// size below 30 gives 30 (a value that is not a number is taken as unset).
RestoredLayout RestoreLayout(const QSettings& settings);
