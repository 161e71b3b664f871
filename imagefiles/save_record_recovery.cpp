// Finishing or undoing a save in place that stopped (save_record.h): the
// records found for the image, what each proves, and the one table of what
// the open does with it, under the image's lock, taken shared for a look
// and exclusively only when something is to be written.
#include "core/status_codes.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/record_mark.h"

#include "imagefiles/save_record_recovery_parts.h"

namespace orvel::save_record::recovery {

// What a record proves of the image: that it was made for this very file
// (its header names the file's device and inode), that it belongs by the
// image's bytes (its pieces found in the image in their old or new form, or
// for an unsealed one the image's sector 16 as it was), nothing, or, for
// the record the image's mark names, that it is gone.
enum class Proof { ThisFile, ByItsBytes, Nothing, Gone };

// What the open does with it.  Apply: the record is judged against what
// the image shows and finished when it fits (the image opens as after the
// save, or as before an unsealed one); when the image is no longer the one
// its save left, it is left alone and told; when the image may hold the save
// half-applied and it cannot be finished (damaged, unreadable, a write
// fails), the open is refused.  Then the record goes (Remove) or stays for
// the file it was made for (Keep).
enum class Act { ApplyThenRemove, ApplyThenKeep, LeaveAloneAndTell, IgnoreAndClearMark, WarnItIsGone };

struct Rule {
    Lies Where;
    Proof Proves;
    Act Does;
};

// The one table of what a record found anywhere may do.  A record is
// believed only for what it proves; wherever it lies, a proven one is
// applied, and it goes only when it was this file's own: made for it, or
// moved with it beside its name.  A copy of a half-applied image (cp -a)
// is finished from the original's record, which stays for the original.
// A mark that leads to nothing proven is taken away; nothing it names is
// opened beyond a bounded look at its header, nor removed.
constexpr Rule kRules[] = {
    {Lies::BesideThisName, Proof::ThisFile, Act::ApplyThenRemove},
    {Lies::BesideThisName, Proof::ByItsBytes, Act::ApplyThenRemove},  // moved or copied with the image
    {Lies::BesideThisName, Proof::Nothing, Act::LeaveAloneAndTell},
    {Lies::BesideAnotherName, Proof::ThisFile, Act::ApplyThenRemove},  // saved through a hard link, or renamed
    {Lies::BesideAnotherName, Proof::ByItsBytes, Act::ApplyThenKeep},
    {Lies::BesideAnotherName, Proof::Nothing, Act::LeaveAloneAndTell},
    {Lies::WhereMarked, Proof::ThisFile, Act::ApplyThenRemove},  // the image moved, or the name saved through gone
    {Lies::WhereMarked, Proof::ByItsBytes, Act::ApplyThenKeep},  // a copy, or the image moved to another disk
    {Lies::WhereMarked, Proof::Nothing, Act::IgnoreAndClearMark},
    {Lies::WhereMarked, Proof::Gone, Act::WarnItIsGone},
};

Act ActFor(Lies where, Proof proves)
{
    for (const Rule& rule : kRules)
        if (rule.Where == where && rule.Proves == proves)
            return rule.Does;
    return where == Lies::WhereMarked ? Act::IgnoreAndClearMark : Act::LeaveAloneAndTell;
}

// Whether a record of another file belongs to this image by its bytes: a
// look that writes nothing reaches the point where it would apply it.  Only
// the forms that carry checksums of the image can show it, and only a
// record of the user's own, of one name.
bool ProvenByItsBytes(const Context& context, RecordFile& record)
{
    if (record.Parsed.Version < 3 || !Trusted(record))
        return false;
    Context look = context;
    look.Dry = true;
    look.MustShow = true;
    return Judge(look, record) == Outcome::WouldWrite;
}

// A record whose header cannot be read: beside the image it may still be a
// sealed record of this one, and is judged so; where only a mark leads to
// it, it proves nothing.
std::optional<Outcome> Unsound(Context& context, RecordFile& record, Lies where)
{
    const Header& header = record.Parsed;
    const bool marked = where == Lies::WhereMarked;
    if (marked && (!record.Regular || record.Link || !record.Unreadable.empty() || !header.Intact))
        return Outcome::Ignored;
    Outcome failed = Outcome::Unfinished;
    if (!record.Unreadable.empty())
        return context.Damaged(record, "it cannot be read: " + record.Unreadable);
    if (!record.Regular)
        return context.LeftAlone("The file " + Quoted(record.Path) +
                                 " beside the image is not a save record of this program; it was left alone.");
    const uint64_t size = static_cast<uint64_t>(record.Info.st_size);
    if (header.Version == 0) {
        // What a save that could not remove its record leaves: the void
        // mark alone.
        if (size == sizeof kVoidMagic && record.Head.size() == size && HasMagic(record.Head.data(), kVoidMagic) &&
            Trusted(record)) {
            if (context.Dry)
                return Outcome::WouldWrite;
            if (context.MayWrite)
                ::unlink(record.Path.c_str());
            return Outcome::Done;
        }
        // A sealed record cut to nothing looks so: nothing shows what the
        // image holds.
        if (size == 0)
            return context.Damaged(record, "it is empty, as a record cut short is");
        // The trailer is looked at before the header's magic is believed:
        // a sealed record whose first bytes were damaged is still one.
        if (ClaimsSeal(record))
            return UnreadableSealed(context, record, "its header is not readable");
        if (ReadFailed(context, record, failed))
            return failed;
        return context.LeftAlone("The file " + Quoted(record.Path) +
                                 " beside the image is not a save record of this program; it was left alone.");
    }
    if (!header.Intact)
        return ClaimsSeal(record) ? UnreadableSealed(context, record, "its header does not hold together")
                                  : context.Damaged(record, "its header does not hold together");
    return std::nullopt;
}

Outcome Examine(Context& context, RecordFile& record, Lies where)
{
    context.RemoveAfter = true;
    if (std::optional<Outcome> unsound = Unsound(context, record, where))
        return *unsound;
    // The device and inode prove the record this file's; an image moved
    // or copied to another file system has others, and is judged by its
    // bytes.  Only the older forms, which carry no checksum of the image,
    // need them.
    const Proof proves = NamesImage(record.Parsed, context.Image) ? Proof::ThisFile
                         : ProvenByItsBytes(context, record)      ? Proof::ByItsBytes
                                                                  : Proof::Nothing;
    switch (ActFor(where, proves)) {
    case Act::ApplyThenRemove:
        context.RemoveAfter = true;
        return Judge(context, record);
    case Act::ApplyThenKeep:
        context.RemoveAfter = false;
        return Judge(context, record);
    case Act::LeaveAloneAndTell:
        return context.ForAnotherFile(record);
    case Act::IgnoreAndClearMark:
    case Act::WarnItIsGone:
        break;
    }
    return Outcome::Ignored;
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
    bool Applied = false;     // a record was finished: the image is whole
    bool MarkIgnored = false; // the mark leads to nothing proven
};

Pass RunPass(Context& context, const std::string& primary)
{
    Pass pass;
    const std::string marked = MarkedRecord(context.Fd);
    for (const Candidate& candidate : RecordsOf(primary, marked, context.Image)) {
        // What only the mark leads to is never looked through a link.
        RecordFile record;
        if (!OpenRecord(candidate.Path, record, candidate.Where != Lies::WhereMarked))
            continue;
        // The image as it is now: an earlier record may have changed it.
        if (::fstat(context.Fd, &context.Image) != 0) {
            pass.Status = kImageNotFound;
            return pass;
        }
        const Outcome outcome = Examine(context, record, candidate.Where);
        pass.WouldWrite = pass.WouldWrite || outcome == Outcome::WouldWrite;
        pass.Applied = pass.Applied || outcome == Outcome::Done;
        pass.MarkIgnored = pass.MarkIgnored || (outcome == Outcome::Ignored && candidate.Where == Lies::WhereMarked);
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
    if (marked.empty() || pass.Applied || pass.MarkIgnored)
        return pass;
    // The mark names a record that no longer exists, and nothing finished
    // the save it stands for: the image may hold it half-applied.  The mark
    // stays, so that every open says so, before any save of it, until a
    // save in place of its own puts the image right.  The save is not
    // refused: an image restored from a copy over the same file (cp keeps
    // the file and its mark) is whole, and nothing could tell it apart.
    if (StateOfMark(marked) == MarkState::Gone && ActFor(Lies::WhereMarked, Proof::Gone) == Act::WarnItIsGone)
        context.Tell("A save of this image stopped before it was done, and its record " + Quoted(marked) +
                     " is gone: the image may hold that save half-applied, and opens as it is. Check it before "
                     "saving it in place, or save it as a new file.");
    return pass;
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
        // A mark that leads to nothing proven, or whose save is finished now,
        // would only send the next open looking: it goes, a change of the
        // image's metadata made only under its exclusive lock.
        if (context.MayWrite && (pass.MarkIgnored || pass.Applied))
            ClearRecordMark(context.Fd);
        break;
    }
    if (lock.Exclusive())
        lock.Downgrade();
    lock.Remember();
    return 0;
}


}  // namespace orvel::save_record
