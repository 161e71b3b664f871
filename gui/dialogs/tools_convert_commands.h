// The Tools menu's converters, floppy copies, "CD/DVD Image Conversion" and
// About, as the main window's commands run them.
#pragma once

#include <QString>

#include "gui/dialogs/orvel_image_process_form.h"

class OrvelMultiLanguage;
class OrvelPrompter;
class OrvelSettings;
class QWidget;

enum class OrvelFileConverter { IsoToBin, BinToIso, AnyToIso, AnyToBin };

// "ISO to BIN ...", "BIN to ISO ...", "Any format to ISO ..." and "Any format
// to BIN ...": asks for the two paths, converts with progress and shows a
// failure's text.  imageOpenFilter is the filter of the main window's image
// open dialog (the any-format sources).
void RunFileConverter(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage& language,
                      OrvelFileConverter kind, const QString& imageOpenFilter);

// The floppy drive the copies use: the setting "FloppyDevice", else /dev/fd0.
QString FloppyDevicePath(const OrvelSettings& settings);

// "Make Boot Image From Floppy Disk ..." / "Make Floppy Disk Image ...": the
// floppy into an image file chosen with a save dialog.
void RunFloppyToImage(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage& language,
                      const QString& devicePath);
// "Write Floppy Disk Image ...": an image file onto the floppy.
void RunImageToFloppy(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage& language,
                      const QString& devicePath);

// "CD/DVD Image Conversion ...".
void RunImageConversionCommand(QWidget* owner, OrvelPrompter& prompter, const OrvelMultiLanguage& language,
                               OrvelSessionPrompt chooseSession);

// "About ...".
void ShowAboutBox(QWidget* owner, const OrvelMultiLanguage& language);
