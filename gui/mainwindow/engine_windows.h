// Connects the engines' windows that stand beside the main window to its
// commands and hooks: the Tools converters and floppy copies, image
// conversion, UIF compress and decompress, About, making an image from a
// disc, the burn dialog and the item properties.  Called once, before FormCreate, so that
// the main window enables the commands whose hooks are set.
#pragma once

class TTessarnForm;
class OrvelPrompter;
class OrvelSettings;

void ConnectEngineWindows(TTessarnForm& form, OrvelPrompter& prompter, OrvelSettings& settings);
