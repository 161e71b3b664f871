// The graphical program.
#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "drive_commands/drive_list.h"
#include "gui/common/orvel_settings.h"
#include "gui/mainwindow/engine_windows.h"
#include "gui/mainwindow/qt_prompter.h"
#include "gui/mainwindow/tessarn_form.h"
#include "platform/huge_pages.h"

namespace {

// Every widget's accessible description is its component name, so that
// screen readers, and tests driving the program from outside, find it.  The
// forms give their own as they build them; this gives the same to every
// window made at run time (message boxes, file choosers, forms built on
// demand) when it is first shown.  Qt's inner widgets ("qt_...") are not
// components.
class ComponentDescriptions : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Polish && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            const QString name = widget->objectName();
            if (!name.isEmpty() && !name.startsWith(QLatin1String("qt_")) && widget->accessibleDescription().isEmpty())
                widget->setAccessibleDescription(name);
        }
        return false;
    }
};

}  // namespace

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
    ComponentDescriptions descriptions;
    application.installEventFilter(&descriptions);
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
