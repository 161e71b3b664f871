// The main window's ways into the boot windows: Load Boot Image opens the
// boot options dialog, Make Multi-Boot CD/DVD Image the menu editor.  Each
// runs modally and is destroyed when it closes.
#pragma once

class QWidget;
struct BootFormContext;

// The modal result of the boot options dialog (1 OK, 2 Cancel).
int ShowBootOptionDialog(const BootFormContext& context, QWidget* owner);
void ShowMultiBootEditor(const BootFormContext& context, QWidget* owner);
