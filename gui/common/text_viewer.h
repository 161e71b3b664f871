// "View with text viewer" of the image panes, the search windows and the
// disk-image pane: a file written for viewing goes to the text viewer the
// settings name, or, on a fresh installation where none is set, to the
// program's own read-only text window.  Never to the desktop's handler for
// the file's own type: a page, a launcher or a script from an image would be
// opened or run by it.
#pragma once

#include <QString>

class OrvelPrompter;
class OrvelSettings;
class QWidget;

// The program of the "TextViewer" setting, trimmed; empty when unset.
QString TextViewerSetting(const OrvelSettings& settings);

// Opens path with viewer (the path its one argument; no shell reads it), or
// shows it as plain text in the program's own window (owned by owner) when
// viewer is empty.  False when neither worked; the user was told, in a box
// with errorCaption.
bool OpenWithTextViewer(QWidget* owner, OrvelPrompter& prompter, const QString& viewer, const QString& path,
                        const QString& errorCaption);
