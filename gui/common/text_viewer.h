// "View with Notepad.exe" of the main window, the search windows and the
// disk-image pane: a file written for viewing goes to the text viewer the
// settings name, or, on a fresh installation where none is set, to the
// desktop's handler for it.
#pragma once

#include <QString>

class OrvelPrompter;
class OrvelSettings;
class QWidget;

// The program of the "TextViewer" setting, trimmed; empty when unset.
QString TextViewerSetting(const OrvelSettings& settings);

// Opens path with viewer (the path its one argument; no shell reads it), or
// with the desktop's handler when viewer is empty.  False when neither
// could be started; the user was told, in a box with errorCaption.
bool OpenWithTextViewer(QWidget* owner, OrvelPrompter& prompter, const QString& viewer, const QString& path,
                        const QString& errorCaption);
