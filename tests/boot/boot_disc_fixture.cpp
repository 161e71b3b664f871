/*
 * Assembles four small boot programs with nasm, puts three of them on a multi-boot menu disc and
 * leaves the fourth as a hard disk image beside it. The programs report by writing text to port
 * 0xE9; the floppy and disk programs add lines as their drive, geometry and read checks succeed.
 * MakeBootDisc drives it all: it writes the images, builds the menu project, passes it through a
 * project file, applies the loaded copy to a new ISO image and saves that.
 */
#include "tests/boot/boot_disc_fixture.h"

#include <gtest/gtest.h>

#include "boot/multi_boot_apply.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace orvel::test {

namespace {

// Writes the zero-terminated text at SI to port 0xE9.
constexpr const char* kPutText = R"(
put_text:
        lodsb
        test al, al
        jz .done
        out 0xE9, al
        jmp put_text
.done:
        ret
)";

// Reads at 0x8000 and prints what is there; CHS in CX/DH, drive in DL.
constexpr const char* kReadChs = R"(
read_chs:
        xor ax, ax
        mov es, ax
        mov bx, 0x8000
        mov ax, 0x0201
        int 0x13
        jc .fail
        mov si, 0x8000
        jmp put_text
.fail:
        mov si, chs_failed
        jmp put_text
chs_failed: db "CHS READ FAILED", 10, 0
)";

}  // namespace

// Leaves the source as name.asm beside the result and pads the binary with zeros up to size. A
// failed ASSERT leaves only this function, so the caller goes on without a usable binary while the
// test is already marked as failed.
void AssembleTo(const std::filesystem::path& dir, const std::string& name, const std::string& source, size_t size)
{
    const auto asmPath = dir / (name + ".asm");
    const auto binPath = dir / name;
    WriteWholeFile(asmPath, source);
    const CommandResult result = RunCommand("nasm -f bin -o " + ShellQuote(binPath) + " " + ShellQuote(asmPath));
    ASSERT_EQ(0, result.exit_code) << result.output;
    // resize_file would also cut a longer file and drop its end without notice, so the length is
    // checked first.
    ASSERT_LE(std::filesystem::file_size(binPath), size);
    std::filesystem::resize_file(binPath, size);
}

// Any drive but 00 halts after the first line. The geometry line needs cylinder 79, head 1 and SPT
// sectors from function 08h; for 18 sectors CX must be 0x4F00 + 18 = 0x4F12. A mismatch skips just
// that line. The sector read afterwards, cylinder 0, head 1, sector 1, is block SPT, so its text
// lies at byte 18 * 512 = 9216.
std::string FloppyProgram(int sectorsPerTrack)
{
    const std::string spt = std::to_string(sectorsPerTrack);
    return std::string(R"(
%define SPT )" + spt + R"(
%define SPT_TEXT ")" + spt + R"("
        bits 16
        org 0x7C00
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov [drive], dl
        mov si, hello
        call put_text
        cmp byte [drive], 0
        jne .halt
        mov si, on_a
        call put_text
        mov ah, 0x08
        mov dl, [drive]
        int 0x13
        jc .chs
        and cl, 0x3F
        cmp cx, 0x4F00 + SPT  ; last cylinder 79
        jne .chs
        cmp dh, 1
        jne .chs
        mov si, geometry
        call put_text
.chs:   mov cx, 0x0001        ; cylinder 0, sector 1
        mov dh, 1             ; head 1
        mov dl, [drive]
        call read_chs
.halt:  cli
        hlt
        jmp .halt
hello:  db "FLOPPY BOOTED", 10, 0
on_a:   db "FLOPPY DRIVE 00", 10, 0
geometry: db "FLOPPY GEOMETRY 80/2/", SPT_TEXT, 10, 0
drive:  db 0
)") + kPutText + kReadChs + R"(
        times 510 - ($ - $$) db 0
        dw 0xAA55
        times SPT * 512 - ($ - $$) db 0
        db "FLOPPY CHS 0/1/1 OK", 10, 0
)";
}

// 20 cylinders of 16 heads and 63 sectors: the partition entry ends at head
// 15, sector 63, which gives the geometry.
std::string DiskProgram()
{
    // Halts early unless the drive is 80 and the extended read succeeds. The texts at blocks 100
    // and 500 are fetched by CHS and by extended read. The drive count replaces the question mark
    // at offset 11 of count, which has room for one digit. The partition starts at block 63 and
    // has 20160 - 63 = 20097 blocks, so it reaches the disk's last block.
    return std::string(R"(
        bits 16
        org 0x7C00
        xor ax, ax
        mov ds, ax
        mov ss, ax
        mov sp, 0x7C00
        mov [drive], dl
        mov si, hello
        call put_text
        cmp byte [drive], 0x80
        jne .halt
        mov si, on_80
        call put_text
        mov cx, 38            ; cylinder 0, sector 38
        mov dh, 1             ; head 1: block (0 * 16 + 1) * 63 + 37 = 100
        mov dl, [drive]
        call read_chs
        mov ah, 0x42
        mov dl, [drive]
        mov si, packet
        int 0x13
        jc .halt
        mov si, 0x9000
        call put_text
        mov ah, 0x08
        mov dl, 0x80
        int 0x13
        add dl, '0'
        mov [count + 11], dl
        mov si, count
        call put_text
        mov cx, 1             ; the real first disk, now 81
        xor dh, dh
        mov dl, 0x81
        call read_chs
.halt:  cli
        hlt
        jmp .halt
count:  db "DISK COUNT ?", 10, 0
hello:  db "DISK BOOTED", 10, 0
on_80:  db "DISK DRIVE 80", 10, 0
drive:  db 0
packet: db 16, 0
        dw 1, 0x9000, 0
        dd 500, 0
)") + kPutText + kReadChs + R"(
        times 446 - ($ - $$) db 0
        db 0x80, 1, 1, 0, 0x83, 15, 63, 19
        dd 63, 20 * 16 * 63 - 63
        times 510 - ($ - $$) db 0
        dw 0xAA55
        times 100 * 512 - ($ - $$) db 0
        db "DISK CHS 0/1/38 OK", 10, 0
        times 500 * 512 - ($ - $$) db 0
        db "DISK EXTENDED READ OK", 10, 0
)";
}

// The text starts at byte 512, so it is printed only if the second 512-byte sector was loaded
// together with the first.
std::string NoEmulationProgram()
{
    return std::string(R"(
        bits 16
        org 0x7C00
        xor ax, ax
        mov ds, ax
        mov si, second
        call put_text
.halt:  cli
        hlt
        jmp .halt
)") + kPutText + R"(
        times 512 - ($ - $$) db 0
second: db "NO EMULATION SECOND SECTOR OK", 10, 0
)";
}

// Its sector serves twice: booted, it jumps over the first text; read by DiskProgram as drive 81,
// it is printed from byte 0. The two jump bytes come out first, and as neither is zero, put_text
// goes on to the text.
std::string HardDiskProgram()
{
    return std::string(R"(
        bits 16
        org 0x7C00
        jmp short start
        db "REAL DISK AS 81", 10, 0
start:  xor ax, ax
        mov ds, ax
        mov si, hello
        call put_text
.halt:  cli
        hlt
        jmp .halt
hello:  db "HARD DISK 80 BOOTED", 10, 0
)") + kPutText + R"(
        times 510 - ($ - $$) db 0
        dw 0xAA55
)";
}

// The checks here are EXPECT because ASSERT needs a function returning void, so a BootDisc comes
// back even after a failed step.
BootDisc MakeBootDisc(const std::filesystem::path& dir, bool waitFor, int timeoutSeconds)
{
    BootDisc disc;
    // 1474560 is 80 cylinders * 2 heads * 18 sectors * 512 bytes, so the 18 and the size must
    // change together.
    AssembleTo(dir, "floppy.img", FloppyProgram(18), 1474560);
    AssembleTo(dir, "disk.img", DiskProgram(), 20 * 16 * 63 * 512);
    AssembleTo(dir, "noemu.bin", NoEmulationProgram(), 1024);
    AssembleTo(dir, "hda.img", HardDiskProgram(), 1048576);
    disc.HardDisk = dir / "hda.img";

    OrvelMultiBootImage project;
    project.SetDefaultHeader();
    project.HelpLines = {"Help for the test menu", "Any key goes back"};
    disc.HelpLines = project.HelpLines;
    project.WaitFor = waitFor;
    project.Timeout = timeoutSeconds;
    struct Entry {
        uint32_t type;
        char key;
        const char* title;
        const char* file;
    };
    const Entry entries[] = {
        {0, 'F', "Floppy image", "floppy.img"}, {0, 'D', "Disk image", "disk.img"},
        {0, 'N', "No emulation", "noemu.bin"},  {1, 'H', "First hard disk", nullptr},
        {3, 'R', "Reboot", nullptr},
    };
    for (const Entry& e : entries) {
        auto* item = project.AddItem();
        item->Type = e.type;
        item->HotKey = static_cast<uint16_t>(e.key);
        item->Title = e.title;
        item->BiosDrive = 0x80;
        // Entries without a file keep the source and path that AddItem gave them.
        if (e.file) {
            item->Source = _ORVEL_BOOT_ITEM::kSourceLocalFile;
            item->ImagePath = (dir / e.file).string();
        }
    }
    // A plain pointer to an item that project owns, so it can be set only once the items exist.
    // Index 2 is the No emulation entry; reordering the table changes the default.
    project.DefaultItem = project.Items[2].get();
    // Through a project file, as the boot options apply it.
    const auto projectPath = dir / "menu.mbi";
    EXPECT_EQ(0, project.SaveToFile(projectPath.c_str()));
    OrvelMultiBootImage loaded;
    EXPECT_EQ(0, loaded.LoadFromFile(projectPath.c_str()));
    // Drawn from the loaded project, the same one applied to the disc, so both reflect what the
    // project file kept.
    loaded.RenderMenuPreview(disc.Preview);

    std::filesystem::create_directories(dir / "work");
    OrvelISOControl doc;
    EXPECT_EQ(0, doc.NewImage());
    EXPECT_EQ(0, ApplyMultiBootProject(&doc, loaded, (dir / "work").string(), {}));
    disc.Image = dir / "menu.iso";
    EXPECT_EQ(0, doc.SaveToFile(disc.Image.c_str(), nullptr, nullptr));
    return disc;
}

}  // namespace orvel::test
