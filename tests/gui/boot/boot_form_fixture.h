// What the boot windows' tests share: a prompter that also answers file
// choices, a new image document, a temporary folder, a context over them, and
// a way to drive a modal window the code under test opens.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "boot/forms/boot_form_context.h"
#include "gui/common/multi_language.h"
#include "imagetree/iso_control.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

class BootPrompter : public ScriptedPrompter {
public:
    std::deque<QString> FileAnswers;  // one per file choice, "" for a cancel

    QStringList OpenFiles(QWidget*, const OrvelFileDialogSettings& dialog, bool) override
    {
        return QStringList{Next(dialog)};
    }
    QString SaveFile(QWidget*, const OrvelFileDialogSettings& dialog) override { return Next(dialog); }

private:
    QString Next(const OrvelFileDialogSettings& dialog)
    {
        if (FileAnswers.empty()) {
            ADD_FAILURE() << "unscripted file choice: " << dialog.objectName().toStdString();
            return {};
        }
        QString answer = FileAnswers.front();
        FileAnswers.pop_front();
        return answer;
    }
};

class BootFormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Document.NewImage(), 0);
        std::filesystem::create_directories(dir / "temp");
        Context.Prompter = &Prompter;
        Context.Language = &Language;
        Context.Document = &Document;
        Context.TempFolder = (dir / "temp").string();
        Context.ShowBootState = [this](bool bootable) { BootStates.push_back(bootable); };
        Context.UpdateCapacity = [this] { ++CapacityUpdates; };
    }

    std::filesystem::path Path(const std::string& name) const { return dir / name; }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        orvel::test::WriteWholeFile(dir / name, bytes);
        return (dir / name).string();
    }
    // Saves the document as an image file.
    std::string SaveImage(const std::string& name)
    {
        const std::string path = (dir / name).string();
        EXPECT_EQ(Document.SaveToFile(path.c_str(), nullptr, nullptr), 0);
        return path;
    }
    std::string Peer(const std::string& command)
    {
        orvel::test::CommandResult result = orvel::test::RunCommand(command + " 2>&1");
        EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.output;
        return result.output;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const ShownMessage& message : Prompter.Messages) texts.push_back(message.Text.toStdString());
        return texts;
    }

    orvel::test::TempDir dir;
    BootPrompter Prompter;
    OrvelMultiLanguage Language;
    OrvelISOControl Document;
    BootFormContext Context;
    std::vector<bool> BootStates;
    int CapacityUpdates = 0;
};

// Runs action on the first modal window of type Window once the code under
// test has opened it: a zero timer looks again after every pass of the event
// loop until the window is there.
template <typename Window>
void WhenModal(std::function<void(Window*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* window = qobject_cast<Window*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        action(window);
    });
    timer->start();
}
