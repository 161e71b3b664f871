// What the disk-image pane knows of the main window around it: the window
// as the owner of the pane's dialogs and the home of the components the pane
// finds by name (its views, menus, status panels and file dialogs), the
// prompter, the settings and the language, and the window's state and
// commands that a disk document on show touches.  The main window fills one
// when it connects the pane (ConnectDiskPane) and installs its own hooks
// there; the pane knows nothing else of it.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QObject;
class QWidget;
class CImpIDropSource;
class OrvelISOControl;
class OrvelMultiLanguage;
class OrvelPrompter;
class OrvelSettings;

struct DiskPaneContext {
    // The pane is the window's child and lives as long as it.
    QWidget* Window = nullptr;
    OrvelPrompter* Prompter = nullptr;
    // The text viewer's setting; may be null (the desktop's viewer).
    OrvelSettings* Settings = nullptr;
    const OrvelMultiLanguage* Language = nullptr;
    // The run's temporary folder (made when the window starts up, after the
    // pane is connected), and the folders handed over by drags that are
    // removed at exit.
    const std::string* TempFolder = nullptr;
    std::vector<std::string>* TempFiles = nullptr;

    // The window's drop source, asked for when a drag starts; null: none.
    std::function<CImpIDropSource*()> DropSource;
    // Enables the window's command of that name and runs handler whenever it
    // is chosen, for as long as receiver lives.
    std::function<void(const char* name, const QObject* receiver, std::function<void()> handler)> ConnectCommand;
    // The window's caption, without the modified mark.
    std::function<void(const QString& caption)> SetCaption;
    std::function<void(int mode)> SetViewMode;
    std::function<void()> CloseSearchWindows;
    std::function<void()> UpdateCapacity;
    // The save question of the document on show: Cancel (2) when it stays.
    std::function<int()> QuerySaveChanges;
    // Puts an image document on show in the image panes; the one there goes.
    std::function<void(OrvelISOControl* document)> ShowImage;
    std::function<void(const std::string& path)> AddRecentFile;
};
