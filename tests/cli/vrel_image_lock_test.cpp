// Who may write an image file while another process uses it: a save in
// place writes and cuts only the file it locked, nothing else writes an image
// without its lock, every opener holds it shared, a save from a view another
// program has since changed is refused, and every name of the file meets the
// lock and the record.  Each case runs the built vrel as a user does, and
// xorriso, isoinfo or a byte comparison judges the files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/status_codes.h"
#include "drives/sim/sim_device.h"
#include "generation/save_target_check.h"
#include "imagefiles/convert_output.h"
#include "imagefiles/image_converters.h"
#include "imagefiles/image_file_factory.h"
#include "imagefiles/image_lock.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/drives/sim_fixture.h"
#include "tests/support/apple_volume.h"
#include "tests/support/file_watch.h"
#include "tests/support/full_disk_save.h"
#include "tests/support/interrupted_save.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::FileWatch;
using orvel::test::CommandResult;
using orvel::test::DescribeDifference;
using orvel::test::kStoppedCode;
using orvel::test::MustRunCommand;
using orvel::test::PatternBytes;
using orvel::test::ReadersSee;
using orvel::test::ReadWholeFile;
using orvel::test::RecordsIn;
using orvel::test::SealedRecordIn;
using orvel::test::RunVrelStopped;
using orvel::test::ScratchMount;
using orvel::test::SaveRecordOf;
using orvel::test::ShellQuote;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// How long a wait on another process may take on a machine under full
// load before the test fails, saying what it waited for.
constexpr auto kDeadline = std::chrono::seconds(180);

const char kBusy[] = "being saved by another program";
const char kOpenElsewhere[] = "open in another program";
const char kChanged[] = "changed or replaced by another program since it was opened";

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

CommandResult Vrel(const fs::path& image, const std::string& commands, const std::string& env = {})
{
    return RunVrelStopped(image, commands, 0, env);
}

// A Rock Ridge and Joliet image of a few folders made by genisoimage (with
// a file of extra bytes in it when given), and files to add beside it.
fs::path MakeImage(const TempDir& dir, const std::string& name, size_t extra = 0)
{
    const fs::path tree = dir / ("tree-" + name);
    for (int f = 0; f < 2; ++f) {
        fs::create_directories(tree / ("dir" + std::to_string(f)));
        for (int i = 0; i < 5; ++i)
            WriteWholeFile(tree / ("dir" + std::to_string(f)) / ("file_" + std::to_string(i) + ".txt"),
                           PatternBytes(3000 + static_cast<size_t>(i * 131), static_cast<unsigned>(f * 10 + i)));
    }
    if (extra)
        WriteWholeFile(tree / "large.bin", PatternBytes(extra, 91));
    const fs::path image = dir / name;
    MustRunCommand("genisoimage -quiet -R -J -V LOCKTEST -o " + Q(image) + " " + Q(tree));
    if (!fs::exists(dir / "added.bin")) {
        WriteWholeFile(dir / "added.bin", PatternBytes(200 * 1024, 77));
        WriteWholeFile(dir / "second.bin", PatternBytes(5000, 78));
    }
    return image;
}

// Waits until path exists, watching its folder; false (the test failed,
// saying what it waited for) when the deadline passes first.
bool WaitForFile(const fs::path& path, const std::string& what)
{
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(watch, 0);
    if (watch < 0)
        return false;
    ::inotify_add_watch(watch, path.parent_path().c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    bool found = fs::exists(path);
    while (!found) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd ready{watch, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) > 0) {
            char events[4096];
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
        found = fs::exists(path);
    }
    ::close(watch);
    EXPECT_TRUE(found) << "waited " << kDeadline.count() << " s for " << what << " (" << path << ")";
    return found;
}

// A save in place by vrel of image with the commands, held until Release:
// as it is about to seal its record (the image's lock taken, its record
// begun), or right after its writes-th write to a file when given.
class HeldSave {
public:
    HeldSave(const TempDir& dir, const fs::path& image, const std::string& commands, long writes = 0)
        : hold_(dir / "hold")
    {
        const std::string env = writes > 0 ? "ORVEL_PAUSE_AFTER_WRITES=" + std::to_string(writes) +
                                                  " ORVEL_TEST_PAUSE=" + Q(hold_) + " "
                                            : "ORVEL_TEST_SAVE_HOLD=" + Q(hold_) + " ";
        run_ = std::async(std::launch::async, [image, commands, env] { return Vrel(image, commands, env); });
        held_ = WaitForFile(dir / "hold.reached", "the save to reach its hold");
    }
    ~HeldSave()
    {
        if (!released_)
            Release();
    }
    bool Held() const { return held_; }
    CommandResult Release()
    {
        released_ = true;
        WriteWholeFile(hold_, "");
        if (run_.wait_for(kDeadline) != std::future_status::ready) {
            ADD_FAILURE() << "waited " << kDeadline.count() << " s for the held save to end";
            return {};
        }
        return run_.get();
    }

private:
    fs::path hold_;
    std::future<CommandResult> run_;
    bool held_ = false;
    bool released_ = false;
};

// vrel on image in its folder, with its input and output on pipes, for a
// run that waits on a question while other processes act.
class LiveVrel {
public:
    LiveVrel(const fs::path& image, const std::vector<std::string>& commands)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<std::string> words{"vrel", image.filename().string()};
        words.insert(words.end(), commands.begin(), commands.end());
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        const std::string folder = image.parent_path().string();
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::execv(ORVEL_VREL_PATH, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~LiveVrel()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (input_ >= 0)
            ::close(input_);
        if (output_ >= 0)
            ::close(output_);
    }
    // Reads its output until it holds text; false (the test failed, saying
    // what it waited for) when the run ends or the deadline passes first.
    bool WaitFor(const std::string& text, const std::string& what)
    {
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (!Has(seen_, text)) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0 || !ReadSome())
                break;
        }
        EXPECT_TRUE(Has(seen_, text)) << "waited for " << what << "; vrel printed:\n" << seen_;
        return Has(seen_, text);
    }
    void Send(const std::string& keys)
    {
        EXPECT_EQ(static_cast<ssize_t>(keys.size()), ::write(input_, keys.data(), keys.size()));
    }
    // Its exit code and all it printed, once it has ended.
    CommandResult Finish()
    {
        ::close(input_);
        input_ = -1;
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd ready{output_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
                ADD_FAILURE() << "waited " << kDeadline.count() << " s for vrel to end; it printed:\n" << seen_;
                return {-1, seen_};
            }
            if (!ReadSome())
                break;
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, seen_};
    }

private:
    bool ReadSome()
    {
        char buffer[4096];
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got > 0)
            seen_.append(buffer, static_cast<size_t>(got));
        return got > 0;
    }
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string seen_;
};

const char kOverwriteQuery[] = "do you want to overwrite it?";

// The document of image with added.bin added: what the window and vrel hold.
void OpenWithAddition(OrvelISOControl& doc, const fs::path& image, const fs::path& added)
{
    ASSERT_EQ(0, doc.OpenImage(image.c_str(), false, nullptr, nullptr));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem(added.c_str(), nullptr));
}


// Another program holding the image while the test acts: a process forked
// with its input on a pipe, which runs body (a command it executes, or a
// lock it takes and holds) and ends when told.  What it prints goes to a
// log beside the image, shown when a wait on it fails.
class OtherProgram {
public:
    OtherProgram(const fs::path& log, const std::function<void()>& body, std::string quit = {})
        : log_(log), quit_(std::move(quit))
    {
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            // Its input ends only once no process holds the pipe's other end.
            ::close(in[1]);
            ::dup2(in[0], 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            body();
            ::_exit(127);
        }
        ::close(in[0]);
        input_ = in[1];
    }
    ~OtherProgram() { End(); }
    // Tells it to end and waits until it has.
    void End()
    {
        if (pid_ <= 0)
            return;
        if (!quit_.empty())
            [[maybe_unused]] const ssize_t sent = ::write(input_, quit_.data(), quit_.size());
        ::close(input_);
        input_ = -1;
        const int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        pollfd ready{ended, POLLIN, 0};
        if (ended < 0 || ::poll(&ready, 1, static_cast<int>(kDeadline.count() * 1000)) <= 0) {
            ADD_FAILURE() << "waited " << kDeadline.count() << " s for the other program to end:\n" << Printed();
            ::kill(pid_, SIGKILL);
        }
        if (ended >= 0)
            ::close(ended);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool Alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    std::string Printed() const
    {
        const std::vector<uint8_t> bytes = ReadWholeFile(log_);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    fs::path log_;
    std::string quit_;
    pid_t pid_ = -1;
    int input_ = -1;
};

// Whether the kernel's table of locks holds a lock of kind ("POSIX",
// "OFDLCK", "FLOCK") on the file at path.
bool LockedAs(const fs::path& path, const std::string& kind)
{
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0)
        return false;
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    std::ifstream table("/proc/locks");
    std::string line;
    while (std::getline(table, line))
        if (Has(line, " " + kind + " ") && Has(line, inode))
            return true;
    return false;
}

// Waits until the other program holds its lock on the file.  The kernel
// tells no one when a lock is taken: its table is read again until the
// lock shows, the program ends or the deadline passes (the test failed,
// saying what it waited for).
bool WaitForLock(const OtherProgram& holder, const fs::path& path, const std::string& kind)
{
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!LockedAs(path, kind) && holder.Alive() && std::chrono::steady_clock::now() < end) {
        const timespec pause{0, 2 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    const bool locked = LockedAs(path, kind);
    EXPECT_TRUE(locked) << "waited for a " << kind << " lock on " << path << "; the other program printed:\n"
                        << holder.Printed();
    return locked;
}

// The body of an other program that runs a command.
std::function<void()> Runs(std::vector<std::string> words)
{
    return [words]() mutable {
        std::vector<char*> argv;
        for (std::string& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
    };
}

// The body of an other program that locks a range of the file with fcntl
// (length 0: to the file's end, as lockf does) and holds it until its
// input ends.
std::function<void()> LocksRange(const fs::path& path, short type, off_t start, off_t length)
{
    return [path, type, start, length] {
        const int fd = ::open(path.c_str(), type == F_WRLCK ? O_RDWR : O_RDONLY);
        struct flock lock{};
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = start;
        lock.l_len = length;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0)
            ::_exit(2);
        char byte;
        while (::read(0, &byte, 1) > 0) {
        }
        ::_exit(0);
    };
}

}  // namespace

// The program's own readers of an image (a burn reading it, a conversion,
// the document going away on a thread of its own) never refuse its save:
// they share its lock.  Another program still meets it, and another
// document of the image in the same program still refuses the save as
// another program does.
TEST(ImageLock, TheProgramsOwnReadersNeverRefuseItsSave)
{
    TempDir dir;
    const fs::path image = MakeImage(dir, "img.iso");
    OrvelISOControl doc;
    OpenWithAddition(doc, image, dir / "added.bin");
    {
        std::unique_ptr<OrvelFile> burning;
        ASSERT_EQ(0, OpenImageFileForReading(image.c_str(), {}, burning));
        ImageFileLocks converting;
        ASSERT_EQ(0, FinishInterruptedSaves(image.c_str(), nullptr, &converting));
        const CommandResult other = Vrel(image, "-a second.bin");
        EXPECT_EQ(0, other.exit_code) << other.output;
        EXPECT_TRUE(Has(other.output, kOpenElsewhere)) << other.output;
        ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
        // The readers still hold it shared: another program's save is
        // still refused after the save.
        const CommandResult after = Vrel(image, "-a second.bin");
        EXPECT_TRUE(Has(after.output, kOpenElsewhere)) << after.output;
    }
    std::string seen = ReadersSee(image, dir.path());
    EXPECT_TRUE(Has(seen, "xorriso 0\n")) << seen;
    EXPECT_TRUE(Has(seen, "added.bin 204800")) << seen;
    EXPECT_FALSE(Has(seen, "second.bin")) << seen;

    OrvelISOControl second;
    ASSERT_EQ(0, second.OpenImage(image.c_str(), false, nullptr, nullptr));
    ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "second.bin").c_str(), nullptr));
    const std::vector<uint8_t> before = ReadWholeFile(image);
    EXPECT_EQ(kImageOpenElsewhere, doc.SaveInPlace(nullptr, nullptr));
    EXPECT_EQ("", DescribeDifference(before, ReadWholeFile(image)));
    second.CloseImage();
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    seen = ReadersSee(image, dir.path());
    EXPECT_TRUE(Has(seen, "second.bin 5000")) << seen;
}

// A save refused because another program changed the file (here a byte of
// a file's data, the volume's descriptors as they were) stays refused when
// the user simply tries again: the document must open the image again,
// and the other program's bytes stay as they are.
TEST(ImageLock, ASaveRefusedForAChangedFileIsRefusedAgainUntilTheImageIsOpenedAgain)
{
    TempDir dir;
    const fs::path image = MakeImage(dir, "img.iso");
    OrvelISOControl doc;
    OpenWithAddition(doc, image, dir / "added.bin");
    std::vector<uint8_t> bytes = ReadWholeFile(image);
    const std::vector<uint8_t> data = ReadWholeFile(dir / "tree-img.iso" / "dir0" / "file_0.txt");
    const auto at = std::search(bytes.begin(), bytes.end(), data.begin(), data.end());
    ASSERT_NE(at, bytes.end());
    *at ^= 0xff;
    {
        // The other program writes where the file lies, taking no lock.
        const int fd = ::open(image.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const off_t offset = at - bytes.begin();
        EXPECT_EQ(1, ::pwrite(fd, &*at, 1, offset));
        ::close(fd);
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(kImageChangedSinceOpened, doc.SaveInPlace(nullptr, nullptr));
        EXPECT_EQ("", DescribeDifference(bytes, ReadWholeFile(image)));
    }
    OpenWithAddition(doc, image, dir / "added.bin");
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    const std::string seen = ReadersSee(image, dir.path());
    EXPECT_TRUE(Has(seen, "added.bin 204800")) << seen;
}

// Reading an image opens it read-only: file watchers see no close after
// writing and no write, from vrel's extraction, from a document's open and
// close, nor from a save refused because the image is open elsewhere.
TEST(ImageLock, AReaderSendsFileWatchersNoWrite)
{
    TempDir dir;
    const fs::path image = MakeImage(dir, "img.iso");
    FileWatch watch(image);
    const CommandResult extracted = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, extracted.exit_code) << extracted.output;
    ASSERT_TRUE(fs::exists(dir / "out" / "dir0" / "file_0.txt"));
    uint32_t seen = watch.Seen();
    EXPECT_TRUE(seen & IN_CLOSE_NOWRITE) << "the watch saw no close of the extraction's reads";
    EXPECT_EQ(0u, seen & (IN_CLOSE_WRITE | IN_MODIFY)) << std::hex << seen;
    {
        OrvelISOControl doc;
        OpenWithAddition(doc, image, dir / "added.bin");
        const CommandResult refused = Vrel(image, "-a second.bin");
        EXPECT_TRUE(Has(refused.output, kOpenElsewhere)) << refused.output;
        doc.CloseImage();
    }
    seen = watch.Seen();
    EXPECT_TRUE(seen & IN_CLOSE_NOWRITE) << "the watch saw no close of the document's reads";
    EXPECT_EQ(0u, seen & (IN_CLOSE_WRITE | IN_MODIFY)) << std::hex << seen;
}

// Other programs' locks on ranges of the file (a virtual machine's, with
// QEMU's default locking) never meet the image's lock while vrel holds the
// image open or saves it; between two runs of vrel the lock still holds.
TEST(ImageLock, OtherProgramsLocksNeverMeetTheImagesLock)
{
    TempDir dir;
    const fs::path image = MakeImage(dir, "img.iso");
    WriteWholeFile(dir / "file_0.txt", PatternBytes(4000, 5));
    // QEMU's image tool and a virtual machine given the image as a
    // read-only drive (started paused, then quit), both with their default
    // locking.
    const std::string qemuInfo = "qemu-img info -f raw " + Q(image) + " 2>&1";
    const std::string qemuRun = "echo quit | qemu-system-x86_64 -nodefaults -display none -S -monitor stdio -drive "
                                "if=none,id=disc,format=raw,readonly=on,file=" + Q(image) + " 2>&1";
    {
        LiveVrel holding(image, {"-f", "/dir0", "-a", "file_0.txt"});
        ASSERT_TRUE(holding.WaitFor(kOverwriteQuery, "the run's question"));
        const CommandResult info = orvel::test::RunCommand(qemuInfo);
        EXPECT_EQ(0, info.exit_code) << info.output;
        const CommandResult run = orvel::test::RunCommand(qemuRun);
        EXPECT_EQ(0, run.exit_code) << run.output;
        const CommandResult second = Vrel(image, "-a second.bin");
        EXPECT_TRUE(Has(second.output, kOpenElsewhere)) << second.output;
        // Beside QEMU, the held run still saves.
        holding.Send("y");
        const CommandResult saved = holding.Finish();
        EXPECT_EQ(1, saved.exit_code) << saved.output;
    }
    {
        HeldSave save(dir, image, "-a added.bin");
        ASSERT_TRUE(save.Held());
        const CommandResult info = orvel::test::RunCommand(qemuInfo);
        EXPECT_EQ(0, info.exit_code) << info.output;
        const CommandResult reader = Vrel(image, "-x " + Q(dir / "during"));
        EXPECT_TRUE(Has(reader.output, kBusy)) << reader.output;
        EXPECT_EQ(1, save.Release().exit_code);
    }
    const std::string seen = ReadersSee(image, dir.path());
    EXPECT_TRUE(Has(seen, "dir0/file_0.txt 4000")) << seen;
    EXPECT_TRUE(Has(seen, "added.bin 204800")) << seen;
}

// A file moved over the image's name while a save of the image is held
// stays whole: the save cuts and flushes only the file it locked.
TEST(ImageLock, AFileRenamedOverTheImageDuringASaveStaysWhole)
{
    TempDir dir;
    const fs::path image = MakeImage(dir, "img.iso");
    const fs::path other = MakeImage(dir, "other.iso", 6 * 1024 * 1024);
    const std::vector<uint8_t> otherBytes = ReadWholeFile(other);
    const std::string otherSeen = ReadersSee(other, dir.path());
    {
        HeldSave save(dir, image, "-a added.bin");
        ASSERT_TRUE(save.Held());
        fs::rename(other, image);
        const CommandResult saved = save.Release();
        EXPECT_EQ(1, saved.exit_code) << saved.output;
    }
    const std::vector<uint8_t> now = ReadWholeFile(image);
    EXPECT_EQ("", DescribeDifference(otherBytes, now));
    EXPECT_EQ(otherSeen, ReadersSee(image, dir.path()));
    EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
}

// While a save holds an image, nothing else writes it: a conversion into
// it, a disc read into it (-i, also after the open was refused) and a Save
// As onto it are refused with the message, and the held save then finishes
// as if alone.
TEST(ImageLock, NothingElseWritesAnImageWhileASaveHoldsIt)
{
    TempDir dir;
    const fs::path source = MakeImage(dir, "source.iso");
    const fs::path image = dir / "img.iso";
    fs::copy_file(source, image);
    orvel::sim::SimDisc disc;
    std::string error;
    ASSERT_TRUE(disc.LoadIso(source.string(), orvel::sim::kCdRom, &error)) << error;
    const std::string drive = (dir / "drive.state").string();
    ASSERT_TRUE(orvel::sim::CreateSimulatedDrive(drive, disc, &error)) << error;

    HeldSave save(dir, image, "-a added.bin");
    ASSERT_TRUE(save.Held());
    const std::vector<uint8_t> during = ReadWholeFile(image);
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));

    EXPECT_EQ(kImageSaveInProgress, AnyToIso(source.string(), image.string(), {}));
    EXPECT_EQ(kImageSaveInProgress, IsoToBin(source.string(), image.string(), {}));
    const CommandResult fromDisc = Vrel(image, "-i 1", "ORVEL_SIM_DRIVES=" + ShellQuote(drive) + " ");
    EXPECT_EQ(0, fromDisc.exit_code) << fromDisc.output;
    EXPECT_TRUE(Has(fromDisc.output, kBusy)) << fromDisc.output;
    {
        OrvelISOControl other;
        ASSERT_EQ(0, other.OpenImage(source.c_str(), false, nullptr, nullptr));
        other.SetModified(1);
        EXPECT_EQ(kImageSaveInProgress, other.SaveToFile(image.c_str(), nullptr, nullptr));
        other.CloseImage();
    }
    EXPECT_EQ("", DescribeDifference(during, ReadWholeFile(image))) << "another writer changed the held image";
    EXPECT_TRUE(ReadWholeFile(SaveRecordOf(image)) == record) << "another writer changed the live record";

    const CommandResult saved = save.Release();
    EXPECT_EQ(1, saved.exit_code) << saved.output;
    const std::string seen = ReadersSee(image, dir.path());
    EXPECT_TRUE(Has(seen, "xorriso 0\n")) << seen;
    EXPECT_TRUE(Has(seen, "added.bin 204800")) << seen;
}

// A Save As onto an existing image holds that file's lock until its file
// has taken the image's place: a save in place of the image is refused in
// between, and the Save As lands whole.
TEST(ImageLock, ASaveAsHoldsTheFileItReplacesUntilItsRename)
{
    TempDir dir;
    const fs::path source = MakeImage(dir, "source.iso");
    const fs::path image = dir / "img.iso";
    fs::copy_file(source, image);
    const std::vector<uint8_t> before = ReadWholeFile(image);
    {
        SaveTargetFile place(image.string());
        ASSERT_EQ(0, place.Status());
        fs::copy_file(source, place.WritePath(), fs::copy_options::overwrite_existing);
        const CommandResult edit = Vrel(image, "-a added.bin");
        EXPECT_EQ(0, edit.exit_code) << edit.output;
        EXPECT_TRUE(Has(edit.output, kOpenElsewhere)) << edit.output;
        EXPECT_EQ("", DescribeDifference(before, ReadWholeFile(image)));
        EXPECT_EQ(0, place.Commit());
    }
    EXPECT_EQ(ReadersSee(source, dir.path()), ReadersSee(image, dir.path()));
}

// Two runs on one image: a save is refused while another run has the image
// open; a run that opened before another program rewrote the file refuses
// its own save and leaves the other program's image as it is.
TEST(ImageLock, NoSaveFromAViewAnotherProgramChanged)
{
    TempDir dir;
    const fs::path source = MakeImage(dir, "source.iso");
    const fs::path image = dir / "img.iso";
    fs::copy_file(source, image);
    // The other program's edit: the image with second.bin added.
    const fs::path edited = dir / "edited.iso";
    fs::copy_file(source, edited);
    ASSERT_EQ(1, Vrel(edited, "-a " + Q(dir / "second.bin")).exit_code);
    const std::string editedSeen = ReadersSee(edited, dir.path());
    // Adding a file the image holds asks whether to replace it.
    WriteWholeFile(dir / "file_0.txt", PatternBytes(4000, 5));

    {
        LiveVrel first(image, {"-f", "/dir0", "-a", "file_0.txt"});
        ASSERT_TRUE(first.WaitFor(kOverwriteQuery, "the first run's question"));
        const std::vector<uint8_t> opened = ReadWholeFile(image);
        const CommandResult second = Vrel(image, "-a second.bin");
        EXPECT_EQ(0, second.exit_code) << second.output;
        EXPECT_TRUE(Has(second.output, kOpenElsewhere)) << second.output;
        EXPECT_EQ("", DescribeDifference(opened, ReadWholeFile(image)));
        first.Send("y");
        const CommandResult saved = first.Finish();
        EXPECT_EQ(1, saved.exit_code) << saved.output;
    }
    const std::string firstSeen = ReadersSee(image, dir.path());
    EXPECT_TRUE(Has(firstSeen, "xorriso 0\n")) << firstSeen;
    EXPECT_TRUE(Has(firstSeen, "dir0/file_0.txt 4000")) << firstSeen;

    // A program that takes no lock rewrites the file (the same file, as cp
    // does) while the run waits on its question.
    fs::copy_file(source, image, fs::copy_options::overwrite_existing);
    {
        LiveVrel first(image, {"-f", "/dir0", "-a", "file_0.txt"});
        ASSERT_TRUE(first.WaitFor(kOverwriteQuery, "the first run's question"));
        fs::copy_file(edited, image, fs::copy_options::overwrite_existing);
        first.Send("y");
        const CommandResult saved = first.Finish();
        EXPECT_EQ(0, saved.exit_code) << saved.output;
        EXPECT_TRUE(Has(saved.output, kChanged)) << saved.output;
    }
    EXPECT_EQ("", DescribeDifference(ReadWholeFile(edited), ReadWholeFile(image)));
    EXPECT_EQ(editedSeen, ReadersSee(image, dir.path()));
}

// A hard link in another folder meets the lock and the record: an open
// through it during a save is refused, and a save stopped through it, with
// its record beside the link, is found and finished from the image's own
// name.
TEST(ImageLock, AHardLinkInAnotherFolderMeetsTheLockAndTheRecord)
{
    TempDir dir;
    const fs::path source = MakeImage(dir, "source.iso");
    fs::create_directories(dir / "images");
    fs::create_directories(dir / "links");
    const fs::path image = dir / "images" / "img.iso";
    const fs::path link = dir / "links" / "link.iso";
    const std::string add = "-a " + Q(dir / "added.bin");
    const std::string after = [&] {
        const fs::path probe = dir / "probe.iso";
        fs::copy_file(source, probe);
        EXPECT_EQ(1, Vrel(probe, add).exit_code);
        return ReadersSee(probe, dir.path());
    }();
    fs::copy_file(source, image);
    fs::create_hard_link(image, link);
    {
        HeldSave save(dir, image, add);
        ASSERT_TRUE(save.Held());
        const std::vector<uint8_t> during = ReadWholeFile(image);
        const CommandResult through = Vrel(link, "-x " + Q(dir / "out"));
        EXPECT_EQ(0, through.exit_code) << through.output;
        EXPECT_TRUE(Has(through.output, kBusy)) << through.output;
        EXPECT_EQ("", DescribeDifference(during, ReadWholeFile(image)));
        EXPECT_EQ(1, save.Release().exit_code);
    }
    EXPECT_EQ(after, ReadersSee(image, dir.path()));

    // Stopped through the link at the first write that leaves its record
    // sealed: the image is half written, the record beside the link.
    bool torn = false;
    for (long k = 1; k < 5000 && !torn; ++k) {
        fs::copy_file(source, image, fs::copy_options::overwrite_existing);
        for (const fs::path& record : RecordsIn(dir / "links")) fs::remove(record);
        ASSERT_EQ(kStoppedCode, RunVrelStopped(link, add, k).exit_code);
        torn = SealedRecordIn(dir / "links");
    }
    ASSERT_TRUE(torn) << "no stop left a sealed record";
    ASSERT_TRUE(RecordsIn(dir / "images").empty());
    const CommandResult opened = Vrel(image, "-x " + Q(dir / "out2"));
    EXPECT_EQ(1, opened.exit_code) << opened.output;
    EXPECT_EQ(after, ReadersSee(image, dir.path()));
    EXPECT_TRUE(RecordsIn(dir / "links").empty());
}

// vrel with nothing but an image that does not open is a failed run, told:
// an image another program is saving, and a file that holds no image.
TEST(ImageLock, AFailedOpenIsAnErrorWithNoCommandAfterIt)
{
    TempDir dir;
    const fs::path source = MakeImage(dir, "source.iso");
    const fs::path image = dir / "img.iso";
    fs::copy_file(source, image);
    const fs::path notImage = dir / "not-an-image.iso";
    WriteWholeFile(notImage, PatternBytes(200 * 1024, 3));

    HeldSave save(dir, image, "-a added.bin");
    ASSERT_TRUE(save.Held());
    const struct {
        fs::path path;
        const char* told;
    } cases[] = {{image, kBusy}, {notImage, "Error: "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.filename().string());
        const std::vector<uint8_t> before = ReadWholeFile(c.path);
        const CommandResult alone = Vrel(c.path, "");
        EXPECT_EQ(0, alone.exit_code) << alone.output;
        EXPECT_TRUE(Has(alone.output, c.told)) << alone.output;
        EXPECT_EQ("", DescribeDifference(before, ReadWholeFile(c.path)));
    }
    EXPECT_EQ(1, save.Release().exit_code);
}

// A save in place is refused, the image byte-identical, while another
// program holds a lock of its own anywhere in the file: QEMU with the image
// attached as a CD or as a disk, a flock, a lockf of the whole file, an
// fcntl lock of a range.  Reads still open the image beside it, and once
// the other program has ended the save goes through.
struct OtherProgramsHold {
    const char* name;
    const char* kind;  // as the kernel's table of locks names it
    std::function<std::function<void()>(const fs::path&)> body;
    const char* quit;
};

void PrintTo(const OtherProgramsHold& hold, std::ostream* out) { *out << hold.name; }

class ImageLockBesideOtherPrograms : public ::testing::TestWithParam<OtherProgramsHold> {};

TEST_P(ImageLockBesideOtherPrograms, ASaveIsRefusedWhileAnotherProgramLocksTheImage)
{
    const OtherProgramsHold& c = GetParam();
    TempDir dir;
    const fs::path image = MakeImage(dir, "img.iso");
    const std::vector<uint8_t> before = ReadWholeFile(image);
    OtherProgram holder(dir / "other.log", c.body(image), c.quit);
    ASSERT_TRUE(WaitForLock(holder, image, c.kind));

    const CommandResult saved = Vrel(image, "-a second.bin");
    EXPECT_EQ(0, saved.exit_code) << saved.output;
    EXPECT_TRUE(Has(saved.output, kOpenElsewhere)) << saved.output;
    EXPECT_EQ("", DescribeDifference(before, ReadWholeFile(image)));
    EXPECT_TRUE(RecordsIn(dir.path()).empty());
    {
        OrvelISOControl doc;
        OpenWithAddition(doc, image, dir / "added.bin");
        EXPECT_EQ(kImageOpenElsewhere, doc.SaveInPlace(nullptr, nullptr));
        EXPECT_EQ("", DescribeDifference(before, ReadWholeFile(image)));
    }
    const CommandResult read = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, read.exit_code) << read.output;
    EXPECT_TRUE(fs::exists(dir / "out" / "dir0" / "file_0.txt")) << read.output;
    EXPECT_TRUE(holder.Alive()) << holder.Printed();

    holder.End();
    const CommandResult after = Vrel(image, "-a second.bin");
    EXPECT_EQ(1, after.exit_code) << after.output;
    const std::string seen = ReadersSee(image, dir.path());
    EXPECT_TRUE(Has(seen, "xorriso 0\n")) << seen;
    EXPECT_TRUE(Has(seen, "second.bin 5000")) << seen;
}

std::function<void()> Qemu(const fs::path& image, const std::string& drive)
{
    return Runs({"qemu-system-x86_64", "-nodefaults", "-display", "none", "-S", "-monitor", "stdio", "-drive",
                 "file=" + image.string() + ",format=raw,if=ide" + drive});
}

INSTANTIATE_TEST_SUITE_P(
    Holders, ImageLockBesideOtherPrograms,
    ::testing::Values(
        OtherProgramsHold{"QemuCd", "OFDLCK", [](const fs::path& image) { return Qemu(image, ",media=cdrom"); },
                          "quit\n"},
        OtherProgramsHold{"QemuDisk", "OFDLCK", [](const fs::path& image) { return Qemu(image, ""); }, "quit\n"},
        OtherProgramsHold{"Flock", "FLOCK", [](const fs::path& image) { return Runs({"flock", image.string(), "cat"}); },
                          ""},
        OtherProgramsHold{"SharedFlock", "FLOCK",
                          [](const fs::path& image) { return Runs({"flock", "-s", image.string(), "cat"}); }, ""},
        OtherProgramsHold{"LockfOfTheWholeFile", "POSIX",
                          [](const fs::path& image) { return LocksRange(image, F_WRLCK, 0, 0); }, ""},
        OtherProgramsHold{"ReadLockOfARange", "POSIX",
                          [](const fs::path& image) { return LocksRange(image, F_RDLCK, 32768, 2048); }, ""}),
    [](const ::testing::TestParamInfo<OtherProgramsHold>& info) { return std::string(info.param.name); });

// Another program's write lock over the whole image (lockf to its end)
// keeps the open from even looking at a record beside it: an image stopped
// half-way through its write-back is refused as open in another program,
// never read as it is, and image and record stay as they were; once the
// other program has ended, the open finishes the save.
TEST(ImageLock, AHalfAppliedImageUnderAnotherProgramsWriteLockIsRefused)
{
    TempDir dir;
    const fs::path source = MakeImage(dir, "source.iso");
    const std::string after = [&] {
        const fs::path probe = dir / "probe.iso";
        fs::copy_file(source, probe);
        EXPECT_EQ(1, Vrel(probe, "-a added.bin").exit_code);
        return ReadersSee(probe, dir.path());
    }();
    const fs::path image = dir / "img.iso";
    ASSERT_TRUE(orvel::test::StopAtTheSeal(source, image, "-a added.bin"));
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));
    const std::vector<uint8_t> torn = orvel::test::HalfWrittenBack(ReadWholeFile(image), record);
    ASSERT_FALSE(torn.empty());
    WriteWholeFile(image, torn.data(), torn.size());

    OtherProgram holder(dir / "other.log", LocksRange(image, F_WRLCK, 0, 0));
    ASSERT_TRUE(WaitForLock(holder, image, "POSIX"));
    const CommandResult opened = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(0, opened.exit_code) << opened.output;
    EXPECT_TRUE(Has(opened.output, kOpenElsewhere)) << opened.output;
    EXPECT_FALSE(fs::exists(dir / "out")) << "a half-applied image was read";
    EXPECT_EQ("", DescribeDifference(torn, ReadWholeFile(image)));
    EXPECT_TRUE(ReadWholeFile(SaveRecordOf(image)) == record);
    EXPECT_TRUE(holder.Alive()) << holder.Printed();

    holder.End();
    const CommandResult finished = Vrel(image, "-x " + Q(dir / "out"));
    EXPECT_EQ(1, finished.exit_code) << finished.output;
    EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
    EXPECT_EQ(after, ReadersSee(image, dir.path()));
}

// QEMU attaching image with its default locking (read-write as a disk, or
// read-only as a CD with drive ",media=cdrom"), quit at once when it starts.
CommandResult StartQemu(const fs::path& image, const std::string& drive)
{
    return orvel::test::RunCommand("echo quit | qemu-system-x86_64 -nodefaults -display none -S -monitor stdio "
                                   "-drive file=" + Q(image) + ",format=raw,if=ide" + drive + " 2>&1");
}

// Whether this process, another than the saving one, is refused the lock
// that attempt asks for on a descriptor of image of its own.
bool LockRefused(const fs::path& image, const std::function<int(int)>& attempt)
{
    const int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    const bool refused = fd >= 0 && attempt(fd) != 0 && (errno == EAGAIN || errno == EACCES);
    // Closing the descriptor lets go of whatever it took.
    if (fd >= 0)
        ::close(fd);
    return refused;
}

int RangeLock(int fd, int command, short type, off_t start, off_t length)
{
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, command, &lock);
}

// From its first write to its last, a save holds the whole file: a virtual
// machine started meanwhile, as a disk or as a CD, fails to get its lock
// and does not start, and a lock asked by another process on any part of
// the file (an fcntl range, an open file description's lock to the end, a
// flock) is refused.  The save then finishes as if alone, and the image,
// once more only open in the program, takes a virtual machine beside it.
TEST(ImageLock, NoOtherProgramLocksTheImageWhileASaveWritesIt)
{
    TempDir dir;
    const fs::path image = MakeImage(dir, "img.iso");
    {
        HeldSave save(dir, image, "-a added.bin", 1);
        ASSERT_TRUE(save.Held());
        ASSERT_TRUE(fs::exists(SaveRecordOf(image))) << "the save held at its first write has not begun its record";
        for (const char* drive : {"", ",media=cdrom"}) {
            SCOPED_TRACE(std::string("QEMU drive") + drive);
            const CommandResult qemu = StartQemu(image, drive);
            EXPECT_NE(0, qemu.exit_code) << qemu.output;
            EXPECT_TRUE(Has(qemu.output, "lock")) << qemu.output;
        }
        EXPECT_TRUE(LockRefused(image, [](int fd) { return RangeLock(fd, F_SETLK, F_RDLCK, 32768, 2048); }));
        EXPECT_TRUE(LockRefused(image, [](int fd) { return RangeLock(fd, F_OFD_SETLK, F_WRLCK, 0, 0); }));
        EXPECT_TRUE(LockRefused(image, [](int fd) {
            const int done = ::flock(fd, LOCK_SH | LOCK_NB);
            if (done != 0 && errno == EWOULDBLOCK)
                errno = EAGAIN;
            return done;
        }));
        const CommandResult saved = save.Release();
        EXPECT_EQ(1, saved.exit_code) << saved.output;
    }
    std::string seen = ReadersSee(image, dir.path());
    EXPECT_TRUE(Has(seen, "xorriso 0\n")) << seen;
    EXPECT_TRUE(Has(seen, "added.bin 204800")) << seen;

    OrvelISOControl doc;
    OpenWithAddition(doc, image, dir / "second.bin");
    ASSERT_EQ(0, doc.SaveInPlace(nullptr, nullptr));
    const CommandResult beside = StartQemu(image, "");
    EXPECT_EQ(0, beside.exit_code) << beside.output;
    EXPECT_FALSE(LockRefused(image, [](int fd) { return ::flock(fd, LOCK_SH | LOCK_NB); }));
    doc.CloseImage();
    seen = ReadersSee(image, dir.path());
    EXPECT_TRUE(Has(seen, "xorriso 0\n")) << seen;
    EXPECT_TRUE(Has(seen, "second.bin 5000")) << seen;
}

// Two file systems may number their files alike (two tmpfs give their
// first files one number): a flock on a file of another tmpfs with the
// image's number, which a reader of this program also holds, is no lock on
// the image, and its save goes through; the flocked file's own save is
// still refused.
TEST(ImageLock, AFlockOnAFileOfTheSameNumberElsewhereIsNoLockOnTheImage)
{
    TempDir dir;
    const fs::path source = MakeImage(dir, "source.iso");
    ScratchMount first(dir / "first", "tmpfs", "size=16m");
    ScratchMount second(dir / "second", "tmpfs", "size=16m");
    ASSERT_TRUE(first.Mounted() && second.Mounted());
    const fs::path image = dir / "first" / "img.iso";
    const fs::path namesake = dir / "second" / "img.iso";
    fs::copy_file(source, image);
    fs::copy_file(source, namesake);
    struct stat imageInfo{}, namesakeInfo{};
    ASSERT_EQ(0, ::stat(image.c_str(), &imageInfo));
    ASSERT_EQ(0, ::stat(namesake.c_str(), &namesakeInfo));
    ASSERT_EQ(imageInfo.st_ino, namesakeInfo.st_ino);
    ASSERT_NE(imageInfo.st_dev, namesakeInfo.st_dev);

    orvel::ImageFileLock reading;
    ASSERT_EQ(orvel::ImageFileLock::Result::Taken, reading.Share(namesake.string()));
    OtherProgram holder(dir / "other.log", Runs({"flock", namesake.string(), "cat"}));
    ASSERT_TRUE(WaitForLock(holder, namesake, "FLOCK"));
    const CommandResult saved = Vrel(image, "-a " + Q(dir / "second.bin"));
    EXPECT_EQ(1, saved.exit_code) << saved.output;
    const std::string seen = ReadersSee(image, dir.path());
    EXPECT_TRUE(Has(seen, "second.bin 5000")) << seen;
    reading.Unlock();
    const CommandResult refused = Vrel(namesake, "-a " + Q(dir / "second.bin"));
    EXPECT_TRUE(Has(refused.output, kOpenElsewhere)) << refused.output;
}

// Where the file system keeps no mark on the image (a ramfs), a hard link
// made while a save runs would let a save stopped after its seal be opened
// half done by the new name: the save, held before its seal while the link
// is made, is undone and refused as for a file of many names, as a save
// that failed before its seal is: the image cut back to its length, no
// record left in either folder, and every name reads the image as before.
// (Sectors the old image does not use may hold what the save put there.)
TEST(ImageLock, AHardLinkMadeDuringASaveWhereNoMarkIsKeptUndoesIt)
{
    TempDir dir;
    const fs::path source = MakeImage(dir, "source.iso");
    ScratchMount ram(dir / "ram", "ramfs");
    ASSERT_TRUE(ram.Mounted()) << "a ramfs cannot be mounted here: " << std::strerror(errno);
    fs::create_directories(dir / "ram" / "a");
    fs::create_directories(dir / "ram" / "b");
    const fs::path image = dir / "ram" / "a" / "img.iso";
    const fs::path link = dir / "ram" / "b" / "link.iso";
    fs::copy_file(source, image);
    const std::vector<uint8_t> before = ReadWholeFile(image);
    {
        HeldSave save(dir, image, "-a " + Q(dir / "added.bin"));
        ASSERT_TRUE(save.Held());
        fs::create_hard_link(image, link);
        const CommandResult saved = save.Release();
        EXPECT_EQ(0, saved.exit_code) << saved.output;
        EXPECT_TRUE(Has(saved.output, "other names (hard links)")) << saved.output;
    }
    EXPECT_EQ(before.size(), fs::file_size(image));
    EXPECT_TRUE(RecordsIn(dir / "ram" / "a").empty());
    EXPECT_TRUE(RecordsIn(dir / "ram" / "b").empty());
    const std::string was = ReadersSee(source, dir.path());
    EXPECT_EQ(was, ReadersSee(image, dir.path()));
    EXPECT_EQ(was, ReadersSee(link, dir.path()));
}

// A save in place whose write-back the disk cut short (it filled up) leaves
// its record sealed beside the image while the document stays open.  The
// program's own document is no other program: opening the image again in
// the same program finishes the record at once, never "being saved by
// another program", and the new document then saves in place.
TEST(ImageLock, AnImageWhoseSaveFailedPastItsSealOpensAgainInTheSameProgram)
{
    TempDir dir;
    orvel::test::FullDiskSave disk(dir.path());
    ASSERT_TRUE(disk.Mounted()) << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    const fs::path image = disk.Image();
    auto failed = std::make_unique<OrvelISOControl>();
    ASSERT_TRUE(disk.Tear([&] {
        failed = std::make_unique<OrvelISOControl>();
        if (int status = failed->OpenImage(image.c_str(), false, nullptr, nullptr))
            return status;
        if (int status = disk.Edit(*failed))
            return status;
        return failed->SaveInPlace(nullptr, nullptr);
    })) << "no room left made the write-back fail";
    disk.FreeRoom();
    // The failed document is told to open the image again.
    EXPECT_EQ(kImageSaveRecordBeside, failed->SaveInPlace(nullptr, nullptr));

    OrvelISOControl again;
    ASSERT_EQ(0, again.OpenImage(image.c_str(), false, nullptr, nullptr));
    EXPECT_FALSE(fs::exists(SaveRecordOf(image)));
    EXPECT_EQ(disk.After(), ReadersSee(image, dir.path()));
    // Two documents of the image still keep each other from saving it.
    WriteWholeFile(dir / "second.bin", PatternBytes(5000, 78));
    ASSERT_EQ(0, again.RootFolder->AddDiskItem((dir / "second.bin").c_str(), nullptr));
    EXPECT_EQ(kImageOpenElsewhere, again.SaveInPlace(nullptr, nullptr));
    failed.reset();
    ASSERT_EQ(0, again.SaveInPlace(nullptr, nullptr));
    EXPECT_TRUE(Has(ReadersSee(image, dir.path()), "second.bin 5000"));
}

// A save alive on another thread of the program owns its record: another
// document's open of the image meanwhile is refused as during another
// program's save, and finds nothing to finish once the save has ended.
TEST(ImageLock, AnOpenNeverFinishesTheRecordOfASaveAliveInTheSameProgram)
{
    TempDir dir;
    const fs::path image = MakeImage(dir, "img.iso");
    const fs::path hold = dir / "hold";
    OrvelISOControl saving;
    OpenWithAddition(saving, image, dir / "added.bin");
    ASSERT_EQ(0, ::setenv("ORVEL_TEST_SAVE_HOLD", hold.c_str(), 1));
    auto saved = std::async(std::launch::async, [&] { return saving.SaveInPlace(nullptr, nullptr); });
    const bool held = WaitForFile(dir / "hold.reached", "the save to reach its hold");
    ::unsetenv("ORVEL_TEST_SAVE_HOLD");
    const std::vector<uint8_t> during = ReadWholeFile(image);
    const std::vector<uint8_t> record = ReadWholeFile(SaveRecordOf(image));
    {
        OrvelISOControl other;
        EXPECT_EQ(kImageSaveInProgress, other.OpenImage(image.c_str(), false, nullptr, nullptr));
    }
    EXPECT_EQ("", DescribeDifference(during, ReadWholeFile(image)));
    EXPECT_TRUE(ReadWholeFile(SaveRecordOf(image)) == record) << "the open changed the live save's record";
    WriteWholeFile(hold, "");
    ASSERT_TRUE(held);
    ASSERT_EQ(std::future_status::ready, saved.wait_for(kDeadline)) << "waited for the held save to end";
    EXPECT_EQ(0, saved.get());
    OrvelISOControl after;
    EXPECT_EQ(0, after.OpenImage(image.c_str(), false, nullptr, nullptr));
    EXPECT_TRUE(Has(ReadersSee(image, dir.path()), "added.bin 204800"));
}
