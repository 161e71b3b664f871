// The image properties dialog: the rules between its boxes, the volume texts
// it stores (read back by isoinfo from a saved image) and texts of an image
// made by genisoimage that it must keep as they are.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "gui/common/multi_language.h"
#include "gui/dialogs/orvel_property_form.h"
#include "imagefiles/raw_file.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/gui/scripted_prompter.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::RunCommand;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// Exercises the image properties dialog through its widgets and reads the results from the
// document and serial options behind it. The fixture owns those objects and hands them to each
// form it opens, so it must outlive the form. A test prepares the document, opens the form, which
// loads its boxes and texts from there, then changes widgets and calls the OK handler, which
// writes the settings back. The text tests go further and save an image to read its descriptors,
// or look at the stored bytes, which hold a primary half followed by a Joliet half.
struct PropertyFixture {
    OrvelISOControl document;
    _SERIAL_NUMBER_OPTIONS serials{};
    ScriptedPrompter prompter;
    OrvelMultiLanguage language;

    PropertyFixture()
    {
        InitSerialNumberOptions(&serials);
        EXPECT_EQ(0, document.NewImage());
    }
    std::unique_ptr<TOrvelPropertyForm> Open()
    {
        return std::make_unique<TOrvelPropertyForm>(document, serials, prompter, language);
    }
};

// A missing widget is reported by name. The check is not a fatal one, because gtest allows those
// only in functions that return void.
template <class T>
T* Find(QWidget* form, const char* name)
{
    T* widget = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

bool Checked(QWidget* form, const char* name) { return Find<QCheckBox>(form, name)->isChecked(); }
// Qt signals a toggle only when the state really changes, so setting a box to the state it already
// has sets off no rule.
void SetChecked(QWidget* form, const char* name, bool on) { Find<QCheckBox>(form, name)->setChecked(on); }

// These names are looked up in the expected map with at(), which throws when a name is missing, so
// they must match the keys written by AllBoxes.
const char* const kSystemBoxes[] = {"ISOCheckBox", "RRCheckBox",   "HFSCheckBox",   "HFSPlusCheckBox",
                                    "JolietCheckBox", "UDFCheckBox", "XBDVDCheckBox", "PSPUMDCheckBox"};

struct BoxCase {
    const char* title;
    // Document settings before the dialog opens.
    std::map<std::string, int> document;
    // Boxes the user then sets, in order.
    std::vector<std::pair<const char*, bool>> clicks;
    // Every system box afterwards.
    std::map<std::string, bool> expected;
};

// Changes just the settings listed and leaves the rest as the new image has them. Joliet is
// handled apart because it is not in the table of byte fields. A mistyped name throws in at()
// instead of being passed over.
void ApplyDocument(OrvelISOControl& document, const std::map<std::string, int>& settings)
{
    std::map<std::string, uint8_t*> bytes = {{"ISO", &document.ISO9660Enabled}, {"RR", &document.RockRidgeEnabled},
                                             {"HFS", &document.HFSEnabled},     {"HFSPlus", &document.HFSPlusEnabled},
                                             {"UDF", &document.UDFEnabled},     {"Xbox", &document.XboxEnabled},
                                             {"PSP", &document.PspEnabled}};
    for (const auto& [name, value] : settings) {
        if (name == "Joliet")
            document.JolietEnabled = value;
        else
            *bytes.at(name) = static_cast<uint8_t>(value);
    }
}

// Takes a value for each of the eight boxes, so a case has to state the boxes that should stay
// clear as well as those that should be checked.
std::map<std::string, bool> AllBoxes(bool iso, bool rr, bool hfs, bool hfsPlus, bool joliet, bool udf, bool xbox,
                                     bool psp)
{
    return {{"ISOCheckBox", iso},       {"RRCheckBox", rr},   {"HFSCheckBox", hfs},      {"HFSPlusCheckBox", hfsPlus},
            {"JolietCheckBox", joliet}, {"UDFCheckBox", udf}, {"XBDVDCheckBox", xbox}, {"PSPUMDCheckBox", psp}};
}

TEST(TOrvelPropertyForm, BoxRulesCascade)
{
    // Each case gives the document, then the clicks, then the final state of the boxes. A case
    // without clicks tests the rules as applied on opening. With ISO 9660 and PSP stored, for
    // example, checking Joliet leaves ISO 9660 and Joliet checked and clears PSP.
    const BoxCase cases[] = {
        {"xbox clears every other file system",
         {{"ISO", 1}, {"Joliet", 1}, {"RR", 1}, {"UDF", 1}, {"HFS", 1}},
         {{"XBDVDCheckBox", true}},
         AllBoxes(false, false, false, false, false, false, true, false)},
        {"psp from the document checks ISO 9660 and clears the rest",
         {{"ISO", 0}, {"Joliet", 1}, {"RR", 1}, {"UDF", 1}, {"PSP", 1}},
         {},
         AllBoxes(true, false, false, false, false, false, false, true)},
        {"joliet checks ISO 9660 and clears psp",
         {{"ISO", 1}, {"PSP", 1}},
         {{"JolietCheckBox", true}},
         AllBoxes(true, false, false, false, true, false, false, false)},
        {"rock ridge brings ISO 9660 back after xbox",
         {{"Xbox", 1}, {"ISO", 0}},
         {{"RRCheckBox", true}},
         AllBoxes(true, true, false, false, false, false, false, false)},
        {"HFS and HFS+ exclude each other",
         {{"ISO", 1}, {"HFS", 1}},
         {{"HFSPlusCheckBox", true}},
         AllBoxes(true, false, false, true, false, false, false, false)},
        {"clearing ISO 9660 clears joliet and rock ridge",
         {{"ISO", 1}, {"Joliet", 1}, {"RR", 1}, {"UDF", 1}},
         {{"ISOCheckBox", false}},
         AllBoxes(false, false, false, false, false, true, false, false)},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.title);
        PropertyFixture f;
        // Cases that do not mention Joliet count on it being off, whatever a new image starts
        // with.
        f.document.JolietEnabled = 0;
        ApplyDocument(f.document, c.document);
        auto form = f.Open();
        // The order of clicks matters, since one click can change several other boxes.
        for (const auto& [name, on] : c.clicks) SetChecked(form.get(), name, on);
        for (const char* box : kSystemBoxes) EXPECT_EQ(Checked(form.get(), box), c.expected.at(box)) << box;
        const bool iso = c.expected.at("ISOCheckBox"), joliet = c.expected.at("JolietCheckBox");
        // Controls that belong to a file system follow its box: the primary serial follows ISO
        // 9660, while the text selector and the second serial follow Joliet.
        EXPECT_EQ(Find<QCheckBox>(form.get(), "SNPriCheckBox")->isEnabled(), iso);
        EXPECT_EQ(Find<QComboBox>(form.get(), "ISOModeComboBox")->isEnabled(), joliet);
        EXPECT_EQ(Find<QCheckBox>(form.get(), "SNSVDCheckBox")->isEnabled(), joliet);
    }
}

TEST(TOrvelPropertyForm, ClearingISOWhileJolietTextsShowStoresThemAndShowsPrimary)
{
    PropertyFixture f;
    // With shared texts off, the Joliet half keeps its own texts, which this test needs to tell
    // the halves apart.
    f.serials.SameTextForJoliet = 0;
    auto form = f.Open();
    auto* mode = Find<QComboBox>(form.get(), "ISOModeComboBox");
    auto* vol = Find<QLineEdit>(form.get(), "VolEdit");
    vol->setText(QStringLiteral("PRIMARY"));
    // The same edits serve both halves. Switching has to store the text on show before loading the
    // other half, or PRIMARY would be lost.
    mode->setCurrentIndex(1);
    EXPECT_EQ(form->ShownHalf, 1);
    EXPECT_TRUE(vol->isEnabled());
    vol->setText(QStringLiteral("Jöliet Nämé"));
    // Clearing ISO 9660 also clears Joliet, so the form must fall back to the primary half. The
    // Joliet name has to be stored on the way, before the edit is filled again.
    SetChecked(form.get(), "ISOCheckBox", false);
    EXPECT_EQ(mode->currentIndex(), 0);
    EXPECT_FALSE(mode->isEnabled());
    EXPECT_EQ(form->ShownHalf, 0);
    EXPECT_EQ(vol->text(), QStringLiteral("PRIMARY"));
    // Brings the Joliet half back into the edits, although its selector is disabled, to show that
    // the name was kept.
    form->LoadTexts(1, true);
    EXPECT_EQ(vol->text(), QStringLiteral("Jöliet Nämé"));
}

TEST(TOrvelPropertyForm, NoFileSystemIsRefusedAndOnlyHfsPlusPasses)
{
    PropertyFixture f;
    f.document.UDFEnabled = 1;
    auto form = f.Open();
    for (const char* box : kSystemBoxes) SetChecked(form.get(), box, false);
    // The refusal must come before anything is written: the document still has UDF on although its
    // box is clear. The form stays without a result and is used again below.
    form->BitBtn1Click();
    ASSERT_EQ(f.prompter.Messages.size(), 1u);
    EXPECT_EQ(f.prompter.Messages[0].Text, QStringLiteral("At least one cd files system must be selected."));
    EXPECT_EQ(f.prompter.Messages[0].Caption, QStringLiteral("error"));
    EXPECT_EQ(form->result(), kResultNone);
    EXPECT_EQ(f.document.UDFEnabled, 1);  // nothing written

    // HFS+ alone is enough for OK. This time the cleared boxes are written too, so UDF in the
    // document goes from 1 to 0.
    SetChecked(form.get(), "HFSPlusCheckBox", true);
    form->BitBtn1Click();
    EXPECT_EQ(form->result(), kResultOk);
    EXPECT_EQ(f.document.HFSPlusEnabled, 1);
    EXPECT_EQ(f.document.ISO9660Enabled, 0);
    EXPECT_EQ(f.document.UDFEnabled, 0);
    EXPECT_EQ(f.document.JolietEnabled, 0);
}

TEST(TOrvelPropertyForm, SettingsAndUnsignedSerialsRoundTrip)
{
    PropertyFixture f;
    // Stored values and radio buttons are matched by number: level 1 checks ISOLevel2RadioButton
    // and name case 2 checks LCRadioButton. In the other direction, V2RadioButton stores 2 and
    // KRadioButton stores 1.
    f.document.ISOLevel = 1;
    f.document.NameCase = 2;
    // This is 3735928559, beyond the range of a signed 32-bit number, which would be shown with a
    // minus sign.
    f.document.PrimarySerial = 0xDEADBEEF;
    f.serials.KeepPrimarySerial = 0;
    f.serials.PrimarySerial = 4000000000u;
    f.serials.CorrectPrimarySerial = 1;
    auto form = f.Open();
    EXPECT_TRUE(Find<QRadioButton>(form.get(), "ISOLevel2RadioButton")->isChecked());
    EXPECT_TRUE(Find<QRadioButton>(form.get(), "LCRadioButton")->isChecked());
    EXPECT_EQ(Find<QLineEdit>(form.get(), "SNPriValueSpinEdit")->text(), QStringLiteral("4000000000"));
    EXPECT_TRUE(Find<QLineEdit>(form.get(), "SNPriValueSpinEdit")->isEnabled());
    EXPECT_TRUE(Find<QRadioButton>(form.get(), "KeepPriRadioButton")->text().endsWith(QStringLiteral("SN: 3735928559")));
    // The largest 32-bit unsigned value; reading the edit as a signed number would fail or change
    // it.
    Find<QLineEdit>(form.get(), "SNPriValueSpinEdit")->setText(QStringLiteral("4294967295"));
    Find<QRadioButton>(form.get(), "V2RadioButton")->setChecked(true);
    Find<QRadioButton>(form.get(), "KRadioButton")->setChecked(true);
    form->BitBtn1Click();
    EXPECT_EQ(form->result(), kResultOk);
    EXPECT_EQ(f.serials.PrimarySerial, 4294967295u);
    EXPECT_EQ(f.serials.KeepPrimarySerial, 0);
    EXPECT_EQ(f.document.ISOLevel, 2);
    EXPECT_EQ(f.document.NameCase, 1);
}

// The order here is shared by the isoinfo labels, the offset tables in JolietField and the text
// arrays of the tests. A change of order has to be made in each of them.
const char* const kTextEditNames[] = {"VolEdit",   "SysIdEdit",     "VolSetEdit",  "PubEdit",     "DataPreEdit",
                                      "AppIdEdit", "CopyrightEdit", "AbsFileEdit", "BibGraphEdit"};

// Which isoinfo line shows which text, in edit order.
const char* const kIsoinfoLabels[] = {"Volume id: ",      "System id: ",      "Volume set id: ",
                                      "Publisher id: ",   "Data preparer id: ", "Application id: ",
                                      "Copyright File id: ", "Abstract File id: ", "Bibliographic File id: "};

std::string IsoinfoField(const std::string& output, const std::string& label)
{
    // The newline in front ties the label to the start of a line, so text inside another value
    // cannot match.
    size_t at = output.find("\n" + label);
    if (at == std::string::npos)
        return "<missing>";
    // Skips the newline as well as the label: from "\nVolume id: MYVOLUME" the value starts at M.
    // The blanks that pad the field are then removed from its end.
    at += label.size() + 1;
    std::string value = output.substr(at, output.find('\n', at) - at);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return value;
}

// The first supplementary descriptor of an image file, or nothing.
std::vector<uint8_t> JolietDescriptor(const fs::path& image)
{
    const std::vector<uint8_t> bytes = orvel::test::ReadWholeFile(image);
    // Volume descriptors start at sector 16, one to a 2048-byte sector. The bound lets only whole
    // sectors be read, so a short file gives an empty result.
    for (size_t sector = 16; (sector + 1) * 2048 <= bytes.size(); ++sector) {
        const uint8_t* vd = bytes.data() + sector * 2048;
        // Type 2 with the CD001 mark is a supplementary descriptor. Type 255 ends the set, so the
        // search stops there and does not run on into file data.
        if (vd[0] == 2 && std::memcmp(vd + 1, "CD001", 5) == 0)
            return std::vector<uint8_t>(vd, vd + 2048);
        if (vd[0] == 255)
            break;
    }
    return {};
}

// Field i (edit order) of a Joliet descriptor as UTF-8 without trailing
// blanks; the system identifier is 8-bit text there.
std::string JolietField(const std::vector<uint8_t>& vd, int i)
{
    // Offsets are counted from the start of the descriptor but listed in edit order, so the volume
    // identifier at 40 comes before the system identifier at 8.
    static const size_t offsets[] = {40, 8, 190, 318, 446, 574, 702, 739, 776};
    static const size_t sizes[] = {32, 32, 128, 128, 128, 128, 37, 37, 37};
    QString text;
    if (i == 1) {
        text = QString::fromLatin1(reinterpret_cast<const char*>(vd.data() + offsets[i]), sizes[i]);
    } else {
        // Characters are two bytes, high byte first: 00 41 is A. The 37-byte fields hold 18
        // characters, and the bound leaves their odd last byte alone.
        for (size_t k = 0; k + 1 < sizes[i]; k += 2)
            text.append(QChar(static_cast<char16_t>(vd[offsets[i] + k] << 8 | vd[offsets[i] + k + 1])));
    }
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QChar(0))) text.chop(1);
    return text.toStdString();
}

// Saves the document with the root named after the volume identifier, as the
// main window does after OK.
fs::path Save(PropertyFixture& f, const TempDir& dir)
{
    WriteWholeFile(dir / "a.txt", "hello");
    EXPECT_EQ(0, f.document.RootFolder->AddDiskItem((dir / "a.txt").c_str(), nullptr));
    // Has to come after OK has stored the texts and before the save, because the volume identifier
    // is written from this name and not from the stored texts.
    f.document.VolumeLabel = TOrvelPropertyForm::VolumeIdentifier(f.document);
    const fs::path image = dir / "texts.iso";
    EXPECT_EQ(0, f.document.SaveToFile(image.c_str(), nullptr, nullptr));
    return image;
}

TEST(TOrvelPropertyForm, NineTextsReadBackByIsoinfoWithSameTextOnAndOff)
{
    // ASCII texts for the primary descriptor (isoinfo prints its bytes as
    // they are); Joliet texts with accents.
    const char* const primary[] = {"MYVOLUME",  "LINUX",   "SET 1",    "ACME PUBLISHING", "PREPARER X",
                                   "APP 2.0",   "COPY.TXT", "ABS.TXT", "BIB.TXT"};
    const char* const joliet[] = {"Vølume",   "LINUX",    "Sët",     "Pübliçher", "Préparer",
                                  "Äpp",      "cöpy.txt", "abs.txt", "bïb.txt"};
    for (bool same : {true, false}) {
        SCOPED_TRACE(same ? "same text" : "own Joliet texts");
        TempDir dir;
        PropertyFixture f;
        f.serials.SameTextForJoliet = same ? 1 : 0;
        auto form = f.Open();
        // The form opens on the primary half, so these texts go there; with shared texts on they
        // serve for Joliet too.
        for (int i = 0; i < 9; ++i) Find<QLineEdit>(form.get(), kTextEditNames[i])->setText(primary[i]);
        if (!same) {
            // Switching stores the primary texts before the edits are overwritten with the Joliet
            // ones, so OK finds both halves filled.
            Find<QComboBox>(form.get(), "ISOModeComboBox")->setCurrentIndex(1);
            for (int i = 0; i < 9; ++i)
                Find<QLineEdit>(form.get(), kTextEditNames[i])->setText(QString::fromUtf8(joliet[i]));
        }
        form->BitBtn1Click();
        ASSERT_EQ(form->result(), kResultOk);
        const fs::path image = Save(f, dir);
        auto plain = RunCommand("isoinfo -d -i " + ShellQuote(image.string()));
        auto unicode = RunCommand("isoinfo -d -J -i " + ShellQuote(image.string()));
        ASSERT_EQ(plain.exit_code, 0) << plain.output;
        ASSERT_EQ(unicode.exit_code, 0) << unicode.output;
        // The volume identifier comes from the root folder's name, which the
        // main window takes from the texts; isoinfo -J still prints the
        // primary descriptor, so the Joliet half is checked in the document.
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(IsoinfoField(plain.output, kIsoinfoLabels[i]), primary[i]) << kIsoinfoLabels[i];
        EXPECT_NE(unicode.output.find("Joliet with UCS level 3 found"), std::string::npos) << unicode.output;
        // The Joliet descriptor as written (both descriptors take their
        // volume identifier from the root folder's name).
        const std::vector<uint8_t> svd = JolietDescriptor(image);
        // An empty result means no such descriptor was found, and JolietField would then read past
        // the end of the vector.
        ASSERT_EQ(svd.size(), 2048u);
        // Starts at 1 because field 0 is taken from the root folder's name. It is checked below
        // against the primary text, even when the Joliet half has its own.
        for (int i = 1; i < 9; ++i)
            EXPECT_EQ(JolietField(svd, i), same ? primary[i] : joliet[i]) << kIsoinfoLabels[i];
        EXPECT_EQ(JolietField(svd, 0), primary[0]);
    }
}

TEST(TOrvelPropertyForm, StoredTextsAreCutOnWholeCharacters)
{
    PropertyFixture f;
    // One text then goes into both halves, as UTF-8 in the primary and as two-byte characters in
    // the Joliet one, so each half has its own point where it must cut.
    f.serials.SameTextForJoliet = 1;
    auto form = f.Open();
    auto* vol = Find<QLineEdit>(form.get(), "VolEdit");
    // 16 characters fill the Joliet identifier exactly and half the primary.
    vol->setText(QStringLiteral("ABCDEFGHIJKLMNOP"));
    // 64 three-byte characters: 192 bytes, cut to 42 whole characters.
    auto* pub = Find<QLineEdit>(form.get(), "PubEdit");
    // The field has 128 bytes and 42 x 3 = 126, so a cut at the byte limit would leave two bytes
    // of a broken character.
    pub->setText(QString(64, QChar(0x6587)));
    // A character outside the basic plane at the end of the Joliet field (an
    // edit holding a longer text loaded from an image takes more than 64).
    auto* app = Find<QLineEdit>(form.get(), "AppIdEdit");
    // The text is 63 + 2 = 65 UTF-16 units long. The limit has to be raised before the text is
    // set, or the edit would cut it and the dialog's own cut would go untested.
    app->setMaxLength(70);
    app->setText(QString(63, QLatin1Char('a')) + QString::fromUcs4(U"\U0001F600"));
    form->BitBtn1Click();
    ASSERT_EQ(form->result(), kResultOk);
    const uint8_t* p = f.document.VolumeTexts.data();
    const uint8_t* j = p + OrvelISOControl::kVolumeTextsHalf;
    EXPECT_EQ(0, std::memcmp(p, "ABCDEFGHIJKLMNOP", 16));
    EXPECT_EQ(p[16], 0);
    EXPECT_EQ(j[0], 0);
    // With the high byte first, A stands in byte 1 and the sixteenth character, P, in byte 31, the
    // last of the 32-byte field.
    EXPECT_EQ(j[1], 'A');
    EXPECT_EQ(j[31], 'P');
    // The position of the first zero byte is the length of the stored publisher text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 198), 128).find('\0'), 126u);  // 42 x 3 bytes
    // 63 units of 'a' leave one unit free: the pair does not fit, so it goes.
    EXPECT_EQ(j[458 + 125], 'a');
    // The 63 letters take bytes 0 to 125 and the pair needs four more, but only two are left.
    // Storing half of the pair would leave an invalid character, so both bytes stay zero.
    EXPECT_EQ(j[458 + 126], 0);
    EXPECT_EQ(j[458 + 127], 0);
}

TEST(TOrvelPropertyForm, TextsOfGenisoimageSurviveOkByteForByte)
{
    TempDir dir;
    fs::create_directories(dir / "tree");
    WriteWholeFile(dir / "tree" / "f.txt", "x");
    // 128 characters fill the publisher field to its last byte, with no room for a padding blank
    // or an end mark.
    const std::string publisher(128, 'P');
    // The three blanks at the end belong to the text given but look like padding, so storing a
    // trimmed text again would change these bytes.
    const std::string preparer = std::string(100, 'D') + "   ";
    const fs::path image = dir / "peer.iso";
    auto made = RunCommand("genisoimage -quiet -J -V PEERVOL -publisher " + ShellQuote(publisher) + " -p " +
                           ShellQuote(preparer) + " -o " + ShellQuote(image.string()) + " " +
                           ShellQuote((dir / "tree").string()));
    ASSERT_EQ(made.exit_code, 0) << made.output;
    PropertyFixture f;
    ASSERT_EQ(0, f.document.OpenImage(image.c_str(), false, nullptr, nullptr));
    // A copy of both halves as loaded, taken before the form can touch them.
    const auto before = f.document.VolumeTexts;
    f.serials.SameTextForJoliet = 0;
    auto form = f.Open();
    // The edit has to take the full 128 characters, twice what the Joliet field holds; a shorter
    // limit would cut the text when OK stores it.
    EXPECT_EQ(Find<QLineEdit>(form.get(), "PubEdit")->text().toStdString(), publisher);
    // Going to the Joliet half and back runs the storing and loading of both halves without any
    // typing. Texts the user did not edit must come through this, and through OK, unchanged.
    Find<QComboBox>(form.get(), "ISOModeComboBox")->setCurrentIndex(1);
    Find<QComboBox>(form.get(), "ISOModeComboBox")->setCurrentIndex(0);
    form->BitBtn1Click();
    ASSERT_EQ(form->result(), kResultOk);
    EXPECT_EQ(orvel::test::DescribeDifference(std::vector<uint8_t>(before.begin(), before.end()),
                                              std::vector<uint8_t>(f.document.VolumeTexts.begin(),
                                                                   f.document.VolumeTexts.end())),
              "");
}

}  // namespace
