// Simulated drives named by ORVEL_SIM_DRIVES, as the windows find them
// through the drive list, and small helpers to answer modal dialogs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "drive_commands/drive_list.h"
#include "drives/sim/sim_device.h"
#include "tests/drives/sim_fixture.h"

namespace orvel::test {

class SimDrivesEnv {
public:
    // One state file per disc, named <name>.simdrive so that the drive's
    // list text ends in "(<name>)".
    void Start(const std::vector<std::pair<std::string, orvel::sim::SimDisc>>& drives, const TempDir& dir)
    {
        std::string variable;
        for (const auto& [name, disc] : drives) {
            std::string path = (dir.path() / (name + ".simdrive")).string();
            std::string error;
            ASSERT_TRUE(orvel::sim::CreateSimulatedDrive(path, disc, &error)) << error;
            paths.push_back(path);
            variable += (variable.empty() ? "" : ":") + path;
        }
        setenv(kSimDrivesVariable, variable.c_str(), 1);
        // As both programs start: the layer comes up, then waits for users.
        CDC_Initialize();
        CDC_ReleaseDrives();
    }
    ~SimDrivesEnv()
    {
        while (CDC_Layer().openCount > 0) CDC_ReleaseDrives();
        CDC_Shutdown();
        unsetenv(kSimDrivesVariable);
    }
    // The simulated drive of an open drive list entry.
    static orvel::sim::SimDrive* Drive(const std::string& path)
    {
        _CDC_CDROM_INFO entry{};
        if (!CDC_FindDrive(path, &entry)) return nullptr;
        auto* device = orvel::sim::AsSimDevice(entry.handle->device.get());
        return device != nullptr ? &device->drive : nullptr;
    }
    std::vector<std::string> paths;
};

// Runs answer on the next modal dialog that comes up (polled from the event
// loop the dialog itself runs, so no time limit stands in for its arrival).
inline void WhenModalShows(std::function<void(QWidget*)> answer, QWidget* notThis = nullptr)
{
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, notThis] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == notThis) return;
        timer->stop();
        timer->deleteLater();
        answer(modal);
    });
    timer->start();
}

// Runs command and answers the modal dialog that comes up meanwhile: answer
// runs on it (none: it is rejected).  The dialog's class name.
inline QString OnNextDialog(const std::function<void()>& command, std::function<void(QDialog*)> answer = {})
{
    QString shown;
    WhenModalShows([&shown, answer](QWidget* modal) {
        shown = modal->metaObject()->className();
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog)
            return;
        if (answer)
            answer(dialog);
        else
            dialog->reject();
    });
    command();
    return shown;
}

// A key press and release delivered to widget, as the keyboard sends them.
inline void PressKey(QWidget* widget, int key)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

}  // namespace orvel::test
