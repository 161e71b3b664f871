// Connects the disk-image pane (view mode 1) to the main window: fills the
// pane's context from the window, makes the pane and installs the window's
// hooks that hand disk documents, drops, capacities, save questions and
// saves to it.
#pragma once

class TTessarnForm;
class TTessarnFormDiskPane;
class OrvelPrompter;
class OrvelSettings;

// The pane is a child of the form.  Called once, before FormCreate.
TTessarnFormDiskPane* ConnectDiskPane(TTessarnForm& form, OrvelPrompter& prompter, OrvelSettings* settings = nullptr);
