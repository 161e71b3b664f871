// What the Video CD and audio track panels know of the main window around
// them: the window as the owner of their dialogs and the home of the
// components they find by name (the image panes' groups and splitters, the
// tool bars, menus, status panels and file dialogs), the prompter, the
// language, the image panes' models, and the window's state and commands
// that a track document on show touches.  The main window fills one when it
// connects a panel and installs its own hooks there; the panels know nothing
// else of it.
#pragma once

#include <QString>
#include <functional>
#include <string>

#include "imagefiles/orvel_file.h"

class QWidget;
class OrvelISOControl;
class OrvelISONodeObject;
class OrvelISONodeTree;
class OrvelImageListModel;
class OrvelImageTreeModel;
class OrvelMultiLanguage;
class OrvelPrompter;
class OrvelTreeEditGuard;

struct TrackPanelContext {
    // The panels are the window's children and live as long as it.
    QWidget* Window = nullptr;
    OrvelPrompter* Prompter = nullptr;
    const OrvelMultiLanguage* Language = nullptr;
    // The run's temporary folder (made when the window starts up, after the
    // panels are connected).
    const std::string* TempFolder = nullptr;
    // Stops the search windows' walks before the tree changes.
    OrvelTreeEditGuard* Guard = nullptr;
    // The image document on show, which a Video CD reload replaces, and the
    // folder the image list shows.
    OrvelISOControl** ImageControl = nullptr;
    OrvelISONodeTree** CurrentFolder = nullptr;
    // The image panes' models.
    OrvelImageTreeModel* TreeModel = nullptr;
    OrvelImageListModel* ListModel = nullptr;
    // Answers a reload's password question for the window (the file's user
    // value is the window).
    ImageFileCallback ReloadCallback = nullptr;

    // The window's caption, without the modified mark.
    std::function<void(const QString& caption)> SetCaption;
    std::function<void(int mode)> SetViewMode;
    // The save question of the document on show: Cancel (2) when it stays.
    std::function<int()> QuerySaveChanges;
    // Puts an image document on show; the one there goes.
    std::function<void(OrvelISOControl* document)> ShowImage;
    // A new empty image on show in view mode 0.
    std::function<void()> ShowEmptyImage;
    std::function<void(const std::string& path)> AddRecentFile;
    std::function<void()> UpdateCapacity;
    // The image panes: the tree built again, a folder shown in the list.
    std::function<void()> RebuildImageTree;
    std::function<void(OrvelISONodeTree* folder)> ShowFolder;
    // The search windows let go of a node before it leaves the tree.
    std::function<void(const OrvelISONodeObject* node)> ForgetNodeInSearches;
};
