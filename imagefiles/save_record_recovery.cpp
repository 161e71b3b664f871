// Finishing or undoing a save in place that stopped (save_record.h): the
// records found for the image, what each proves, and the one table of what
// the open does with it, under the image's lock, taken shared for a look
// and exclusively only when something is to be written.
#include <dirent.h>
#include <fcntl.h>

#include <iterator>

#include "core/status_codes.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/record_mark.h"

#include "imagefiles/save_record_recovery_parts.h"

namespace orvel::save_record::recovery {

// What a record proves of the image, from its own bytes and the image's,
// wherever it lies.
enum class Proof {
    ThisFile,         // sound, and its header names this very file (device and inode)
    ByItsBytes,       // sound, of another file, and its pieces found in the image (moved or copied with it)
    CannotBeChecked,  // of the record's form (its magic, its seal, or cut to nothing), but damaged,
                      // unreadable, or not the user's own of one name: it may hold this image's save
    OfAnotherFile,    // sound, and nothing of the image shows it: checked, it is another file's
    NotOurForm,       // no record at all: a FIFO, a folder, a device, a link the mark leads to, any other file
    Void,             // made void by its own save, which could not remove it
    Gone,             // the record the image's mark names is no more
};

// What the image shows, where what the record proves leaves it open: for
// a record that cannot be checked, whether its pieces find the image
// holding all of its save or none of it.  Records that prove the image
// theirs are judged against it when applied (Judge).
enum class Shows { Any, WholeOrNone, NotWhole };

// What the open does.  Apply: the record is judged against the image and
// finished (or its save undone) when it fits; when the image is no longer
// the one its save left it is left alone and told, and when the image may
// hold it half-applied and it cannot be finished the open is refused.
// Refuse: the open fails naming the record (kImageUnfinishedSave), the
// record and the mark stay.  Ignore: nothing of it is opened further, and
// a mark that leads to it goes.  Discard: nothing to apply, the mark goes.
enum class Act { Apply, LeaveAloneAndTell, Refuse, Ignore, Discard, WarnItIsGone };

struct Rule {
    Proof Proves;
    Shows Image;
    Act Does;
};

// The one table of what the open does with a record, wherever it was
// found.  A record that carries the record's form but cannot be checked
// may hold this image's save half-applied: the open is refused unless the
// image shows all of that save or none of it, and its mark stays.  Only
// what proves nothing of the image (checked and another file's, or no
// record at all) is ignored.  Where the record lies decides only whether
// it goes once its act is done (Removes).
constexpr Rule kRules[] = {
    {Proof::ThisFile, Shows::Any, Act::Apply},
    {Proof::ByItsBytes, Shows::Any, Act::Apply},
    {Proof::CannotBeChecked, Shows::WholeOrNone, Act::LeaveAloneAndTell},
    {Proof::CannotBeChecked, Shows::NotWhole, Act::Refuse},
    {Proof::OfAnotherFile, Shows::Any, Act::Ignore},
    {Proof::NotOurForm, Shows::Any, Act::Ignore},
    {Proof::Void, Shows::Any, Act::Discard},
    {Proof::Gone, Shows::Any, Act::WarnItIsGone},
};

// The row of the table for what a record proves and what the image shows;
// -1 for none.
constexpr int RuleFor(Proof proves, Shows shows)
{
    for (int row = 0; row < static_cast<int>(std::size(kRules)); ++row)
        if (kRules[row].Proves == proves && (kRules[row].Image == shows || kRules[row].Image == Shows::Any))
            return row;
    return -1;
}
static_assert(RuleFor(Proof::ThisFile, Shows::Any) >= 0 && RuleFor(Proof::ByItsBytes, Shows::Any) >= 0 &&
                  RuleFor(Proof::CannotBeChecked, Shows::WholeOrNone) >= 0 &&
                  RuleFor(Proof::CannotBeChecked, Shows::NotWhole) >= 0 &&
                  RuleFor(Proof::OfAnotherFile, Shows::Any) >= 0 && RuleFor(Proof::NotOurForm, Shows::Any) >= 0 &&
                  RuleFor(Proof::Void, Shows::Any) >= 0 && RuleFor(Proof::Gone, Shows::Any) >= 0,
              "every proof, and every thing the image shows of one that cannot be checked, has its act");

Act ActFor(Proof proves, Shows shows)
{
    const int row = RuleFor(proves, shows);
    return row < 0 ? Act::Refuse : kRules[row].Does;
}

// What one record proves, and for one that cannot be checked, why.
struct Proven {
    Proof Proves = Proof::NotOurForm;
    Refusal Why;
    // Whether its pieces may be looked for in the image: a sealed record of
    // the user's own, of one name.
    bool PiecesLooked = false;
};

Proven CannotBeChecked(bool damaged, const std::string& why, bool sealed = false)
{
    return {Proof::CannotBeChecked, {damaged, why}, sealed};
}

std::string UntrustedWhy(const RecordFile& record)
{
    if (record.Link)
        return "it is a symbolic link, which is never followed";
    if (record.Info.st_uid != ::geteuid())
        return "it belongs to another user";
    return "it has other names (hard links)";
}

// What a sound record of another file proves: a look that writes nothing
// judges it against the image's bytes.  Reaching the point where it would
// write proves it this image's; a refusal shows it cannot be checked (its
// pieces damaged, the image unreadable or of another layout); anything
// else (the image holds something else) that it is another file's.  Only
// the forms that carry checksums of the image can show it.
Proven ByItsBytes(const Context& context, RecordFile& record)
{
    if (record.Parsed.Version < 3)
        return {Proof::OfAnotherFile, {}, false};
    Refusal heard;
    Context look = context;
    look.Dry = true;
    look.MustShow = true;
    look.Heard = &heard;
    switch (Judge(look, record)) {
    case Outcome::WouldWrite:
        return {Proof::ByItsBytes, {}, false};
    case Outcome::Unfinished:
        return CannotBeChecked(heard.Damaged, heard.Why, ClaimsSeal(record));
    default:
        return {Proof::OfAnotherFile, {}, false};
    }
}

// The void mark alone: what a save that could not remove its record leaves.
bool IsVoid(const RecordFile& record)
{
    return static_cast<uint64_t>(record.Info.st_size) == sizeof kVoidMagic && record.Head.size() == sizeof kVoidMagic &&
           HasMagic(record.Head.data(), kVoidMagic);
}

// What the record proves: first whether it carries the record's form at
// all, then whether it can be checked, then whose it is.  The trailer of a
// sealed record is looked at before its header's magic is believed: a
// sealed record whose first bytes were damaged is still one.
Proven Prove(const Context& context, RecordFile& record)
{
    const Header& header = record.Parsed;
    // A regular file whose bytes cannot be read may be a sealed record as
    // well as anything else.
    if (!record.Unreadable.empty())
        return CannotBeChecked(true, "it cannot be read: " + record.Unreadable);
    if (!record.Regular)
        return {};
    const bool sealed = ClaimsSeal(record);
    if (header.Version == 0 && !sealed) {
        if (IsVoid(record))
            return {Proof::Void, {}, false};
        // A sealed record cut to nothing looks so.
        if (record.Info.st_size == 0)
            return CannotBeChecked(true, "it is empty, as a record cut short is");
        if (record.File.Error())
            return CannotBeChecked(true, std::string("it cannot be read: ") + std::strerror(record.File.Error()));
        return {};
    }
    if (!Trusted(record))
        return CannotBeChecked(false, UntrustedWhy(record));
    if (header.Version == 0)
        return CannotBeChecked(true, "its header is not readable", true);
    if (!header.Intact)
        return CannotBeChecked(true, "its header does not hold together", sealed);
    if (header.Version >= 3 && sealed) {
        Sealed trailer;
        if (const std::string why = CheckTrailer(record, trailer); !why.empty())
            return CannotBeChecked(true, why, true);
    }
    if (NamesImage(header, context.Image))
        return {Proof::ThisFile, {}, false};
    return ByItsBytes(context, record);
}

Shows WhatTheImageShows(const Context& context, RecordFile& record, const Proven& proven, Whole& whole)
{
    whole = proven.PiecesLooked ? WholeByItsPieces(context, record) : Whole::No;
    return whole == Whole::No ? Shows::NotWhole : Shows::WholeOrNone;
}

void TellGone(const Context& context, const std::string& marked)
{
    context.Tell("A save of this image stopped before it was done, and its record " + Quoted(marked) +
                 " is gone: the image may hold that save half-applied, and opens as it is. Check it before "
                 "saving it in place, or save it as a new file.");
}

// Ignored, a file that holds the place of this image's own record is named:
// while it lies there, no save in place of the image runs.
void TellIgnored(const Context& context, const RecordFile& record, Proof proves)
{
    if (proves == Proof::OfAnotherFile)
        context.Tell("The save record " + Quoted(record.Path) + " was made for another file, and nothing of the "
                     "image shows it belongs to this one; it was left alone.");
    else
        context.Tell("The file " + Quoted(record.Path) +
                     " beside the image is not a save record of this program; it was left alone.");
}

// The act the table gives, carried out.
Outcome Carry(const Context& context, RecordFile& record, const Proven& proven, Lies where)
{
    Whole whole = Whole::No;
    const Shows shows =
        proven.Proves == Proof::CannotBeChecked ? WhatTheImageShows(context, record, proven, whole) : Shows::Any;
    const std::string& why = proven.Why.Why;
    switch (ActFor(proven.Proves, shows)) {
    case Act::Apply:
        return Judge(context, record);
    case Act::LeaveAloneAndTell:
        return context.LeftAlone("The save record " + Quoted(record.Path) +
                                 (proven.Why.Damaged ? " is damaged (" : " cannot be applied (") + why +
                                 "), but the image " +
                                 (whole == Whole::Saved ? "holds that save whole" : "holds none of that save") +
                                 "; it opens as it is and the record was left alone.");
    case Act::Refuse:
        return proven.Why.Damaged ? context.Damaged(record, why) : context.Unfinished(record, why);
    case Act::Ignore:
        if (where == Lies::BesideThisName)
            TellIgnored(context, record, proven.Proves);
        return Outcome::Ignored;
    case Act::Discard:
        return context.Dry ? Outcome::WouldWrite : Outcome::Done;
    case Act::WarnItIsGone:
        TellGone(context, record.Path);
        return Outcome::LeftAlone;
    }
    return Outcome::Unfinished;
}

// Whether a file in the record's folder is the one its header names: the
// original of a copy that was finished from it, still to be finished.
bool NamedFileBeside(const RecordFile& record)
{
    const Header& header = record.Parsed;
    if (!header.Intact || header.Device != static_cast<uint64_t>(record.Info.st_dev))
        return false;
    const size_t slash = record.Path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : record.Path.substr(0, slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return true;  // not known: the record stays
    bool found = false;
    while (const dirent* entry = ::readdir(dir)) {
        if (static_cast<uint64_t>(entry->d_ino) != header.Inode)
            continue;
        struct stat info{};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            static_cast<uint64_t>(info.st_dev) == header.Device && static_cast<uint64_t>(info.st_ino) == header.Inode) {
            found = true;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Where a record lies decides only whether it goes once it is applied: one
// made for this very file goes; one proven by the image's bytes goes once
// no file beside it is the one its header names (an image moved to another
// disk leaves nothing behind, the original of a cp -a copy keeps it); a
// void one goes where it holds the place of this image's own record.
bool Removes(Proof proves, Lies where, const RecordFile& record)
{
    switch (proves) {
    case Proof::ThisFile:
        return true;
    case Proof::ByItsBytes:
        return !NamedFileBeside(record);
    case Proof::Void:
        return where == Lies::BesideThisName && Trusted(record);
    default:
        return false;
    }
}

namespace {

// The stream reads and writes the locked file for as long as the recovery
// runs, and opens by name again after it.
struct ThroughLock {
    OrvelFile* Stream;
    ThroughLock(OrvelFile* stream, int descriptor) : Stream(stream) { Stream->OpenThrough = descriptor; }
    ~ThroughLock() { Stream->OpenThrough = -1; }
    ThroughLock(const ThroughLock&) = delete;
    ThroughLock& operator=(const ThroughLock&) = delete;
};

// What one pass over the records found.
struct Pass {
    int Status = 0;           // kImageUnfinishedSave, kImageSaveInProgress, or 0
    bool WouldWrite = false;  // a look only: something would be written
    bool Applied = false;     // a record was finished (or a void one met): the image is whole
    bool MarkIgnored = false; // the mark leads to nothing that proves anything of the image
    std::vector<std::string> Removed;  // records to go once the mark is gone
};

Pass RunPass(Context& context, const std::string& primary)
{
    Pass pass;
    const std::string marked = MarkedRecord(context.Fd);
    for (const Candidate& candidate : RecordsOf(primary, marked, context.Image)) {
        RecordFile record;
        Proven proven;
        if (candidate.Gone) {
            // The mark names a record that no longer exists, and nothing
            // finished the save it stands for: the image may hold it
            // half-applied.  The mark stays, so that every open says so,
            // until a save in place of its own puts the image right.  The
            // save is not refused: an image restored from a copy over the
            // same file (cp keeps the file and its mark) is whole, and
            // nothing could tell it apart.  A record found beside the image
            // that was finished now was that save's.
            if (pass.Applied)
                continue;
            record.Path = candidate.Path;
            proven.Proves = Proof::Gone;
        } else {
            // What only the mark leads to is never looked through a link.
            if (!OpenRecord(candidate.Path, record, candidate.Where != Lies::WhereMarked))
                continue;
            // The image as it is now: an earlier record may have changed it.
            if (::fstat(context.Fd, &context.Image) != 0) {
                pass.Status = kImageNotFound;
                return pass;
            }
            proven = Prove(context, record);
        }
        const Outcome outcome = Carry(context, record, proven, candidate.Where);
        pass.WouldWrite = pass.WouldWrite || outcome == Outcome::WouldWrite;
        pass.Applied = pass.Applied || outcome == Outcome::Done;
        pass.MarkIgnored = pass.MarkIgnored || (outcome == Outcome::Ignored && candidate.Path == marked);
        if (outcome == Outcome::Done && Removes(proven.Proves, candidate.Where, record))
            pass.Removed.push_back(record.Path);
        // A record that may hold a half-applied save ends it: no other
        // record is laid over an image in that state.
        if (outcome == Outcome::Unfinished) {
            pass.Status = kImageUnfinishedSave;
            return pass;
        }
        if (outcome == Outcome::Busy) {
            pass.Status = kImageSaveInProgress;
            return pass;
        }
    }
    return pass;
}

// A mark that leads to nothing proven, or whose save is finished now, would
// only send the next open looking: it goes, a change of the image's
// metadata made only under its exclusive lock, and before the records that
// go: a stop between the two leaves a record the next open finds whole,
// never a mark naming a record that is gone.  A mark that cannot be taken
// away keeps them all.
void TidyAfter(const Context& context, const Pass& pass)
{
    if (!context.MayWrite || !(pass.MarkIgnored || pass.Applied) || !ClearRecordMark(context.Fd))
        return;
    for (const std::string& path : pass.Removed)
        if (!RemoveRecordFile(path))
            context.Tell("The save record " + Quoted(path) + " was finished but could not be removed (" + Reason() +
                         ").");
}

// Whether anything an open would have to look at under the image's lock
// lies beside it or is named by its mark: looked at by name only.
bool RecordAwaits(const char* path, const std::string& primary)
{
    struct stat info{};
    if (::lstat(primary.c_str(), &info) == 0 || !MarkedRecord(std::string(path)).empty())
        return true;
    return ::stat(path, &info) == 0 && !OtherRecordsOf(primary, info).empty();
}

// Takes the image's lock shared, or exclusively when exclusive; an
// exclusive lock other programs stand in the way of (or that this process
// cannot have for writing) falls back to shared, with othersHold telling
// which.
ImageFileLock::Result TakeLock(ImageFileLock& lock, const char* path, bool exclusive, bool& othersHold)
{
    othersHold = false;
    if (!exclusive)
        return lock.Share(path);
    ImageFileLock::Result taken = lock.Exclude(path);
    if (taken == ImageFileLock::Result::InUse || taken == ImageFileLock::Result::Failed) {
        othersHold = taken == ImageFileLock::Result::InUse;
        taken = lock.Share(path);
    }
    return taken;
}

}  // namespace

}  // namespace orvel::save_record::recovery

namespace orvel::save_record {

using namespace recovery;

int RecoverInterruptedSave(OrvelFile* file, const char* path, std::vector<std::string>* notices,
                           ImageFileLock* held)
{
    if (!path || std::strncmp(path, "?*\\", 3) == 0)
        return 0;
    struct stat named{};
    if (::stat(path, &named) != 0 || !S_ISREG(named.st_mode))
        return 0;
    ImageFileLock own;
    ImageFileLock& lock = held ? *held : own;
    const std::string primary = RecordPathFor(path);
    // The lock is asked at every open, record or not: a save that is alive
    // owns the image and its record, neither is touched, and nothing is
    // read while it writes.  The status's own text tells the user; a
    // notice beside it would say the same twice.  It is asked shared
    // first, and the records only looked at: the image is opened for
    // writing only when one of them is to be applied or removed, or the
    // mark cleared, never for a record that is left alone.
    for (const bool exclusive : {false, true}) {
        bool othersHold = false;
        const ImageFileLock::Result taken = TakeLock(lock, path, exclusive, othersHold);
        if (taken == ImageFileLock::Result::Busy)
            return kImageSaveInProgress;
        // Another program's write lock over the image (lockf to its end)
        // keeps even a look away: an image a record may hold half-applied
        // is then not read at all.
        if (taken == ImageFileLock::Result::InUse)
            return RecordAwaits(path, primary) ? kImageOpenElsewhere : 0;
        if (taken != ImageFileLock::Result::Taken || !lock.Held())
            return 0;
        // From here on the image is the file locked, whatever its name
        // comes to name: it is looked at, written, flushed and cut only
        // through the lock's descriptor.
        Context context{file, path, {}, notices};
        context.Fd = lock.Descriptor();
        if (::fstat(context.Fd, &context.Image) != 0)
            return 0;
        context.MayWrite = lock.Exclusive() && lock.Writable();
        context.OthersHold = othersHold;
        ThroughLock through(file, context.Fd);
        if (!exclusive) {
            Context look = context;
            look.Dry = true;
            const Pass looked = RunPass(look, primary);
            if (looked.WouldWrite || looked.MarkIgnored) {
                lock.Unlock();
                continue;
            }
        }
        const Pass pass = RunPass(context, primary);
        if (pass.Status)
            return pass.Status;
        TidyAfter(context, pass);
        break;
    }
    if (lock.Exclusive())
        lock.Downgrade();
    lock.Remember();
    return 0;
}


}  // namespace orvel::save_record
