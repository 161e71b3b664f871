// The events the main window receives from its own parts and from other
// threads, and the wiring that connects the main window's layout, burn-now
// button, image properties, search windows and shell verbs to its hooks.
#pragma once

#include <QEvent>

class QObject;
class TTessarnForm;
class OrvelPrompter;
class OrvelSettings;
class QWidget;
class OrvelFile;

// Restores the saved layout (posted once the window is first shown).
constexpr QEvent::Type kRestoreLayoutEvent = static_cast<QEvent::Type>(QEvent::User + 101);
// The audio preview's player ended: the play buttons come back.
constexpr QEvent::Type kPlayStoppedEvent = static_cast<QEvent::Type>(QEvent::User + 102);

// Posts the end of playback to the main window; safe from any thread.
void PostPlayStopped(QObject* form);

// Sets the main window's hooks for the layout, the burn-now button, the
// shell verbs and the search windows, enables the View toggles and the image
// properties command, and routes the window's own events to WndProc.
// Called once, before FormCreate.
void ConnectWindowWiring(TTessarnForm& form, OrvelPrompter& prompter, OrvelSettings& settings);

// The session question of "CD/DVD Image Conversion": the multi-session
// chooser over the opened source, preselected with the reader's session;
// false when it was not ended with OK.
bool ChooseConversionSession(QWidget* owner, OrvelFile* image, int* session, OrvelPrompter& prompter);
