// The script that lands a new English line together with its translations,
// run on a scratch copy of the sixteen texts: what it writes must still load
// with the program's own loader, keep each file's encoding and line ends, and
// name exactly what English names; an input that would leave a text behind
// English writes nothing at all.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "gui/common/multi_language.h"
#include "gui/mainwindow/language_table.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;

namespace {

const fs::path kTexts = fs::path(ORVEL_SOURCE_DIR) / "resources" / "languages";
const std::string kScript = std::string(ORVEL_SOURCE_DIR) + "/scripts/language_add_keys.py";

QByteArray Stored(const fs::path& file)
{
    const auto bytes = orvel::test::ReadWholeFile(file);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

void Flatten(const OrvelMultiObj& section, const std::string& prefix, std::map<std::string, std::string>* out)
{
    for (const auto& child : section.Children) {
        const std::string path = prefix.empty() ? child->Name : prefix + "." + child->Name;
        if (child->IsSection)
            Flatten(static_cast<const OrvelMultiObj&>(*child), path, out);
        else if (const auto* text = std::get_if<std::string>(&child->Value))
            (*out)[path] = *text;
        else if (const auto* number = std::get_if<uint32_t>(&child->Value))
            (*out)[path] = std::to_string(*number);
    }
}

// The paths and values of one stored text, as the program's loader reads it;
// empty when it does not parse.
std::map<std::string, std::string> Loaded(const fs::path& file)
{
    std::map<std::string, std::string> flat;
    if (auto tree = OrvelMultiLanguage::Parse(DecodeLanguageText(Stored(file))))
        Flatten(tree->Root, "", &flat);
    return flat;
}

std::set<std::string> Paths(const std::map<std::string, std::string>& flat)
{
    std::set<std::string> paths;
    for (const auto& entry : flat) paths.insert(entry.first);
    return paths;
}

class LanguageAddKeys : public ::testing::Test {
protected:
    void SetUp() override { fs::copy(kTexts, scratch_.path() / "languages"); }

    fs::path Texts() const { return scratch_.path() / "languages"; }

    orvel::test::CommandResult Run(const std::string& json)
    {
        const fs::path input = scratch_ / "input.json";
        std::ofstream(input, std::ios::binary) << json;
        return RunCommand("python3 " + ShellQuote(kScript) + " " + ShellQuote(input.string()) + " " +
                          ShellQuote(Texts().string()));
    }

    // One path with a value per language: "<prefix><id>" for texts.
    static std::string Entry(const std::string& path, const std::string& prefix, int skip = 0)
    {
        std::string json = "\"" + path + "\": {";
        for (int id = 160; id <= 175; ++id) {
            if (id == skip)
                continue;
            json += (id == 160 ? "\"" : ", \"") + std::to_string(id) + "\": \"" + prefix + std::to_string(id) + "\"";
        }
        return json + "}";
    }

    TempDir scratch_;
};

TEST_F(LanguageAddKeys, NewLinesLoadInEveryTextKeepingItsEncoding)
{
    std::string widths = "\"NewForm.Panel1.Width\": {";
    for (int id = 160; id <= 175; ++id)
        widths += (id == 160 ? "\"" : ", \"") + std::to_string(id) + "\": " + std::to_string(id - 60);
    widths += "}";
    const auto result = Run("{" + Entry("ISOSaveForm.NewLabel.Caption", "It's %s in ") + ", " +
                            Entry("Strings.4000", "Saved %d \\\"files\\\" ") + ", " + widths + ", " +
                            Entry("ISOSaveForm.Caption", "Save ") + "}");
    ASSERT_EQ(result.exit_code, 0) << result.output;

    const auto english = Loaded(Texts() / "160.lng");
    ASSERT_FALSE(english.empty());
    EXPECT_EQ(english.at("NewForm.Panel1.Width"), "100");
    for (int id = 160; id <= 175; ++id) {
        const fs::path file = Texts() / (std::to_string(id) + ".lng");
        SCOPED_TRACE(file.filename().string());
        const auto own = Loaded(file);
        ASSERT_FALSE(own.empty()) << "does not parse";
        EXPECT_EQ(Paths(own), Paths(english));
        const std::string n = std::to_string(id);
        EXPECT_EQ(own.at("ISOSaveForm.NewLabel.Caption"), "It's %s in " + n);  // the text held ', so "..."
        EXPECT_EQ(own.at("Strings.4000"), "Saved %d \"files\" " + n);
        EXPECT_EQ(own.at("ISOSaveForm.Caption"), "Save " + n);  // replaced in place, not added twice
        EXPECT_EQ(own.at("NewForm.Panel1.Width"), std::to_string(id - 60));

        // Everything the text held before is still there, unchanged.
        for (const auto& [path, value] : Loaded(kTexts / file.filename())) {
            if (path != "ISOSaveForm.Caption") {
                EXPECT_EQ(own.count(path) ? own.at(path) : "<gone>", value) << path;
            }
        }

        const QByteArray before = Stored(kTexts / file.filename()), after = Stored(file);
        EXPECT_EQ(after.startsWith("\xFF\xFE"), before.startsWith("\xFF\xFE"));
        const std::string text = DecodeLanguageText(after);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
                  static_cast<long>(QString::fromStdString(text).count(QStringLiteral("\r\n"))));
        // "Strings" stays the last section: the new window goes before it.
        EXPECT_LT(text.find(":+NewForm"), text.find(":+Strings"));
    }
}

// Each input below would leave some text unlike English, or break a format
// call; none may touch a single file.
TEST_F(LanguageAddKeys, RefusedInputWritesNothing)
{
    const struct {
        const char* why;
        std::string json;
    } cases[] = {
        {"one language missing", "{" + Entry("Strings.4001", "Text ", 170) + "}"},
        {"a path English lacks", "{\"Strings.4002\": {\"163\": \"Text\"}}"},
        {"conversions differ", "{" + Entry("Strings.4003", "%d files ") + ", \"Strings.4004\": "
                               "{\"160\": \"%d of %s\", \"161\": \"%s of %d\"}}"},
        {"a negative width", "{\"ISOSaveForm.Caption\": {\"160\": -5}}"},
        {"not a path", "{\"Caption\": {\"160\": \"x\"}}"},
        {"not JSON", "{\"Strings.4005\": "},
    };
    for (const auto& c : cases) {
        const auto result = Run(c.json);
        EXPECT_EQ(result.exit_code, 1) << c.why << "\n" << result.output;
        for (const auto& file : fs::directory_iterator(kTexts))
            EXPECT_EQ(Stored(file.path()), Stored(Texts() / file.path().filename()))
                << c.why << ": " << file.path().filename();
    }
}

}  // namespace
