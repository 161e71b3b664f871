// The main window's commands on the image document: saving, extracting,
// adding files and folders, new folder, up, select all, viewing with the text
// viewer and the boot-image commands.
#pragma once

class TTessarnForm;

// Enables those commands' menu items and tool buttons, connects them and sets
// the save hook; called once from ConnectEngineWindows.
void ConnectImageCommands(TTessarnForm& form);
