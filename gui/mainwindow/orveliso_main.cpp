// The graphical program.
#include <QApplication>

#include "drives/drive_list.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/orvel_settings.h"
#include "gui/mainwindow/prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "platform/huge_pages.h"

int main(int argc, char** argv)
{
    // Opening a large image, or dropping thousands of files into it, fills
    // tens of megabytes of heap with small records; see
    // platform/huge_pages.h.
    orvel::platform::GrowHeapInHugeSteps(size_t{64} << 20);
    // The drive layer picks its transport and lists the drives once at start;
    // every later use opens and releases the list around itself.
    CDC_Initialize();
    CDC_ReleaseDrives();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("OrvelISO"));
    QtPrompter prompter;
    OrvelSettings settings;
    TTessarnForm form(prompter, settings);
    ConnectEngineWindows(form, prompter, settings);
    form.FormCreate();
    form.show();
    form.HandleCommandLine(QApplication::arguments().mid(1));
    QApplication::exec();
    return 0;
}
