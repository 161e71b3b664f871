// The program's own read-only text window: any bytes are shown as text, a
// file larger than the window reads is cut with a note, and a file that
// cannot be read is refused.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <memory>
#include <string>

#include "gui/common/text_view_form.h"
#include "tests/support/test_support.h"

namespace {

struct TextCase {
    const char* name;
    std::string bytes;
    std::string shown;  // what the window shows
    bool cut;
};

std::vector<TextCase> Cases()
{
    const size_t most = static_cast<size_t>(TTextViewForm::kMostBytes);
    std::string lines;
    while (lines.size() < most)
        lines += std::string(63, 'x') + "\n";
    lines.resize(most);
    return {
        {"empty", "", "", false},
        {"page", "<html><script>x()</script></html>\r\n", "<html><script>x()</script></html>\n", false},
        {"nul_bytes", std::string("a\0b", 3), "a b", false},
        {"not_utf8", "\xff\xfe" "ok", "\xef\xbf\xbd\xef\xbf\xbd" "ok", false},
        {"over_the_limit", lines + "tail", lines, true},
    };
}

TEST(TTextViewForm, ShowsAnyBytesAsTextAndCutsAtTheLimit)
{
    orvel::test::TempDir dir;
    for (const TextCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const auto path = dir / c.name;
        orvel::test::WriteWholeFile(path, c.bytes);
        auto window = std::make_unique<TTextViewForm>(nullptr);
        ASSERT_TRUE(window->Load(QString::fromStdString(path.string())));
        EXPECT_EQ(window->windowTitle().toStdString(), c.name);
        EXPECT_EQ(window->TextViewMemo->accessibleName().toStdString(), c.name);
        EXPECT_TRUE(window->TextViewMemo->isReadOnly());
        EXPECT_TRUE(window->TextViewMemo->toPlainText().toStdString() == c.shown);
        EXPECT_EQ(!window->TextViewStatus->isHidden(), c.cut);
    }
    auto window = std::make_unique<TTextViewForm>(nullptr);
    EXPECT_FALSE(window->Load(QString::fromStdString((dir / "missing").string())));
    EXPECT_EQ(ShowFileAsText(nullptr, QString::fromStdString((dir / "missing").string())), nullptr);
}

}  // namespace
