// Connects the Video CD and audio track panels to the main window: fills
// their context from the window, makes the panels and installs the window's
// hooks, menu items and view-mode changes that reach them (the Video CD
// reload offer and the image panes' rename guards, the audio documents'
// opening, capacity, save question, saves and shell verbs).  Called once
// each from ConnectEngineWindows, before FormCreate.
#pragma once

class TAudioTrackPanel;
class TTessarnForm;
class OrvelPrompter;

void ConnectVCDTrackPanel(TTessarnForm& form, OrvelPrompter& prompter);
TAudioTrackPanel* ConnectAudioTrackPanel(TTessarnForm& form, OrvelPrompter& prompter);
