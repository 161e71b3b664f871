/*
 * Runs each boot window as a stack object whose exec holds the caller until the user has closed
 * it.
 */
#include "boot/forms/boot_windows.h"

#include "boot/forms/iso_boot_option_form.h"
#include "boot/forms/iso_multi_boot_form.h"

int ShowBootOptionDialog(const BootFormContext& context, QWidget* owner)
{
    TISOBootOptionForm dialog(context, owner);
    return dialog.exec();
}

void ShowMultiBootEditor(const BootFormContext& context, QWidget* owner)
{
    TISOMultiBootForm editor(context, owner);
    editor.exec();
}
