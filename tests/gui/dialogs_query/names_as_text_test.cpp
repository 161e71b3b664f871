// Names that come from an image or a disk may hold anything, markup
// included: every window that shows one shows its characters.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <functional>

#include "gui/common/multi_language.h"
#include "gui/dialogs/iso_file_prop_form.h"
#include "gui/dialogs/iso_ow_query_form.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/drives/sim_drives_env.h"

namespace {

const QString kMarkup = QStringLiteral("<i>x<img src=y.png>");

// Every label of the window that holds the name, with whether it shows it
// literally.
std::vector<std::pair<QString, bool>> LabelsWithTheName(QWidget* window)
{
    std::vector<std::pair<QString, bool>> found;
    // The search also covers nested children. An AutoText label picks its format from its whole
    // text, so it counts as literal only if that text does not look like markup; a label set to
    // rich text never counts.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->text().contains(kMarkup))
            found.emplace_back(label->objectName(), label->textFormat() == Qt::PlainText ||
                                                        (label->textFormat() == Qt::AutoText &&
                                                         !Qt::mightBeRichText(label->text())));
    return found;
}

TEST(NamesAsText, EveryLabelShowingANameShowsItsCharacters)
{
    OrvelMultiLanguage language;
    OrvelISOControl document;
    ASSERT_EQ(0, document.NewImage());
    OrvelISONodeObject* folder = nullptr;
    ASSERT_EQ(0, document.RootFolder->NewFolder(&folder, kMarkup.toStdString().c_str()));
    OrvelISONodeObject* inner = nullptr;
    // The cast is unchecked and relies on NewFolder having produced a node that can hold children.
    ASSERT_EQ(0, static_cast<OrvelISONodeTree*>(folder)->NewFolder(&inner, "inner"));

    struct Case {
        const char* window;
        // The check is passed in because each window lives only inside its show function, and the
        // modal one has to be inspected while its call is still blocking.
        std::function<void(std::function<void(QWidget*)>)> show;  // runs check on the shown window
        size_t labels;
    };
    const Case cases[] = {
        {"overwrite query",
         [](std::function<void(QWidget*)> check) {
             // Has to be arranged before the blocking call below. The check runs before the click,
             // since the click ends the dialog and lets AskOverwriteWithForm return.
             orvel::test::WhenModalShows([check](QWidget* modal) {
                 check(modal);
                 modal->findChild<QPushButton*>(QStringLiteral("NoBtn"))->click();
             });
             AskOverwriteWithForm(nullptr, nullptr, QStringLiteral("'%1' has already been existed.").arg(kMarkup));
         },
         1},
        {"file properties of the folder",
         [&](std::function<void(QWidget*)> check) {
             // The window is inspected straight after construction, so its labels must be filled
             // in by the constructor.
             TISOFilePropForm form(nullptr, {folder}, language);
             check(&form);
         },
         1},
        {"file properties of a folder inside it",
         [&](std::function<void(QWidget*)> check) {
             // The selected folder is called "inner", so a label holding the markup can only come
             // from the name of the folder around it.
             TISOFilePropForm form(nullptr, {inner}, language);
             check(&form);
         },
         1},
    };
    for (const Case& c : cases) {
        // Without this flag, a show function that never ran its check would pass without testing a
        // single label.
        bool checked = false;
        c.show([&](QWidget* window) {
            checked = true;
            const auto labels = LabelsWithTheName(window);
            // The exact count keeps the loop below from passing on an empty list.
            EXPECT_EQ(labels.size(), c.labels) << c.window;
            for (const auto& [name, literal] : labels)
                EXPECT_TRUE(literal) << c.window << ": " << name.toStdString();
        });
        EXPECT_TRUE(checked) << c.window;
    }
}

}  // namespace
