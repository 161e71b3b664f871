/*
 * Supplies the prompter's default session question and the save question asked before a document
 * is let go.
 */
#include "gui/common/prompter.h"

#include <set>

#include "imagefiles/cue_file.h"

bool OrvelPrompter::ChooseImageSession(QWidget* owner, OrvelFile* image, int* session)
{
    auto* cue = dynamic_cast<OrvelCUEFile*>(image);
    if (!cue || !session)
        return true;
    // The set drops repeats and sorts: tracks in sessions 1, 1 and 2 offer 1 and 2.
    std::set<int> numbers;
    for (const auto& track : cue->Tracks())
        numbers.insert(track.Session);
    return ChooseSession(owner, QList<int>(numbers.begin(), numbers.end()), session);
}

int AskToSaveFirst(OrvelPrompter& prompter, QWidget* owner, const QString& question, const QString& caption,
                   const std::function<int()>& save)
{
    const int answer = prompter.Message(owner, question, caption, OrvelButtons::YesNoCancel, OrvelIcon::Question);
    if (answer == kResultNo)
        return kResultNo;
    if (answer != kResultYes)
        return kResultCancel;
    // A failed save counts as Cancel, so the document stays.
    return save() == 0 ? kResultYes : kResultCancel;
}
