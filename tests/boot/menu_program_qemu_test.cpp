// The menu program on a hand-written script: mistakes print a line and the
// script goes on, named keys match, names on the disc are found without
// regard to case, and a 2.88 MB floppy image gets its geometry.

#include <gtest/gtest.h>

#include "boot/driver_resource.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/boot/boot_disc_fixture.h"
#include "tests/boot/qemu_machine.h"
#include "tests/support/test_support.h"

namespace {

using orvel::test::QemuMachine;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

// Lines end in LF alone here; the composed scripts use CR LF.
constexpr const char* kScript =
    ":start\n"
    "bogus\n"
    "goto nowhere\n"
    "cd nofolder\n"
    "cd sub\n"
    "run missing.bin\n"
    "run tail.bin\n"
    "run big.bin\n"
    "boot 81\n"
    "print STEP ONE\n"
    "getkey -5 esc\n"
    "onkey pgup goto gotpgup\n"
    "print NOT PGUP\n"
    ":gotpgup\n"
    "print AFTER PGUP\n"
    "getkey 600 esc\n"
    "onkey sf2 goto gotsf2\n"
    "print NOT SF2\n"
    ":gotsf2\n"
    "print AFTER SF2\n"
    "getkey\n"
    "onkey af11 goto gotaf11\n"
    "print NOT AF11\n"
    ":gotaf11\n"
    "print AFTER AF11\n"
    "getkey\n"
    "onkey del goto gotdel\n"
    "print NOT DEL\n"
    ":gotdel\n"
    "print AFTER DEL\n"
    "getkey\n"
    "onkey entr goto go\n"
    "print NOT ENTR\n"
    ":go\n"
    "CD SUB\n"
    "run Floppy.Img\n";

// A boot sector that writes its text to port 0xE9 and halts. The jump after hlt matters because an
// NMI can still wake the processor. In this test the program is not meant to run: its text in the
// log would show that a faulty run line had started it.
constexpr const char* kTail = R"(
        bits 16
        org 0x7C00
        xor ax, ax
        mov ds, ax
        mov si, text
.next:  lodsb
        test al, al
        jz .halt
        out 0xE9, al
        jmp .next
.halt:  cli
        hlt
        jmp .halt
text:   db "TAIL OK", 10, 0
)";

std::string Shown(QemuMachine& machine)
{
    std::string text;
    for (const auto& row : machine.Screen()) text += row + "\n";
    return text + "--- port 0xE9:\n" + machine.Log();
}

// Runs the whole script in one boot. The expected rows follow the script line by line, and each
// key is sent only after the row printed before its getkey is on the screen, which keeps the key
// presses in step with the script.
TEST(MenuProgramQemu, MistakesPrintALineAndTheScriptGoesOn)
{
    TempDir dir;
    orvel::test::AssembleTo(dir.path(), "tail.bin", kTail, 512);
    std::string script = kScript;
    // The extra byte is the string's closing NUL, which the composed scripts also end with.
    WriteWholeFile(dir / "mboot.mbt", script.data(), script.size() + 1);
    ASSERT_TRUE(ExtractDriverResource((dir / "mboot.bin").c_str(), nullptr, kResourceMenuProgram));
    ASSERT_TRUE(ExtractDriverResource((dir / "loader.bin").c_str(), nullptr, kResourceBootLoader));
    OrvelISOControl doc;
    ASSERT_EQ(0, doc.NewImage());
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "mboot.bin").c_str(), nullptr));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "mboot.mbt").c_str(), nullptr));
    // Too large to load below the menu program without emulation.
    orvel::test::AssembleTo(dir.path(), "big.bin", kTail, 600000);
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "big.bin").c_str(), nullptr));
    OrvelISONodeObject* sub = nullptr;
    ASSERT_EQ(0, doc.RootFolder->NewFolder(&sub, "sub"));
    // The file lies in sub, yet the script expects it not to be found: the failed run of
    // missing.bin before it has already ended the effect of "cd sub". For the same reason big.bin
    // is found in the root, and the script changes to sub again before its last run.
    ASSERT_EQ(0, static_cast<OrvelISONodeTree*>(sub)->AddDiskItem((dir / "tail.bin").c_str(), nullptr));
    // A 2.88 MB floppy, 36 sectors a track.
    orvel::test::AssembleTo(dir.path(), "floppy.img", orvel::test::FloppyProgram(36), 2949120);
    // The size is 80 cylinders x 2 heads x 36 sectors x 512 bytes = 2,949,120, which has to lead
    // to the geometry 80/2/36 checked at the end.
    ASSERT_EQ(0, static_cast<OrvelISONodeTree*>(sub)->AddDiskItem((dir / "floppy.img").c_str(), nullptr));
    // Media type 0 means no emulation, segment 0x7C0 puts the loader at address 0x7C00, and 4
    // sectors of 512 bytes cover its 2,048 bytes.
    ASSERT_EQ(0, doc.SetBootImage((dir / "loader.bin").c_str(), 0, 0x7C0, 4));
    ASSERT_EQ(0, doc.SaveToFile((dir / "script.iso").c_str(), nullptr, nullptr));

    QemuMachine machine(dir.path(), dir / "script.iso");
    std::vector<std::string> rows = {
        "Unknown command: bogus", "Label not found: nowhere", "Folder not found: nofolder",
        "File not found: missing.bin", "File not found: tail.bin",
        "The boot image cannot be started: big.bin", "The drive cannot be booted", "STEP ONE",
        "Unknown key or number in a key command",
    };
    ASSERT_TRUE(machine.WaitForScreen(rows)) << Shown(machine);
    // The line "getkey -5 esc" has printed its mistake but is still expected to wait for a key,
    // which the onkey after it then compares with pgup.
    ASSERT_TRUE(machine.Monitor("sendkey pgup"));
    rows.push_back("AFTER PGUP");
    ASSERT_TRUE(machine.WaitForScreen(rows)) << Shown(machine);
    // This getkey has a limit of 600 seconds with esc as its result, so the key must arrive before
    // that to be seen as sf2.
    ASSERT_TRUE(machine.Monitor("sendkey shift-f2"));
    rows.push_back("AFTER SF2");
    ASSERT_TRUE(machine.WaitForScreen(rows)) << Shown(machine);
    ASSERT_TRUE(machine.Monitor("sendkey alt-f11"));
    rows.push_back("AFTER AF11");
    ASSERT_TRUE(machine.WaitForScreen(rows)) << Shown(machine);
    ASSERT_TRUE(machine.Monitor("sendkey delete"));
    rows.push_back("AFTER DEL");
    ASSERT_TRUE(machine.WaitForScreen(rows)) << Shown(machine);
    // Enter leads to the label go, where "CD SUB" and "run Floppy.Img" must find sub and
    // floppy.img despite the different case.
    ASSERT_TRUE(machine.Monitor("sendkey ret"));
    ASSERT_TRUE(machine.WaitForLog("FLOPPY CHS 0/1/1 OK\n")) << Shown(machine);
    EXPECT_NE(std::string::npos, machine.Log().find("FLOPPY DRIVE 00\nFLOPPY GEOMETRY 80/2/36\n")) << machine.Log();
}

// The loader on a disc without the menu program, and the menu program on a
// disc without its script: each says so on the screen.
TEST(MenuProgramQemu, MissingFilesAreReported)
{
    struct Case {
        bool withMenuProgram;
        const char* row;
    };
    const Case cases[] = {
        {false, "Boot loader: MBOOT.BIN is missing. Press a key."},
        {true, "Menu: MBOOT.MBT is missing or too large. Press a key."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        TempDir dir;
        ASSERT_TRUE(ExtractDriverResource((dir / "mboot.bin").c_str(), nullptr, kResourceMenuProgram));
        ASSERT_TRUE(ExtractDriverResource((dir / "loader.bin").c_str(), nullptr, kResourceBootLoader));
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        // The program is extracted in both cases but put on the disc only in the second. There the
        // loader gets past its own check, and the menu program is the one to report the absent
        // script.
        if (c.withMenuProgram) {
            ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "mboot.bin").c_str(), nullptr));
        }
        ASSERT_EQ(0, doc.SetBootImage((dir / "loader.bin").c_str(), 0, 0x7C0, 4));
        ASSERT_EQ(0, doc.SaveToFile((dir / "bare.iso").c_str(), nullptr, nullptr));
        QemuMachine machine(dir.path(), dir / "bare.iso");
        // A failed expectation does not leave the loop, so the second case still runs after a
        // failure in the first.
        EXPECT_TRUE(machine.WaitForScreenRow(c.row)) << Shown(machine);
    }
}

}  // namespace
