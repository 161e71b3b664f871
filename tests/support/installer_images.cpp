/*
 * Builds small bootable images with outside tools, boots them in QEMU, and reads their partition,
 * boot and HFS structures back through other programs for tests to compare. The image makers share
 * one path: lay out a source tree, remove the old image and run the mastering tool; those with
 * isolinux then copy the patched loader back into the tree. The boot checks all go through
 * BootUntil, which polls a serial log for text that the booted loader prints. The table readers
 * split a tool's text output into lines and pick fields by fixed prefixes or keys, so they depend
 * on the exact wording of those tools.
 */
#include "tests/support/installer_images.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

// POSIX leaves this declaration to the program; BootUntil hands it to posix_spawnp so that QEMU
// inherits the test's environment.
extern char** environ;

namespace orvel::test {

namespace fs = std::filesystem;

// GrubSerialConfig puts these texts between double quotes in a grub script when the image is made,
// so they must hold no quote or dollar sign, and an image made before a change still prints the
// old text.
const char* const kGrubReached = "grub of the test image read its configuration";
// Differs from kGrubReached so that a log tells the configuration built into the EFI binary from
// the grub.cfg that grub reads from the image.
const char* const kUefiLoaderReached = "UEFI loader of the test image reached";

namespace {

// Fixed times so that two runs make the same bytes: xorriso and mtools
// honour SOURCE_DATE_EPOCH, mkfs.fat --invariant fixes its serial and time.
const char* const kFixedTime = "SOURCE_DATE_EPOCH=1700000000 ";

// Holds both isolinux.bin, copied into the tree, and isohdpfx.bin, the MBR boot code that xorriso
// writes into the image.
const char* const kIsolinuxDir = "/usr/lib/ISOLINUX";
const char* const kOvmf = "/usr/share/ovmf/OVMF.fd";
const char* const kSyslinuxModules = "/usr/lib/syslinux/modules/bios";

// The serial port first, so that isolinux's banner and prompt reach the log
// only when it read this file from the image.
const char* const kIsolinuxConfig =
    "SERIAL 0 115200\n"
    "SAY Installer test image\n"
    "PROMPT 1\n"
    "TIMEOUT 0\n";

// The commands here are shell text, with && and redirections, so a path with a space would fall
// apart into several arguments without this.
std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

// size bytes that differ with the seed, so that a file moved or cut shows.
std::string Pattern(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    // The + 1 keeps seed 0 from starting at state 0, where the steps below would stay and give
    // only zero bytes. The multiplier is odd, so different seeds start from different states even
    // after the product wraps at 32 bits; seed 1 starts at 2654435762.
    uint32_t state = seed * 2654435761u + 1;
    for (char& c : bytes) {
        // One xorshift step. Each of the three lines can be undone, so a state that is not zero
        // never becomes zero.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state & 0xff);
    }
    return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    // Lets callers name nested files without making their folders first; a folder that already
    // exists is no error.
    fs::create_directories(path.parent_path());
    WriteWholeFile(path, bytes);
}

// A 1 MiB FAT image holding the UEFI loader's usual place, as Debian's
// boot/grub/efi.img does.
void MakeEfiImage(const fs::path& efi)
{
    fs::create_directories(efi.parent_path());
    // mkfs.fat -C makes the file itself and refuses one that exists, so a leftover from an earlier
    // run has to go first.
    fs::remove(efi);
    MustRunCommand(std::string(kFixedTime) + "mkfs.fat --invariant -i 12345678 -n EFIBOOT -C " + Q(efi) + " 1024");
    const fs::path loader = efi.parent_path() / "BOOTX64.EFI.tmp";
    // Pattern bytes, not a program: this image serves checks of tables and of the FAT, while
    // MakeUefiLoaderImage makes one that UEFI can run.
    WriteWholeFile(loader, Pattern(3000, 77));
    // The time is set twice because a shell assignment in front of a command holds for that
    // command only, and && starts another. mmd must come first, since mcopy does not make the
    // folders it copies into.
    MustRunCommand(std::string(kFixedTime) + "mmd -i " + Q(efi) + " ::/EFI ::/EFI/BOOT && " + kFixedTime +
                   "mcopy -i " + Q(efi) + " " + Q(loader) + " ::/EFI/BOOT/BOOTX64.EFI");
    // The EFI image may lie inside the source tree, as in MakeDebianIsohybrid, where a leftover
    // loader file would be mastered into the image as well.
    fs::remove(loader);
}

// isolinux, its configuration, ordinary files and the doc folder.
void LayOutTree(const fs::path& src)
{
    LayOutIsolinux(src);
    WriteFile(src / "install.txt", "An installer image for the tests.\n");
    WriteFile(src / ".disk" / "info", "Test installer 1.0 amd64\n");
    // Each patterned file has a seed of its own, so content that ends up under another name shows.
    // None of the sizes is a multiple of 2048, so the last sector is partly filled: 150000 bytes
    // take 74 sectors, the last holding 496 bytes.
    WriteFile(src / "pool" / "main" / "base_1.0_amd64.deb", Pattern(150000, 1));
    WriteFile(src / "pool" / "main" / "tools_2.3_amd64.deb", Pattern(70000, 2));
    WriteFile(src / "doc" / "manual.html", Pattern(600000, 3));
    WriteFile(src / "doc" / "faq.txt", Pattern(300000, 4));
    WriteFile(src / "doc" / "old" / "notes.txt", Pattern(150000, 5));
}

std::string XorrisoBiosOptions(const fs::path& image)
{
    // The result is the start of a command: callers append options that begin with a space, and
    // the source tree last. The -b and -c paths are relative to that tree. The load size counts
    // 512-byte sectors, so 4 is 2048 bytes. Boot options given here belong to the first El Torito
    // entry; a caller opens the second with -eltorito-alt-boot.
    return std::string(kFixedTime) + "xorriso -as mkisofs -r -J -V DEBIAN_TEST -o " + Q(image) + " -isohybrid-mbr " +
           Q(fs::path(kIsolinuxDir) / "isohdpfx.bin") +
           " -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table";
}

// -boot-info-table patches the loader's bytes 8-63 in the image; the tree
// takes that copy back, so that it is what the image holds, as mkisofs
// once left it in the source.
void TakeBackPatchedLoader(const fs::path& src, const fs::path& image)
{
    const fs::path loader = src / "isolinux" / "isolinux.bin";
    fs::remove(loader);
    // The patched table names the loader's own block, so the copy taken back matches this image
    // and not another one made from the same tree.
    MustRunCommand("xorriso -osirrox on -indev " + Q(image) + " -extract /isolinux/isolinux.bin " + Q(loader));
    // Mastering with -r clears the write bits and the extracted file takes its mode from the
    // image; without the owner's write permission a later LayOutIsolinux could not overwrite it.
    fs::permissions(loader, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
}

std::vector<std::string> Lines(const std::string& text)
{
    // Empty lines are kept, because SgdiskVerify needs them to see where a paragraph ends; a final
    // newline adds no extra line. "a\n\nb\n" gives "a", "" and "b".
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The unsigned number after "key": in sfdisk's JSON object text.
uint64_t JsonNumber(const std::string& object, const std::string& key)
{
    // The 3 added to the key's length covers its two quotes and the colon: for start, 8 characters
    // are skipped. stoull passes over the blank that follows and stops at the comma, so "start":
    // 2048, gives 2048. A missing key gives 0, the same as a real zero.
    const size_t at = object.find("\"" + key + "\":");
    return at == std::string::npos ? 0 : std::stoull(object.substr(at + key.size() + 3));
}

std::string JsonString(const std::string& object, const std::string& key)
{
    // The key's value must be a string: the search takes the next quoted text after the colon, so
    // a number there would yield the name of the following key. A missing key gives an empty
    // string, and escapes are not undone.
    const size_t at = object.find("\"" + key + "\":");
    if (at == std::string::npos)
        return {};
    const size_t open = object.find('"', at + key.size() + 3);
    // When open is npos, open + 1 wraps to 0 and this search runs from the start; its result goes
    // unused, because the return tests open first.
    const size_t close = object.find('"', open + 1);
    return open == std::string::npos || close == std::string::npos ? std::string()
                                                                    : object.substr(open + 1, close - open - 1);
}

// A QEMU PC (BIOS, or OVMF for UEFI) with its serial port in a log,
// booting image from one medium.  Waits on the log's content, with a bound
// that only guards against a hang.
bool BootUntil(const fs::path& image, BootPath path, const std::function<bool(const std::string&)>& reached,
               const std::string& waitedFor, std::string* log)
{
    TempDir dir;
    const fs::path logPath = dir / "serial.log";
    const bool asCd = path == BootPath::BiosCd || path == BootPath::UefiCd;
    const bool uefi = path == BootPath::UefiCd || path == BootPath::UefiDisk;
    // snapshot=on sends the guest's writes to a temporary file, so booting as a disk leaves the
    // image's bytes as they were. QEMU splits this option at commas, so the image's path must not
    // hold one.
    const std::string drive = asCd ? "file=" + image.string() + ",format=raw,media=cdrom,readonly=on"
                                   : "file=" + image.string() + ",format=raw,if=ide,snapshot=on";
    // With -no-reboot, the reset that reboot-timeout=1 brings about after one millisecond becomes
    // an exit, which the loop below notices through waitpid.
    std::vector<std::string> args = {uefi ? "qemu-system-x86_64" : "qemu-system-i386", "-display", "none", "-m",
                                     uefi ? "256" : "64", "-drive", drive,
                                     // A medium the BIOS cannot boot ends QEMU at once, not
                                     // at the bound.
                                     "-boot", std::string("order=") + (asCd ? "d" : "c") + ",reboot-timeout=1",
                                     "-no-reboot", "-serial", "file:" + logPath.string(),
                                     "-monitor", "none", "-parallel", "none", "-net", "none"};
    if (uefi) {
        args.push_back("-bios");
        args.push_back(kOvmf);
    }
    // These pointers lead into the strings of args, so args must not change from here on; that is
    // why the firmware options are added before. posix_spawnp needs the closing null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the order they are added: standard output has to point at the file before
    // standard error is made a copy of it. What QEMU says there explains an early exit.
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "qemu.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawnp returns an error number rather than setting errno, so 0 is the only success.
    const bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
        *log = std::string(argv[0]) + " did not start";
        return false;
    }
    // Reads the log from its start each time, so text that arrives in pieces between two looks is
    // still found whole. A log that QEMU has not created yet reads as empty.
    auto readLog = [&logPath] {
        std::ifstream in(logPath, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // The steady clock keeps the bound right even when the system's time is set during a run.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    bool exited = false;
    bool ok = false;
    while (std::chrono::steady_clock::now() < end) {
        *log = readLog();
        // The assignment is intended: ok carries the last verdict out of the loop to the code
        // after it.
        if ((ok = reached(*log)))
            break;
        // WNOHANG makes this return 0 while QEMU still runs. Once it returns the pid, the process
        // has been reaped and the number may be reused, so exited keeps the cleanup below from
        // signalling it.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            exited = true;
            std::ifstream out(dir / "qemu.out");
            std::stringstream text;
            text << out.rdbuf();
            *log = readLog() + "\n[QEMU ended before " + waitedFor + "]\n" + text.str();
            break;
        }
        // Between two looks at the log: a short pause, never a stand-in for
        // the event itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!exited) {
        // A guest that reached its text would otherwise keep running, as grub does in its sleep.
        // The blocking waitpid then reaps QEMU, so it has let go of the image and the log before
        // this returns.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // An early exit has already written its own reason into the log, so this is left for the case
    // where time ran out.
    if (!ok && !exited)
        *log += "\n[no " + waitedFor + " on the serial port within 5 minutes]";
    return ok;
}

bool BootReachesIsolinux(const fs::path& image, bool asCd, std::string* log)
{
    return BootUntil(
        image, asCd ? BootPath::BiosCd : BootPath::BiosDisk,
        [](const std::string& text) {
            // The prompt counts only when it follows the banner, so an earlier "boot:" from the
            // firmware does not pass for isolinux's.
            const size_t banner = text.find("ISOLINUX");
            return banner != std::string::npos && text.find("boot:", banner) != std::string::npos;
        },
        "isolinux's banner and prompt", log);
}

// grub's configuration for the serial port: the line shows only when grub
// read it from the image.
std::string GrubSerialConfig(const char* line)
{
    // The sleep of 600 seconds outlasts BootUntil's bound of 5 minutes, so grub stays put with its
    // line in the log until QEMU is killed.
    return std::string("serial --unit=0 --speed=115200\nterminal_input serial\nterminal_output serial\necho \"") +
           line + "\"\nsleep 600\n";
}

// A FAT image of 2 MiB whose EFI/BOOT/BOOTX64.EFI is grub built with a
// configuration of its own that talks on the serial port.
void MakeUefiLoaderImage(const fs::path& efi)
{
    fs::create_directories(efi.parent_path());
    fs::remove(efi);
    // The work folder stands beside the EFI image, which MakeApmIsohybrid places inside the source
    // tree, so it must be gone before the tree is mastered.
    const fs::path work = efi.parent_path() / (efi.filename().string() + ".work");
    fs::create_directories(work);
    WriteWholeFile(work / "early.cfg", GrubSerialConfig(kUefiLoaderReached));
    // -c builds the configuration into the binary, so the loader prints its line without reading a
    // file from the medium. The modules listed supply the commands that GrubSerialConfig uses;
    // adding a command there may need another module here.
    MustRunCommand("grub-mkimage -O x86_64-efi -p /EFI/BOOT -c " + Q(work / "early.cfg") + " -o " +
                   Q(work / "BOOTX64.EFI") + " serial terminal echo sleep");
    MustRunCommand(std::string(kFixedTime) + "mkfs.fat --invariant -i 12345678 -n EFIBOOT -C " + Q(efi) + " 2048");
    MustRunCommand(std::string(kFixedTime) + "mmd -i " + Q(efi) + " ::/EFI ::/EFI/BOOT && " + kFixedTime +
                   "mcopy -i " + Q(efi) + " " + Q(work / "BOOTX64.EFI") + " ::/EFI/BOOT/BOOTX64.EFI");
    fs::remove_all(work);
}

}  // namespace

void LayOutIsolinux(const fs::path& src)
{
    fs::create_directories(src / "isolinux");
    // Overwriting lets the same tree be laid out again, and puts the unpatched loader back in
    // place of the one TakeBackPatchedLoader left there.
    fs::copy_file(fs::path(kIsolinuxDir) / "isolinux.bin", src / "isolinux" / "isolinux.bin",
                  fs::copy_options::overwrite_existing);
    // isolinux.bin loads this module before it can show its prompt, and both must come from the
    // same Syslinux release.
    fs::copy_file(fs::path(kSyslinuxModules) / "ldlinux.c32", src / "isolinux" / "ldlinux.c32",
                  fs::copy_options::overwrite_existing);
    WriteFile(src / "isolinux" / "isolinux.cfg", kIsolinuxConfig);
}

// A plain El Torito CD without MBR boot code or a partition table: it suits ExpectBootsAsCd, not
// ExpectInstallerBoots, which also boots the image as a disk.
void MakeIsolinuxCd(const fs::path& src, const fs::path& image)
{
    LayOutTree(src);
    fs::remove(image);
    MustRunCommand("genisoimage -quiet -r -J -V ISOLINUX_TEST -o " + Q(image) +
                   " -b isolinux/isolinux.bin -c isolinux/boot.cat -no-emul-boot -boot-load-size 4 -boot-info-table " +
                   Q(src) + " 2>&1");
    TakeBackPatchedLoader(src, image);
}

void MakeDebianIsohybrid(const fs::path& src, const fs::path& image)
{
    LayOutTree(src);
    // Must come before the xorriso run, which looks up the -e path in the tree. The EFI image is
    // thus an ordinary file of the volume, and its partition entries point inside the ISO file
    // system.
    MakeEfiImage(src / "boot" / "grub" / "efi.img");
    fs::remove(image);
    MustRunCommand(XorrisoBiosOptions(image) +
                   " -eltorito-alt-boot -e boot/grub/efi.img -no-emul-boot -isohybrid-gpt-basdat " + Q(src));
    TakeBackPatchedLoader(src, image);
}

// Without elToritoBootsFromPartition the EFI image is reachable only through the partition tables,
// as no second El Torito entry is made.
void MakeAppendedEfiPartitionImage(const fs::path& src, const fs::path& image, bool elToritoBootsFromPartition)
{
    LayOutTree(src);
    // The same tree may have served MakeDebianIsohybrid; its EFI image left there would put a
    // second one inside the volume.
    fs::remove(src / "boot" / "grub" / "efi.img");
    // Kept outside src, so that it enters the image only as the appended partition and not as a
    // file.
    const fs::path efi = image.parent_path() / (image.filename().string() + ".efi.img");
    MakeEfiImage(efi);
    fs::remove(image);
    std::string command = XorrisoBiosOptions(image);
    if (elToritoBootsFromPartition)
        command += " -eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot";
    // 0xef is the MBR type of an EFI system partition. The partition number 2 has to match the one
    // in appended_partition_2 above, through which the El Torito entry finds its blocks.
    command += " -append_partition 2 0xef " + Q(efi) + " -isohybrid-gpt-basdat " + Q(src);
    MustRunCommand(command);
    fs::remove(efi);
    TakeBackPatchedLoader(src, image);
}

// Without uefiToo, -d limits grub-mkrescue to the BIOS platform; with it, the tool builds for the
// grub platforms installed, so a UEFI boot needs those packages. The tree holds no isolinux, so
// there is no patched loader to take back.
void MakeGrubRescueImage(const fs::path& src, const fs::path& image, bool uefiToo)
{
    WriteFile(src / "boot" / "grub" / "grub.cfg", GrubSerialConfig(kGrubReached));
    WriteFile(src / "install.txt", "A rescue image for the tests.\n");
    WriteFile(src / "doc" / "manual.html", Pattern(600000, 6));
    WriteFile(src / "doc" / "faq.txt", Pattern(300000, 7));
    fs::remove(image);
    // Only the modules the configuration needs, so the image stays small.
    MustRunCommand(std::string(kFixedTime) + "grub-mkrescue " + (uefiToo ? "" : "-d /usr/lib/grub/i386-pc ") + "-o " +
                   Q(image) + " --install-modules='normal serial terminal echo sleep iso9660' --locales= --fonts= "
                   "--themes= " + Q(src) + " 2>&1");
}

void MakeAppendedAsGptImage(const fs::path& src, const fs::path& image)
{
    LayOutTree(src);
    const fs::path efi = image.parent_path() / (image.filename().string() + ".efi.img");
    // The loader in this partition really runs, so a UEFI boot can be followed up to
    // kUefiLoaderReached.
    MakeUefiLoaderImage(efi);
    fs::remove(image);
    MustRunCommand(XorrisoBiosOptions(image) +
                   " -eltorito-alt-boot -e --interval:appended_partition_2:all:: -no-emul-boot"
                   " -append_partition 2 0xef " + Q(efi) + " -appended_part_as_gpt " + Q(src) + " 2>&1");
    fs::remove(efi);
    TakeBackPatchedLoader(src, image);
}

// The EFI image is named by an Apple Partition Map besides the MBR and the GPT, so a change that
// moves it has to keep all three in step; XorrisoApmEntries reads the map back.
void MakeApmIsohybrid(const fs::path& src, const fs::path& image)
{
    LayOutTree(src);
    MakeUefiLoaderImage(src / "boot" / "grub" / "efi.img");
    fs::remove(image);
    MustRunCommand(XorrisoBiosOptions(image) +
                   " -eltorito-alt-boot -e boot/grub/efi.img -no-emul-boot -isohybrid-gpt-basdat"
                   " -isohybrid-apm-hfsplus " + Q(src) + " 2>&1");
    TakeBackPatchedLoader(src, image);
}

std::string BootPathName(BootPath path)
{
    switch (path) {
    case BootPath::BiosCd: return "a CD by BIOS";
    case BootPath::BiosDisk: return "a disk by BIOS";
    case BootPath::UefiCd: return "a CD by UEFI";
    case BootPath::UefiDisk: return "a disk by UEFI";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers can
    // warn when a new one lacks a name.
    return "?";
}

bool BootReaches(const fs::path& image, BootPath path, const std::string& text, std::string* log)
{
    // The lambda holds text by reference, which is sound because BootUntil calls it only before it
    // returns. log must not be null: BootUntil writes through it.
    return BootUntil(
        image, path, [&text](const std::string& shown) { return shown.find(text) != std::string::npos; },
        "\"" + text + "\"", log);
}

void ExpectBootsOn(const fs::path& image, const std::vector<BootPath>& paths, const std::string& text)
{
    for (BootPath path : paths) {
        std::string log;
        // The end of the log tells where the boot stopped, so a failure prints its last 4000
        // characters: a log of 5000 is cut at 1000. The comparison keeps the unsigned subtraction
        // from wrapping on a short log.
        EXPECT_TRUE(BootReaches(image, path, text, &log))
            << image << " booted as " << BootPathName(path) << " did not reach \"" << text << "\":\n"
            << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    }
}

ApmEntries XorrisoApmEntries(const fs::path& image)
{
    ApmEntries apm;
    const std::string output = RunCommand("xorriso -indev " + Q(image) + " -report_system_area plain").output;
    for (const std::string& line : Lines(output)) {
        if (line.rfind("APM block size", 0) == 0)
            apm.block_size = std::stoull(line.substr(line.find(':') + 1));
        if (line.rfind("APM start and size :", 0) != 0)
            continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        unsigned number = 0;
        PartitionEntry entry;
        if (fields >> number >> entry.start >> entry.size) {
            // xorriso numbers partitions from 1, so number 3 lands at index 2 and the vector grows
            // to three entries. Numbers that were not reported stay as default entries, which
            // keeps index and number in step.
            if (apm.entries.size() < number)
                apm.entries.resize(number);
            apm.entries[number - 1] = entry;
        }
    }
    return apm;
}

SfdiskTable SfdiskPartitions(const fs::path& image)
{
    SfdiskTable table;
    const CommandResult result = RunCommand("sfdisk --json " + Q(image));
    table.output = result.output;
    // On failure the label and the partitions stay empty, and output holds what sfdisk said.
    if (result.exit_code != 0)
        return table;
    table.label = JsonString(result.output, "label");
    // Starting at this key skips the brace that opens the whole table. The partition objects hold
    // no braces of their own, so the next closing one ends each; the loop stops when no further
    // pair is found.
    size_t at = result.output.find("\"partitions\"");
    while (at != std::string::npos) {
        const size_t open = result.output.find('{', at);
        const size_t close = result.output.find('}', open);
        if (open == std::string::npos || close == std::string::npos)
            break;
        const std::string object = result.output.substr(open, close - open + 1);
        table.partitions.push_back({JsonNumber(object, "start"), JsonNumber(object, "size"), JsonString(object, "type")});
        at = close;
    }
    return table;
}

std::vector<PartitionEntry> XorrisoGptEntries(const fs::path& image)
{
    std::vector<PartitionEntry> entries;
    const std::string output = RunCommand("xorriso -indev " + Q(image) + " -report_system_area plain").output;
    for (const std::string& line : Lines(output)) {
        if (line.rfind("GPT start and size :", 0) != 0)
            continue;
        std::istringstream fields(line.substr(line.find(':') + 1));
        unsigned number = 0;
        PartitionEntry entry;
        if (fields >> number >> entry.start >> entry.size) {
            // As in XorrisoApmEntries, an unused slot leaves a default entry, so index i is
            // partition i + 1 even when the table has gaps.
            if (entries.size() < number)
                entries.resize(number);
            entries[number - 1] = entry;
        }
    }
    return entries;
}

std::map<std::string, uint32_t> HfsCatalogIds(const fs::path& image, uint64_t volumeBlock)
{
    std::map<std::string, uint32_t> ids;
    const std::string output =
        RunCommand("fls -f hfs -r -p -o " + std::to_string(volumeBlock) + " " + Q(image) + " 2>&1").output;
    // "r/r 22:\tSystem/Library/CoreServices/boot.efi"
    for (const std::string& line : Lines(output)) {
        // Lines without this shape, such as error text, are skipped. The example above gives the
        // path System/Library/CoreServices/boot.efi the id 22; a colon before the blank would make
        // the length below wrap.
        const size_t space = line.find(' '), colon = line.find(":\t");
        if (space == std::string::npos || colon == std::string::npos || colon < space)
            continue;
        ids[line.substr(colon + 2)] = static_cast<uint32_t>(std::stoul(line.substr(space + 1, colon - space - 1)));
    }
    return ids;
}

uint32_t HfsFinderWord(const fs::path& image, uint64_t volumeBlock, unsigned word)
{
    const std::vector<uint8_t> bytes = ReadWholeFile(image);
    // volumeBlock counts 512-byte blocks. The HFS+ volume header starts 1024 bytes into the volume
    // and its eight Finder words 80 bytes into the header, so word runs from 0 to 7. Block 100 and
    // word 5 give 51200 + 1024 + 80 + 20 = 52324.
    const uint64_t at = volumeBlock * 512 + 1024 + 80 + 4 * uint64_t{word};
    if (at + 4 > bytes.size())
        return 0;
    // HFS+ stores numbers with the high byte first. Widening each byte to uint32_t before the
    // shift keeps the top one out of an int's sign bit.
    return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// SgdiskVerify matches these texts as prefixes, so they must follow sgdisk's wording to the
// letter, with a single blank where it wraps a line. 12288 bytes are 96 entries of 128 bytes; the
// usual 128 entries take 16384.
const char* const kSgdiskShortenedArray =
    "Warning: The size of the partition table (12288 bytes) is less than the minimum required by the GPT";
const char* const kSgdiskGrubArrayGap =
    "Warning: There is a gap between the main metadata (sector 1) and the main partition table (sector 20).";

SgdiskReport SgdiskVerify(const fs::path& image)
{
    SgdiskReport report;
    // With empty input sgdisk cannot stop the test to wait for an answer.
    report.output = RunCommand("sgdisk -v " + Q(image) + " </dev/null").output;
    // A paragraph that begins "Warning:" is printed whatever the verdict,
    // before it; the problems sgdisk counts ("Warning!" among them) come
    // only without "No problems found".
    std::vector<std::string> rest;
    bool inWarning = false;
    for (const std::string& line : Lines(report.output)) {
        if (line.empty()) {
            inWarning = false;
        } else if (line.rfind("Warning:", 0) == 0) {
            inWarning = true;
            report.warnings.push_back(line);
        } else if (inWarning) {
            // sgdisk wraps long warnings over several lines; joining them with a blank lets the
            // sentence search and the known names below work on one string.
            report.warnings.back() += " " + line;
        } else {
            rest.push_back(line);
        }
    }
    // A warning goes by its first sentence, which names it, or by the name
    // the tests know it by when that sentence begins with it; what follows
    // is advice.
    for (std::string& warning : report.warnings) {
        // The period stays and the rest goes. A warning that has no period followed by a blank is
        // kept whole.
        if (const size_t end = warning.find(". "); end != std::string::npos)
            warning.resize(end + 1);
        for (const char* known : {kSgdiskShortenedArray, kSgdiskGrubArrayGap})
            if (warning.rfind(known, 0) == 0)
                warning = known;
    }
    std::sort(report.warnings.begin(), report.warnings.end());
    // The warnings are already complete here; problems stays empty, whatever other lines sgdisk
    // printed.
    if (report.output.find("No problems found") != std::string::npos)
        return report;
    for (const std::string& line : rest) {
        // These lines give a count or a general remark rather than a problem of their own.
        if (line.rfind("Identified ", 0) == 0 || line.rfind("Verification may miss some problems", 0) == 0)
            continue;
        report.problems.push_back(line);
    }
    std::sort(report.problems.begin(), report.problems.end());
    // unique drops only neighbours that are equal, so the sort has to come first. Sorted lists
    // also let two reports be compared whatever order sgdisk printed them in.
    report.problems.erase(std::unique(report.problems.begin(), report.problems.end()), report.problems.end());
    return report;
}

std::vector<std::string> SgdiskWarnings(std::initializer_list<const char*> names)
{
    std::vector<std::string> warnings(names.begin(), names.end());
    // The same order as in SgdiskVerify, so that the two lists can be compared directly.
    std::sort(warnings.begin(), warnings.end());
    return warnings;
}

// Problems are measured against the earlier report, but warnings against the given list alone: an
// empty list demands that there be none, even if the earlier image had some.
void ExpectSgdiskAgrees(const SgdiskReport& before, const fs::path& image, std::initializer_list<const char*> warnings)
{
    const SgdiskReport now = SgdiskVerify(image);
    EXPECT_EQ(before.problems, now.problems) << "sgdisk -v " << image << ":\n" << now.output;
    EXPECT_EQ(SgdiskWarnings(warnings), now.warnings) << "sgdisk -v " << image << ":\n" << now.output;
}

std::vector<std::string> XorrisoElToritoEntries(const fs::path& image)
{
    const std::string output = RunCommand("xorriso -indev " + Q(image) + " -report_el_torito plain").output;
    std::vector<std::string> entries;
    // Whole lines are kept, so comparing two images covers each field xorriso prints, not just the
    // block numbers.
    for (const std::string& line : Lines(output))
        if (line.rfind("El Torito", 0) == 0)
            entries.push_back(line);
    return entries;
}

std::vector<uint64_t> ElToritoImageSectors(const fs::path& image)
{
    std::vector<uint64_t> sectors;
    for (const std::string& line : XorrisoElToritoEntries(image)) {
        if (line.rfind("El Torito boot img :", 0) != 0)
            continue;
        // "N  Pltf  B  Emul  Ld_seg  Hdpt  Ldsiz  LBA": the last field.
        const size_t last = line.find_last_of(' ');
        // The LBA counts 2048-byte sectors while the partition tables read here by sfdisk count in
        // 512-byte ones: an LBA of 57 is block 228 there. The order is the boot catalog's, so the
        // BIOS image comes first where XorrisoBiosOptions made the image.
        sectors.push_back(std::stoull(line.substr(last + 1)));
    }
    return sectors;
}

FsckResult FsckFatAt(const fs::path& image, uint64_t start, uint64_t size)
{
    TempDir dir;
    const fs::path part = dir / "part.img";
    // fsck.fat expects the file system at the start of its file, so the partition is copied out
    // first. start and size are 512-byte blocks, as dd's bs sets; an El Torito LBA has to be
    // multiplied by 4 before it is passed.
    MustRunCommand("dd if=" + Q(image) + " of=" + Q(part) + " bs=512 skip=" + std::to_string(start) +
                   " count=" + std::to_string(size) + " status=none");
    const CommandResult result = RunCommand("fsck.fat -n " + Q(part));
    return {result.exit_code, result.output};
}

void ExpectBootsAsCd(const fs::path& image)
{
    std::string log;
    EXPECT_TRUE(BootReachesIsolinux(image, true, &log)) << image << " booted as a CD did not reach isolinux:\n" << log;
}

void ExpectInstallerBoots(const fs::path& image)
{
    // Each medium gets its own log and its own QEMU run, and a failure as a CD does not keep the
    // disk from being tried.
    for (bool asCd : {true, false}) {
        std::string log;
        EXPECT_TRUE(BootReachesIsolinux(image, asCd, &log))
            << image << " booted as " << (asCd ? "a CD" : "a hard disk") << " did not reach isolinux:\n"
            << log;
    }
}

}  // namespace orvel::test
