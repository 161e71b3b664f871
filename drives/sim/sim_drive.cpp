/*
 * Answers SCSI command blocks as an optical drive would, using a SimDisc as the medium. Execute
 * applies injected faults first, then Dispatch picks a handler by opcode, and the outcome is
 * logged either way. Writing depends on order: MODE SELECT sets the write parameters, a cue sheet
 * may start session at once, sequential WRITE(10) commands must continue at the expected address,
 * and SYNCHRONIZE CACHE or CLOSE TRACK SESSION turns the data into closed tracks. The information
 * commands work from the same track list, so they show each change at once.
 */
#include "drives/sim/sim_drive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "drive_commands/cdc_request.h"
#include "imagefiles/raw_sector.h"

namespace orvel::sim {

namespace {

// Sense keys and codes the drive answers with.
constexpr uint8_t kNotReady = 0x02, kMediumErrorKey = 0x03, kIllegalRequest = 0x05, kUnitAttention = 0x06;

// GET CONFIGURATION lists these in this order whatever medium is loaded, and marks the one that is
// current.
constexpr uint16_t kSupportedProfiles[] = {kDvdPlusR, kDvdPlusRw, kDvdRwSequential, kDvdRwOverwrite, kDvdR,
                                           kDvdRom,   kCdRw,      kCdR,             kCdRom};

// Status 2 is CHECK CONDITION. The three codes are the sense key, the additional code and its
// qualifier, which SimDevice places into the sense bytes.
SimReply Check(uint8_t key, uint8_t asc, uint8_t ascq)
{
    SimReply r;
    r.status = 2;
    r.key = key;
    r.asc = asc;
    r.ascq = ascq;
    return r;
}

SimReply Good(uint32_t transferred = 0)
{
    SimReply r;
    r.transferred = transferred;
    return r;
}

// Block addresses are signed because a session-at-once write begins in the pre-gap: FF FF FF 6A is
// block -150.
int32_t Signed32(const uint8_t* p) { return static_cast<int32_t>(CdcGet32(p)); }

// Fills a four-byte address field whose first byte is reserved, with minute, second and frame
// after it.
void PutMsf(uint8_t* p, int32_t lba)
{
    LbaToMsf(lba, p + 1, p + 2, p + 3);
    p[0] = 0;
}

}  // namespace

// One command as its handler sees it. The pointers are borrowed from the caller of Execute and
// must not be kept after the command; length is the size of the data area.
struct SimDrive::Context {
    const uint8_t* cdb;
    uint32_t direction;
    uint8_t* data;
    uint32_t length;

    // Copies a reply, cut to the allocation length and the caller's area.
    SimReply Reply(const std::vector<uint8_t>& reply, uint32_t allocation) const
    {
        // Handlers put the full length into the reply header before this cut, so a host can fetch
        // just the header, learn the size and ask again with a larger area.
        uint32_t n = std::min<uint32_t>({static_cast<uint32_t>(reply.size()), allocation, length});
        if (n != 0 && data != nullptr) std::memcpy(data, reply.data(), n);
        return Good(n);
    }
};

SimReply SimDrive::Execute(const uint8_t* cdb, uint32_t cdbLength, uint32_t direction, uint8_t* data, uint32_t length)
{
    SimLogEntry entry;
    entry.cdb.assign(cdb, cdb + std::min<uint32_t>(cdbLength, 16));
    entry.direction = direction;
    entry.length = length;
    // Parameter data is kept for the log, but the sectors of WRITE(10), opcode 2Ah, are left out
    // because they would fill it.
    if (direction == kCdcDataOut && data != nullptr && cdb[0] != 0x2A) entry.dataOut.assign(data, data + length);
    Context c{cdb, direction, data, length};
    SimReply reply;
    uint8_t op = cdb[0];
    // Faults are tried in a fixed order and one at most applies per command. A negative
    // transportOpcode matches any opcode.
    if (faults.transportErrors != 0 && (faults.transportOpcode < 0 || faults.transportOpcode == op)) {
        --faults.transportErrors;
        // No handler runs for an undelivered command, so the disc stays as it was.
        reply.delivered = false;
    } else if (std::find(faults.rejected.begin(), faults.rejected.end(), op) != faults.rejected.end()) {
        reply = Check(kIllegalRequest, 0x20, 0x00);
    } else if (op != 0x12 && faults.unitAttention != 0) {
        // INQUIRY passes both this and the not-ready fault. With unitAttention 1 and notReady 2,
        // the first TEST UNIT READY reports 28/00, the next two report 04/01, and the fourth
        // reaches Dispatch.
        --faults.unitAttention;
        reply = Check(kUnitAttention, 0x28, 0x00);
    } else if (op != 0x12 && faults.notReady != 0) {
        --faults.notReady;
        reply = Check(kNotReady, 0x04, 0x01);
    } else {
        reply = Dispatch(c);
    }
    // The reply is logged for failed and undelivered commands as well; SimDevice relies on finding
    // an entry for the command it just ran.
    entry.reply = reply;
    log.push_back(std::move(entry));
    return reply;
}

SimReply SimDrive::Dispatch(Context& c)
{
    uint8_t op = c.cdb[0];
    // Commands that need no medium in the tray.
    switch (op) {
    case 0x12: return Inquiry(c);
    case 0x1B: return StartStop(c);
    case 0x5A: return ModeSense(c);
    case 0x55: return ModeSelect(c);
    case 0x46: return GetConfiguration(c);
    // The speed-setting commands BBh and B6h are accepted and have no effect.
    case 0xBB: return Good();
    case 0xB6: return Good();
    default: break;
    }
    // The qualifier tells an open tray (02) from a closed, empty one (01). The handlers below may
    // take it that a medium is present.
    if (trayOpen || disc.profile == kNoMedia) return Check(kNotReady, 0x3A, trayOpen ? 0x02 : 0x01);
    switch (op) {
    case 0x00: return TestUnitReady(c);
    case 0x01: return Good();
    case 0x51: return ReadDiscInformation(c);
    case 0x52: return ReadTrackInformation(c);
    case 0x25: return ReadCapacity(c);
    case 0x43: return ReadToc(c);
    case 0x28: return Read10(c);
    case 0xBE: return ReadCd(c);
    case 0x44: return ReadHeader(c);
    case 0x23: return ReadFormatCapacities(c);
    case 0x04: return FormatUnit(c);
    case 0xAC: return GetPerformance(c);
    case 0x2A: return Write10(c);
    case 0x5B: return CloseTrackSession(c);
    case 0x35: return SynchronizeCache(c);
    case 0x5D: return SendCueSheet(c);
    case 0x53: return ReserveTrack(c);
    case 0xA1: return Blank(c);
    // Invalid command operation code. With no medium, an unknown opcode gets the not-ready answer
    // above instead.
    default: return Check(kIllegalRequest, 0x20, 0x00);
    }
}

SimReply SimDrive::Inquiry(Context& c)
{
    std::vector<uint8_t> reply(36, 0);
    reply[0] = 0x05;  // CD/DVD device
    reply[1] = 0x80;  // removable
    reply[2] = 0x05;
    reply[3] = 0x32;
    // Counts the bytes after this one: 36 - 5 = 31.
    reply[4] = 31;
    std::string text = vendor;
    // resize pads short names with blanks and cuts long ones, which keeps the fields at fixed
    // places: 8 for the vendor, 16 for the product and 4 for the revision make the 28 bytes copied
    // below.
    text.resize(8, ' ');
    std::string name = product;
    name.resize(16, ' ');
    text += name + "1.00";
    std::memcpy(reply.data() + 8, text.data(), 28);
    return c.Reply(reply, c.cdb[4]);
}

SimReply SimDrive::TestUnitReady(Context&) { return Good(); }

SimReply SimDrive::StartStop(Context& c)
{
    // Bit 1 asks for the tray to move and bit 0 gives the direction: 2 opens, 3 closes. Plain
    // start and stop, 1 and 0, leave the tray alone.
    uint8_t flags = c.cdb[4] & 0x03;
    if (flags == 0x02) trayOpen = true;
    if (flags == 0x03) trayOpen = false;
    return Good();
}

SimReply SimDrive::ModeSense(Context& c)
{
    // The top two bits choose current, changeable or default values and are ignored, so all of
    // them get the same answer.
    uint8_t page = c.cdb[2] & 0x3F;
    std::vector<uint8_t> reply(8, 0);
    if (page == 0x2A) {
        const uint16_t speeds[] = {11080, 8310, 5540, 2770};
        // Four speeds make 32 + 16 = 48 bytes, and the page's own length byte becomes 46.
        std::vector<uint8_t> p(32 + 4 * std::size(speeds), 0);
        p[0] = 0x2A;
        p[1] = static_cast<uint8_t>(p.size() - 2);
        p[2] = 0x3F;  // reads CD-R, CD-RW, Method 2, DVD-ROM, DVD-R, DVD-RAM
        p[3] = recordable ? 0x17 : 0x00;  // writes CD-R, CD-RW, DVD-R, test write
        p[6] = 0x01;  // lock supported
        CdcPut16(&p[8], 11080);
        CdcPut16(&p[12], 2048);
        CdcPut16(&p[14], 11080);
        CdcPut16(&p[18], speeds[0]);
        CdcPut16(&p[20], speeds[0]);
        CdcPut16(&p[30], static_cast<uint32_t>(std::size(speeds)));
        // Each four-byte descriptor holds its speed in the last two bytes, so the first speed is
        // at byte 34 of the page.
        for (size_t i = 0; i < std::size(speeds); ++i) CdcPut16(&p[32 + 4 * i + 2], speeds[i]);
        reply.insert(reply.end(), p.begin(), p.end());
    } else if (page == 0x05 && !writeParameters.page.empty()) {
        // Gives back the page exactly as the last successful MODE SELECT stored it. While none is
        // stored, page 05h is refused like an unknown page.
        reply.insert(reply.end(), writeParameters.page.begin(), writeParameters.page.end());
    } else {
        return Check(kIllegalRequest, 0x24, 0x00);
    }
    // The length field does not count itself: the 8-byte header and the 48-byte page 2Ah give 54.
    CdcPut16(&reply[0], static_cast<uint32_t>(reply.size() - 2));
    return c.Reply(reply, CdcGet16(c.cdb + 7));
}

SimReply SimDrive::ModeSelect(Context& c)
{
    uint32_t length = std::min<uint32_t>(CdcGet16(c.cdb + 7), c.length);
    // Ten bytes are the least that can hold the 8-byte mode header and a page's code and length.
    if (c.data == nullptr || length < 10) return Check(kIllegalRequest, 0x1A, 0x00);
    // Bytes 6 and 7 give the length of any block descriptors that stand between the header and the
    // page.
    uint32_t pageAt = 8 + CdcGet16(c.data + 6);
    // Must come before page[1] is read, or a large descriptor length would lead past the data
    // sent.
    if (pageAt + 2 > length) return Check(kIllegalRequest, 0x1A, 0x00);
    const uint8_t* page = c.data + pageAt;
    // The length byte does not count the two bytes before the page's body: 32h means a page of 52
    // bytes.
    uint32_t pageLength = 2u + page[1];
    if ((page[0] & 0x3F) != 0x05 || pageAt + pageLength > length || pageLength < 16)
        return Check(kIllegalRequest, 0x26, 0x00);
    uint8_t writeType = page[2] & 0x0F;
    uint8_t blockType = page[4] & 0x0F;
    // Types 0, 8, 10 and 13 are those BlockSize has a sector size for. All checks come before the
    // first assignment, so a refused page leaves the earlier settings in force.
    if (writeType > 3 || (blockType != 0 && blockType != 8 && blockType != 10 && blockType != 13))
        return Check(kIllegalRequest, 0x26, 0x00);
    writeParameters.writeType = writeType;
    writeParameters.testWrite = (page[2] & 0x10) != 0;
    // Byte 3 is shared: C5h gives multiSession 3 and trackMode 5. A multiSession of 0 makes
    // CloseSession finalize the disc.
    writeParameters.multiSession = page[3] >> 6;
    writeParameters.trackMode = page[3] & 0x0F;
    writeParameters.dataBlockType = blockType;
    writeParameters.page.assign(page, page + pageLength);
    return Good();
}

SimReply SimDrive::ReadDiscInformation(Context& c)
{
    std::vector<uint8_t> r(34, 0);
    CdcPut16(&r[0], 32);
    bool random = IsRandomWritable(disc.profile);
    // Disc status is 0 blank, 1 appendable or 2 complete; the last session's state is 0 empty, 1
    // incomplete or 3 complete.
    uint8_t status, lastState;
    if (random) {
        // A random-writable disc has no sessions to add, so it is either blank or complete and
        // never appendable.
        status = disc.formatted && !disc.tracks.empty() ? 2 : 0;
        lastState = status == 2 ? 3 : 0;
    } else if (disc.tracks.empty()) {
        status = 0;
        lastState = 0;
    } else if (disc.finalized || !IsRecordable(disc.profile)) {
        status = 2;
        lastState = 3;
    } else {
        status = 1;
        lastState = disc.SessionOpen() ? 1 : 0;
    }
    // A CD-RW with one closed session and room for more gives 1 | 0 | 10h = 11h.
    r[2] = static_cast<uint8_t>(status | (lastState << 2) | (IsErasable(disc.profile) ? 0x10 : 0));
    r[3] = 1;
    // After a closed session the empty session that would come next counts as the last one,
    // although the track list does not hold it.
    bool nextSession = status != 2 && !disc.SessionOpen() && !random;
    int sessions = disc.SessionCount() + (nextSession ? 1 : 0);
    r[4] = static_cast<uint8_t>(std::max(sessions, 1));
    // Starts with the number the next track would get: with one closed track on an appendable
    // disc, first and last in the last session are both 2. The block below replaces it if the last
    // session has real tracks.
    int firstInLast = disc.LastTrackNumber() + 1, lastInLast = disc.LastTrackNumber() + 1;
    if (!nextSession && !disc.tracks.empty()) {
        int session = disc.tracks.back().session;
        lastInLast = disc.tracks.back().number;
        firstInLast = lastInLast;
        for (const SimTrack& t : disc.tracks)
            if (t.session == session) firstInLast = std::min(firstInLast, t.number);
    }
    r[5] = static_cast<uint8_t>(firstInLast);
    r[6] = static_cast<uint8_t>(lastInLast);
    r[8] = !disc.tracks.empty() && disc.tracks.front().mode == 2 ? 0x20 : 0x00;
    if (IsCdProfile(disc.profile)) {
        if (status == 2 || !IsRecordable(disc.profile)) {
            // All FFh says that no further lead-in or lead-out can be written.
            std::memset(&r[16], 0xFF, 8);
        } else {
            // The next session's lead-in starts 4500 blocks before its pre-gap. A blank CD-R gives
            // block -4650, which LbaToMsf wraps to 99:00:00.
            PutMsf(&r[16], disc.NextWritable() - 150 - 4500);
            PutMsf(&r[20], static_cast<int32_t>(disc.capacity));
        }
    } else if (IsRecordable(disc.profile) && !random && status != 2) {
        // Write-once DVD media give their last possible lead-out start as a
        // block address.
        CdcPut32(&r[20], disc.capacity);
    }
    return c.Reply(r, CdcGet16(c.cdb + 7));
}

SimReply SimDrive::ReadTrackInformation(Context& c)
{
    // Type 0 looks a track up by block address, 1 by track number and 2 by session.
    uint8_t type = c.cdb[1] & 0x03;
    uint32_t number = CdcGet32(c.cdb + 2);
    SimTrack track;
    bool invisible = false;
    const SimTrack* found = nullptr;
    // Number FFh asks for the track that the next write goes to: the one track of a
    // random-writable disc, the open track, or else the invisible track that a write would create.
    if (type == 1 && number == 0xFF) {
        if (IsRandomWritable(disc.profile) && !disc.tracks.empty()) {
            found = &disc.tracks.back();
        } else if (disc.HasOpenTrack()) {
            found = &disc.tracks.back();
        } else if (disc.finalized || !IsRecordable(disc.profile)) {
            return Check(kIllegalRequest, 0x24, 0x00);
        } else {
            invisible = true;
            track.number = disc.LastTrackNumber() + 1;
            // The invisible track joins a session that is still open, and otherwise begins a new
            // one, just as WriteSequential will number it.
            track.session = disc.SessionCount() + (disc.SessionOpen() ? 0 : 1);
            track.start = disc.NextWritable();
            track.length = 0;
            track.closed = false;
        }
    } else if (type == 1) {
        for (const SimTrack& t : disc.tracks)
            if (uint32_t(t.number) == number) found = &t;
        // The number after the last track names the invisible track of a
        // disc that can take more.
        bool appendable = !disc.finalized && IsRecordable(disc.profile) && !IsRandomWritable(disc.profile) &&
                          !disc.HasOpenTrack();
        if (found == nullptr && appendable && number == uint32_t(disc.LastTrackNumber() + 1)) {
            invisible = true;
            track.number = disc.LastTrackNumber() + 1;
            track.session = disc.SessionCount() + (disc.SessionOpen() ? 0 : 1);
            track.start = disc.NextWritable();
            track.length = 0;
            track.closed = false;
        }
    } else if (type == 0) {
        // An address outside the recorded and reserved tracks finds nothing, and the command is
        // refused below.
        found = disc.TrackAt(static_cast<int32_t>(number));
    } else if (type == 2) {
        for (const SimTrack& t : disc.tracks)
            if (uint32_t(t.session) == number && found == nullptr) found = &t;
    }
    if (found != nullptr) track = *found;
    else if (!invisible) return Check(kIllegalRequest, 0x24, 0x00);
    std::vector<uint8_t> r(36, 0);
    CdcPut16(&r[0], 34);
    r[2] = static_cast<uint8_t>(track.number);
    r[3] = static_cast<uint8_t>(track.session);
    r[5] = track.control & 0x0F;
    bool random = IsRandomWritable(disc.profile);
    bool writable = invisible || !track.closed || random;
    uint8_t flags = 0;
    if (random) flags |= 0x08;  // RT
    if (invisible) flags |= 0x04;  // blank
    if (!track.closed && !invisible) flags |= 0x02;  // packet (incremental)
    // Flags fill the high half and the data mode the low half: an open Mode 1 track gives 21h, and
    // the invisible track gives 4Fh because its mode is not known yet.
    r[6] = static_cast<uint8_t>((flags << 4) | (invisible ? 0x0F : track.mode));
    // Bit 0 says the next writable address is valid, bit 1 the last recorded one. A closed,
    // recorded CD-R track gives 02h, and an open one with data gives 03h.
    r[7] = static_cast<uint8_t>((writable ? 0x01 : 0) | (!invisible && track.length != 0 ? 0x02 : 0));
    int32_t next = invisible ? track.start : track.start + static_cast<int32_t>(track.length);
    uint32_t free = 0;
    // The subtraction runs only when the capacity lies beyond the next address, since an unsigned
    // result would otherwise wrap to a huge value.
    if (invisible) free = disc.capacity > uint32_t(std::max(next, 0)) ? disc.capacity - uint32_t(next) : 0;
    else if (!track.closed && track.reserved > track.length) free = track.reserved - track.length;
    else if (random) free = disc.capacity;
    // A restricted-overwrite DVD-RW grows its one session: the next
    // writable address is the first whole ECC block after the recorded data.
    if (disc.profile == kDvdRwOverwrite && !invisible) {
        // Rounds up to a multiple of 16: data that ends at block 17 gives 32, and an end at 32
        // stays 32.
        next = (disc.DataEnd() + 15) / 16 * 16;
        free = disc.capacity > uint32_t(next) ? disc.capacity - uint32_t(next) : 0;
    }
    CdcPut32(&r[8], static_cast<uint32_t>(track.start));
    // DVD+RW takes writes at any block, so it reports 0 and not the end of its track.
    CdcPut32(&r[12], static_cast<uint32_t>(random && disc.profile != kDvdRwOverwrite ? 0 : next));
    CdcPut32(&r[16], free);
    // DVD is written in ECC blocks of 16 sectors.
    CdcPut32(&r[20], IsCdProfile(disc.profile) ? 0 : 16);
    CdcPut32(&r[24], invisible ? free : std::max(track.length, track.reserved));
    // The address of the last block itself and not one past it, hence the 1 taken off; an empty
    // track gives 0.
    CdcPut32(&r[28], track.length != 0 ? static_cast<uint32_t>(track.start + int32_t(track.length) - 1) : 0);
    return c.Reply(r, CdcGet16(c.cdb + 7));
}

SimReply SimDrive::ReadCapacity(Context& c)
{
    std::vector<uint8_t> r(8, 0);
    uint32_t last = 0;
    // The command returns the last block's address, not a count. A formatted random-writable disc
    // can be addressed over its whole capacity, whatever has been written.
    if (IsRandomWritable(disc.profile)) last = disc.formatted && disc.capacity ? disc.capacity - 1 : 0;
    else if (!TocTracks().empty()) {
        std::vector<SimTrack> toc = TocTracks();
        last = static_cast<uint32_t>(toc.back().start + int32_t(toc.back().length) - 1);
    }
    CdcPut32(&r[0], last);
    CdcPut32(&r[4], 2048);
    // READ CAPACITY has no allocation length in its command block, so only the caller's area can
    // cut the reply.
    return c.Reply(r, 8);
}

std::vector<SimTrack> SimDrive::TocTracks() const
{
    std::vector<SimTrack> toc;
    // Session numbers start at 1, so 0 hides nothing. Tracks of an open session are left out
    // because a table of contents is written only when the session closes.
    int openSession = disc.SessionOpen() ? disc.SessionCount() : 0;
    for (const SimTrack& t : disc.tracks)
        if (t.closed && t.session != openSession && t.length != 0) toc.push_back(t);
    return toc;
}

SimReply SimDrive::ReadToc(Context& c)
{
    uint8_t format = c.cdb[2] & 0x0F;
    // ReadTocTracks and ReadFullToc use the first and last entry without a test of their own, so
    // an empty list has to stop here.
    if (TocTracks().empty()) return Check(kIllegalRequest, 0x24, 0x00);
    if (format == 0) return ReadTocTracks(c, (c.cdb[1] & 0x02) != 0, c.cdb[6]);
    if (format == 2) return ReadFullToc(c, c.cdb[6]);
    if (format != 1) return Check(kIllegalRequest, 0x24, 0x00);
    // Format 1 describes the first track of the last closed session, which a host uses to find the
    // newest file system on a multi-session disc.
    std::vector<SimTrack> toc = TocTracks();
    std::vector<uint8_t> r(12, 0);
    CdcPut16(&r[0], 10);
    r[2] = 1;
    r[3] = static_cast<uint8_t>(toc.back().session);
    // Starts at the last track and moves down to the lowest number in the same session.
    const SimTrack* first = &toc.back();
    for (const SimTrack& t : toc)
        if (t.session == toc.back().session && t.number < first->number) first = &t;
    // The high half is ADR 1 and the low half the control bits, so a data track gives 14h.
    r[5] = static_cast<uint8_t>(0x10 | first->control);
    r[6] = static_cast<uint8_t>(first->number);
    CdcPut32(&r[8], static_cast<uint32_t>(first->start));
    return c.Reply(r, CdcGet16(c.cdb + 7));
}

SimReply SimDrive::ReadTocTracks(Context& c, bool msf, int first)
{
    std::vector<SimTrack> toc = TocTracks();
    // Track 0 stands for the whole list; AAh asks for the lead-out entry alone.
    if (first == 0) first = 1;
    if (first != 0xAA && first > toc.back().number) return Check(kIllegalRequest, 0x24, 0x00);
    std::vector<uint8_t> r(4, 0);
    auto add = [&](uint8_t control, uint8_t number, int32_t lba) {
        uint8_t d[8] = {0, static_cast<uint8_t>(0x10 | control), number, 0, 0, 0, 0, 0};
        if (msf) PutMsf(d + 4, lba);
        else CdcPut32(d + 4, static_cast<uint32_t>(lba));
        r.insert(r.end(), d, d + 8);
    };
    for (const SimTrack& t : toc)
        if (first != 0xAA && t.number >= first) add(t.control, static_cast<uint8_t>(t.number), t.start);
    // The lead-out is appended to any list. It starts one block past the last track, which lets a
    // host compute that track's length.
    add(toc.back().control, 0xAA, toc.back().start + static_cast<int32_t>(toc.back().length));
    CdcPut16(&r[0], static_cast<uint32_t>(r.size() - 2));
    // First and last track describe the whole disc, even if the list itself began at a later
    // track.
    r[2] = static_cast<uint8_t>(toc.front().number);
    r[3] = static_cast<uint8_t>(toc.back().number);
    return c.Reply(r, CdcGet16(c.cdb + 7));
}

SimReply SimDrive::ReadFullToc(Context& c, int firstSession)
{
    std::vector<SimTrack> toc = TocTracks();
    if (firstSession == 0) firstSession = 1;
    std::vector<uint8_t> r(4, 0);
    auto add = [&](int session, uint8_t control, uint8_t point, uint8_t pm, uint8_t ps, uint8_t pf) {
        // Full-TOC entries have 11 bytes; the last three hold the time, or for A0h and A1h a track
        // number.
        uint8_t d[11] = {static_cast<uint8_t>(session), static_cast<uint8_t>(0x10 | control), 0, point, 0, 0, 0, 0,
                         pm, ps, pf};
        r.insert(r.end(), d, d + 11);
    };
    for (int session = firstSession; session <= toc.back().session; ++session) {
        std::vector<SimTrack> inSession;
        for (const SimTrack& t : toc)
            if (t.session == session) inSession.push_back(t);
        // A session whose tracks were all left out of the list has no first or last track to
        // report.
        if (inSession.empty()) continue;
        const SimTrack& a = inSession.front();
        const SimTrack& z = inSession.back();
        uint8_t discType = a.mode == 2 ? 0x20 : 0x00;
        // Point A0h names the session's first track and, in the seconds place, the disc type; A1h
        // names the last track and A2h the start of the lead-out.
        add(session, a.control, 0xA0, static_cast<uint8_t>(a.number), discType, 0);
        add(session, z.control, 0xA1, static_cast<uint8_t>(z.number), 0, 0);
        uint8_t m, s, f;
        LbaToMsf(z.start + static_cast<int32_t>(z.length), &m, &s, &f);
        add(session, z.control, 0xA2, m, s, f);
        for (const SimTrack& t : inSession) {
            LbaToMsf(t.start, &m, &s, &f);
            add(session, t.control, static_cast<uint8_t>(t.number), m, s, f);
        }
        // A session written with room for another names where the next
        // program area would begin (its first pre-gap) and the outermost
        // lead-out start; the last session of a closed disc has none.
        int32_t nextArea = -1;
        // The next session's pre-gap starts 150 blocks before its first track: block 12400 gives
        // 12250, which prints as 02:45:25.
        for (const SimTrack& t : toc)
            if (t.session == session + 1 && nextArea < 0) nextArea = t.start - 150;
        // For the last session of a disc that can take more, the place is worked out from
        // NextWritable, since no later track exists yet.
        if (nextArea < 0 && session == toc.back().session && !disc.finalized && IsRecordable(disc.profile))
            nextArea = disc.NextWritable() - 150;
        if (nextArea >= 0) {
            uint8_t pm, ps, pf;
            LbaToMsf(nextArea, &m, &s, &f);
            LbaToMsf(static_cast<int32_t>(disc.capacity), &pm, &ps, &pf);
            // Point B0h with ADR 5 has a layout of its own, so it does not go through add: the
            // next program area comes before the outermost lead-out.
            uint8_t d[11] = {static_cast<uint8_t>(session), 0x54, 0, 0xB0, m, s, f, 1, pm, ps, pf};
            r.insert(r.end(), d, d + 11);
        }
    }
    // Nothing beyond the header means that the starting session lies after the last one.
    if (r.size() == 4) return Check(kIllegalRequest, 0x24, 0x00);
    CdcPut16(&r[0], static_cast<uint32_t>(r.size() - 2));
    r[2] = static_cast<uint8_t>(firstSession);
    r[3] = static_cast<uint8_t>(toc.back().session);
    return c.Reply(r, CdcGet16(c.cdb + 7));
}

bool SimDrive::MediumError(int32_t lba, uint32_t count) const
{
    // Two half-open ranges overlap if each starts before the other ends. With a bad range of 10
    // blocks at 100, a request for 5 blocks at 96 hits it and one at 110 does not.
    for (const SimFaults::Range& range : faults.mediumErrors)
        if (int64_t(lba) < int64_t(range.start) + range.count && int64_t(range.start) < int64_t(lba) + count) return true;
    return false;
}

bool SimDrive::ReadCdError(int32_t lba) const
{
    // These ranges affect READ CD alone; READ(10) of the same blocks still succeeds.
    for (const SimFaults::Range& range : faults.readCdErrors)
        if (int64_t(lba) >= range.start && int64_t(lba) < int64_t(range.start) + range.count) return true;
    return false;
}

SimReply SimDrive::Read10(Context& c)
{
    int32_t lba = Signed32(c.cdb + 2);
    uint32_t count = CdcGet16(c.cdb + 7);
    // The count must fit both the caller's area and the drive's transfer limit before any sector
    // is copied.
    if (uint64_t{count} * 2048 > c.length || uint64_t{count} * 2048 > maxTransfer)
        return Check(kIllegalRequest, 0x24, 0x00);
    for (uint32_t i = 0; i < count; ++i) {
        int32_t at = lba + static_cast<int32_t>(i);
        const SimTrack* track = disc.TrackAt(at);
        if (track == nullptr) return Check(kIllegalRequest, 0x21, 0x00);
        // An audio track has no user data to return: illegal mode for this track.
        if (!(track->control & 4)) return Check(kIllegalRequest, 0x64, 0x00);
        // Sectors before a failing one are already in the caller's area, but the reply carries
        // only the error.
        if (MediumError(at, 1) || !disc.ReadUser(at, c.data + size_t{i} * 2048))
            return Check(kMediumErrorKey, 0x11, 0x00);
    }
    return Good(count * 2048);
}

SimReply SimDrive::ReadCd(Context& c)
{
    int32_t lba = Signed32(c.cdb + 2);
    uint32_t count = CdcGet24(c.cdb + 6);
    uint8_t select = c.cdb[9];
    // Two selections of sector parts are known: F8h asks for the whole raw sector and 10h for user
    // data alone. Anything else, or a request for sub-channel data, is refused.
    uint32_t size = select == 0xF8 ? 2352 : select == 0x10 ? 2048 : 0;
    if (size == 0 || c.cdb[10] != 0) return Check(kIllegalRequest, 0x24, 0x00);
    // The count has 24 bits, and 16777215 * 2352 does not fit in 32 bits, hence the 64-bit
    // product.
    if (uint64_t{count} * size > c.length || uint64_t{count} * size > maxTransfer)
        return Check(kIllegalRequest, 0x24, 0x00);
    uint8_t raw[2352];
    for (uint32_t i = 0; i < count; ++i) {
        int32_t at = lba + static_cast<int32_t>(i);
        const SimTrack* track = disc.TrackAt(at);
        if (track == nullptr) return Check(kIllegalRequest, 0x21, 0x00);
        // Audio can be read raw but not as 2048 bytes of user data.
        if (size == 2048 && !(track->control & 4)) return Check(kIllegalRequest, 0x64, 0x00);
        bool ok = size == 2352 ? disc.ReadRaw(at, raw) : disc.ReadUser(at, raw);
        if (MediumError(at, 1) || !ok) return Check(kMediumErrorKey, 0x11, 0x00);
        if (ReadCdError(at)) return Check(kMediumErrorKey, 0x11, 0x05);
        // The sector was read into a local buffer, so one that fails a check above never reaches
        // the caller.
        std::memcpy(c.data + size_t{i} * size, raw, size);
    }
    return Good(count * size);
}

SimReply SimDrive::ReadHeader(Context& c)
{
    int32_t lba = Signed32(c.cdb + 2);
    const SimTrack* track = disc.TrackAt(lba);
    if (track == nullptr) return Check(kIllegalRequest, 0x21, 0x00);
    if (MediumError(lba, 1)) return Check(kMediumErrorKey, 0x11, 0x00);
    std::vector<uint8_t> r(8, 0);
    // Audio reports mode 0 whatever the track's mode field says.
    r[0] = (track->control & 4) ? track->mode : 0;
    if (c.cdb[1] & 0x02) PutMsf(&r[4], lba);
    else CdcPut32(&r[4], static_cast<uint32_t>(lba));
    return c.Reply(r, CdcGet16(c.cdb + 7));
}

SimReply SimDrive::GetConfiguration(Context& c)
{
    // Type 0 lists features from the starting code on, 1 only the current ones among them, and 2
    // just the one feature named.
    uint8_t rt = c.cdb[1] & 0x03;
    uint32_t start = CdcGet16(c.cdb + 2);
    // With the tray open the drive reports no profile, even though the disc object still holds
    // one.
    uint16_t p = trayOpen ? uint16_t{kNoMedia} : disc.profile;
    bool cd = IsCdProfile(p), dvd = p >= kDvdRom;
    struct Feature {
        uint16_t code;
        bool current;
    };
    // Kept in ascending order of code, the order in which the features are returned.
    const Feature features[] = {
        {0x0000, true},
        {0x0001, true},
        {0x0003, true},
        {0x0010, p != kNoMedia},
        {0x001D, cd && readCdFeature},
        {0x001E, cd && readCdFeature},
        {0x001F, dvd},
        {0x0020, IsRandomWritable(p) && disc.formatted},
        {0x0021, p == kCdR || p == kCdRw || p == kDvdR || p == kDvdRwSequential},
        {0x0023, p == kDvdPlusRw || p == kDvdRwOverwrite || p == kDvdRwSequential},
        {0x0026, p == kDvdRwOverwrite},
        {0x002A, p == kDvdPlusRw},
        {0x002B, p == kDvdPlusR},
        {0x002D, p == kCdR || p == kCdRw},
        {0x002E, p == kCdR || p == kCdRw},
        {0x002F, p == kDvdR || p == kDvdRwSequential},
    };
    std::vector<uint8_t> r(8, 0);
    CdcPut16(&r[6], p);
    for (const Feature& f : features) {
        // With start 0020h, type 0 gives 0020h and everything after it, while type 2 gives 0020h
        // alone, even if it is not current.
        if (rt == 2 ? f.code != start : f.code < start) continue;
        if (rt == 1 && !f.current) continue;
        uint8_t head[4] = {static_cast<uint8_t>(f.code >> 8), static_cast<uint8_t>(f.code),
                           static_cast<uint8_t>(f.current ? 0x01 : 0x00), 4};
        if (f.code == 0x0000) {
            // The profile list is marked persistent and current, and has 4 bytes for each of its 9
            // profiles, so its length is 36.
            head[2] = 0x03;
            head[3] = static_cast<uint8_t>(4 * std::size(kSupportedProfiles));
            r.insert(r.end(), head, head + 4);
            for (uint16_t profile : kSupportedProfiles) {
                uint8_t d[4] = {static_cast<uint8_t>(profile >> 8), static_cast<uint8_t>(profile),
                                static_cast<uint8_t>(profile == p ? 1 : 0), 0};
                r.insert(r.end(), d, d + 4);
            }
            continue;
        }
        r.insert(r.end(), head, head + 4);
        // CD Mastering: session at once (SAO bit) and raw writing.
        uint8_t data[4] = {static_cast<uint8_t>(f.code == 0x002E ? 0x28 : 0x00), 0, 0, 0};
        r.insert(r.end(), data, data + 4);
    }
    // The length leaves out its own four bytes but counts the rest of the header.
    CdcPut32(&r[0], static_cast<uint32_t>(r.size() - 4));
    return c.Reply(r, CdcGet16(c.cdb + 7));
}

SimReply SimDrive::ReadFormatCapacities(Context& c)
{
    std::vector<uint8_t> r(4, 0);
    auto add = [&](uint32_t blocks, uint8_t byte4, uint32_t parameter) {
        uint8_t d[8];
        CdcPut32(d, blocks);
        d[4] = byte4;
        CdcPut24(d + 5, parameter);
        r.insert(r.end(), d, d + 8);
    };
    uint16_t p = disc.profile;
    bool formattable = p == kDvdPlusRw || p == kDvdRwOverwrite || p == kDvdRwSequential;
    // The first descriptor gives the present state: 1 for unformatted, 2 for formatted.
    add(disc.capacity, formattable && !disc.formatted ? 0x01 : 0x02, 2048);
    // The format type sits in the upper six bits: 26h becomes 98h, and FormatUnit shifts it back.
    if (p == kDvdPlusRw) add(disc.capacity, 0x26 << 2, 0);
    if (p == kDvdRwOverwrite || p == kDvdRwSequential) {
        add(disc.capacity, 0x00 << 2, 16);
        // Type 13h grows existing data, so it is offered only when there is some.
        if (p == kDvdRwOverwrite && disc.formatted && disc.DataEnd() != 0) add(disc.capacity, 0x13 << 2, 16);
        add(disc.capacity, 0x15 << 2, 16);
    }
    r[3] = static_cast<uint8_t>(r.size() - 4);
    return c.Reply(r, CdcGet16(c.cdb + 7));
}

SimReply SimDrive::FormatUnit(Context& c)
{
    uint16_t p = disc.profile;
    // The parameter list is a 4-byte header and one 8-byte format descriptor, so anything shorter
    // than 12 bytes is refused.
    if (!(c.cdb[1] & 0x10) || c.data == nullptr || c.length < 12 || CdcGet16(c.data + 2) < 8)
        return Check(kIllegalRequest, 0x24, 0x00);
    uint8_t type = c.data[8] >> 2;
    uint32_t blocks = CdcGet32(c.data + 4);
    // Quick grow of the last session keeps what the disc holds.
    if (type == 0x13) {
        if (p != kDvdRwOverwrite || !disc.formatted) return Check(kIllegalRequest, 0x30, 0x05);
        return Good();
    }
    bool plus = p == kDvdPlusRw && type == 0x26;
    bool minus = (p == kDvdRwOverwrite || p == kDvdRwSequential) && (type == 0x00 || type == 0x15);
    if (!plus && !minus) return Check(kIllegalRequest, 0x30, 0x05);
    // 0 and FFFFFFFFh leave the capacity as it is, and so does a size above it; a smaller size
    // shrinks the disc.
    if (blocks != 0 && blocks < disc.capacity && blocks != 0xFFFFFFFF) disc.capacity = blocks;
    // Formatting turns a sequential DVD-RW into a restricted-overwrite one; Blank turns it back.
    disc.profile = plus ? kDvdPlusRw : kDvdRwOverwrite;
    disc.formatted = true;
    disc.finalized = false;
    disc.tracks.assign(1, SimTrack{});
    // One track spans the whole disc although no sector has bytes yet, so a block reads as a
    // medium error until it is written.
    disc.tracks[0].length = disc.capacity;
    disc.written.clear();
    disc.sources.clear();
    // Without this flag SimDevice::Save skips the disc and the change is lost when the device
    // closes.
    modified = true;
    return Good();
}

SimReply SimDrive::GetPerformance(Context& c)
{
    uint8_t type = c.cdb[10];
    if (type != 3 && type != 0) return Check(kIllegalRequest, 0x24, 0x00);
    std::vector<uint8_t> r(8, 0);
    const uint32_t speeds[] = {11080, 5540};
    // The command block gives a maximum number of descriptors and no allocation length, which is
    // why the reply below is limited by the caller's area alone.
    uint32_t most = CdcGet16(c.cdb + 8);
    for (size_t i = 0; i < std::size(speeds) && i < most; ++i) {
        uint8_t d[16] = {};
        // Both descriptors cover the disc from block 0, but type 3 puts the end address before the
        // two speeds and type 0 puts it between them.
        if (type == 3) {
            CdcPut32(d + 4, disc.capacity);
            CdcPut32(d + 8, speeds[i]);
            CdcPut32(d + 12, speeds[i]);
        } else {
            CdcPut32(d + 4, speeds[i]);
            CdcPut32(d + 8, disc.capacity);
            CdcPut32(d + 12, speeds[i]);
        }
        r.insert(r.end(), d, d + 16);
    }
    CdcPut32(&r[0], static_cast<uint32_t>(r.size() - 4));
    return c.Reply(r, c.length);
}

// Tells how many bytes the host sends for each block. READ and WRITE commands carry only a block
// count, so Write10 needs this to check the length.
uint32_t SimDrive::BlockSize(int32_t lba) const
{
    if (!IsCdProfile(disc.profile)) return 2048;
    // Session at once: the cue sheet's data form of the area written says
    // what the host sends; form 10h is 2048 bytes of Mode 1 user data.
    if (saoActive_) {
        uint8_t form = 0xFF;
        for (size_t i = 0; i + 8 <= cueSheet.size(); i += 8) {
            const uint8_t* e = &cueSheet[i];
            // Skips the lead-in entry, track 0, and the lead-out, AAh, which describe no program
            // data.
            if (e[1] < 1 || e[1] > 99) continue;
            // The last entry at or before the block decides, so this relies on the cue sheet being
            // in ascending order of time.
            if (MsfToLba(e[5], e[6], e[7]) <= lba) form = e[3];
        }
        // Any other data form falls through to the block type set by MODE SELECT.
        if (form == 0x10) return 2048;
    }
    switch (writeParameters.dataBlockType) {
    case 0: return 2352;
    case 13: return 2332;  // Mode 2 with its sub-header, Form 1 and Form 2 mixed
    default: return 2048;
    }
}

namespace {

// The 2,352-byte sector a drive records from a 2,332-byte Mode 2 block: sync,
// address and mode, then the sub-header and data the host sent; a Form 1
// sector keeps the first 2,048 data bytes and gets EDC and ECC, a Form 2
// sector its 2,324 bytes and EDC.
std::vector<uint8_t> RecordedMode2Sector(int32_t lba, const uint8_t* block)
{
    std::vector<uint8_t> sector(kRawSectorBytes, 0);
    LayRawSectorHeader(sector.data(), static_cast<uint32_t>(lba + 150), 2);
    // The third sub-header byte is the submode, and its bit 5 marks Form 2.
    const bool form2 = (block[2] & 0x20) != 0;
    // Form 1 copies 2056 bytes and leaves the host's last 276 out, because that space belongs to
    // EDC and ECC. Form 2 copies all 2332, the sub-header and 2324 data bytes.
    std::memcpy(&sector[16], block, form2 ? 2332 : 8 + 2048);
    CompleteRawSector(sector.data());
    return sector;
}

}  // namespace

SimReply SimDrive::Write10(Context& c)
{
    if (faults.longWrite != 0) {
        // Reports a long write in progress this many times. Nothing has been written, so the host
        // has to send the same command again.
        --faults.longWrite;
        return Check(kNotReady, 0x04, 0x08);
    }
    int32_t lba = Signed32(c.cdb + 2);
    uint32_t count = CdcGet16(c.cdb + 7);
    uint32_t blockSize = BlockSize(lba);
    if (!IsRecordable(disc.profile)) return Check(kIllegalRequest, 0x30, 0x05);
    // The length must match exactly: 16 blocks of 2048 bytes need 32768 bytes, and raw data sent
    // under the wrong block type is refused.
    if (uint64_t{count} * blockSize != c.length || c.length > maxTransfer || c.data == nullptr)
        return Check(kIllegalRequest, 0x24, 0x00);
    // One bad block refuses the whole request before any of it is stored.
    if (MediumError(lba, count)) return Check(kMediumErrorKey, 0x0C, 0x00);
    if (IsRandomWritable(disc.profile)) {
        if (!disc.formatted) return Check(kIllegalRequest, 0x30, 0x10);
        if (lba < 0 || uint64_t(lba) + count > disc.capacity) return Check(kIllegalRequest, 0x21, 0x00);
        for (uint32_t i = 0; i < count; ++i)
            disc.written[lba + int32_t(i)].assign(c.data + size_t{i} * 2048, c.data + size_t{i + 1} * 2048);
        // The one track of a random-writable disc reaches as far as it was
        // ever written.
        if (disc.tracks.empty()) disc.tracks.push_back(SimTrack{});
        SimTrack& only = disc.tracks.back();
        // The length only grows: 16 blocks at 1600 on an empty track starting at 0 give 1616, and
        // a later write at block 0 leaves that alone.
        only.length = std::max<uint32_t>(only.length, uint32_t(lba) + count - uint32_t(only.start));
        modified = true;
        return Good(c.length);
    }
    return WriteSequential(c, lba, count, blockSize);
}

SimReply SimDrive::WriteSequential(Context& c, int32_t lba, uint32_t count, uint32_t blockSize)
{
    if (disc.finalized) return Check(kIllegalRequest, 0x21, 0x02);
    // Addresses below 0 are legal here, because session at once sends the first pre-gap from -150;
    // clamping keeps the unsigned sum from wrapping.
    if (uint64_t(std::max(lba, 0)) + count > disc.capacity) return Check(kIllegalRequest, 0x21, 0x00);
    if (saoActive_) {
        // Session-at-once data must arrive without gaps: after 150 blocks from -150 the next write
        // has to start at 0. The tracks are made later, in SynchronizeCache.
        if (lba != saoNext_) return Check(kIllegalRequest, 0x21, 0x02);
        saoNext_ += static_cast<int32_t>(count);
    } else {
        // Checked before a track is opened, since NextWritable depends on the last track.
        if (lba != disc.NextWritable()) return Check(kIllegalRequest, 0x21, 0x02);
        if (!disc.HasOpenTrack()) {
            SimTrack track;
            track.number = disc.LastTrackNumber() + 1;
            track.session = disc.SessionCount() + (disc.SessionOpen() ? 0 : 1);
            track.start = lba;
            track.length = 0;
            // DVD tracks are data in any case; on CD bit 2 of the track mode tells data from
            // audio.
            track.control = (writeParameters.trackMode & 0x04) || !IsCdProfile(disc.profile) ? 4 : 0;
            const uint8_t blockType = writeParameters.dataBlockType;
            // Block types 10 and 13 are the Mode 2 forms among the types that ModeSelect accepts.
            track.mode = track.control ? (blockType == 10 || blockType == 13 ? 2 : 1) : 0;
            track.closed = false;
            disc.tracks.push_back(track);
        }
        SimTrack& open = disc.tracks.back();
        open.length += count;
        // Keeps the session open after its last track closes, so that the next track joins it and
        // does not start a new one.
        disc.openSession = true;
    }
    // In a test write the addresses advance as usual, but no bytes are kept.
    if (!writeParameters.testWrite)
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* block = c.data + size_t{i} * blockSize;
            if (blockSize == 2332)
                disc.written[lba + int32_t(i)] = RecordedMode2Sector(lba + int32_t(i), block);
            else
                disc.written[lba + int32_t(i)].assign(block, block + blockSize);
        }
    modified = true;
    return Good(c.length);
}

void SimDrive::CloseSession()
{
    if (!disc.tracks.empty()) {
        // A session cannot close around an open track, so the last one is closed with it.
        disc.tracks.back().closed = true;
        // Otherwise ExportBinCue would add 152 empty sectors after the session's last track.
        disc.tracks.back().gapAfter = 0;  // no further track in this session
    }
    disc.openSession = false;
    // The multi-session setting in force when the session closes decides; after this
    // WriteSequential refuses further data.
    if (writeParameters.multiSession == 0) disc.finalized = true;
    modified = true;
}

SimReply SimDrive::CloseTrackSession(Context& c)
{
    if (IsRandomWritable(disc.profile)) return Good();
    // Bit 0 closes the track and bit 1 the session.
    uint8_t function = c.cdb[2] & 0x07;
    if ((function & 0x01) && disc.HasOpenTrack()) {
        // Sets no gapAfter, unlike the track-at-once path in SynchronizeCache, so a track closed
        // this way is followed directly by the next one.
        disc.tracks.back().closed = true;
        modified = true;
    }
    if ((function & 0x02) && disc.SessionOpen()) CloseSession();
    return Good();
}

SimReply SimDrive::SynchronizeCache(Context&)
{
    // Track at once on CD: flushing the cache ends the track being written;
    // the next one starts after the run-out and a pregap of its own.
    if (!saoActive_ && writeParameters.writeType == 1 && IsCdProfile(disc.profile) && disc.HasOpenTrack() &&
        disc.tracks.back().length > 0) {
        disc.tracks.back().closed = true;
        // NextWritable adds this gap: a track of 300 blocks from block 0 puts the next write at
        // 452.
        disc.tracks.back().gapAfter = kTrackAtOnceGap;
        modified = true;
        return Good();
    }
    // In a first session a flush that arrives while only the pre-gap has been sent does nothing
    // and keeps the cue sheet active.
    if (!saoActive_ || saoNext_ <= 0) return Good();
    // A test write only rehearses: the session is not recorded.
    if (writeParameters.testWrite) {
        // WriteSequential kept no bytes and made no tracks for this session, so dropping the cue
        // sheet ends the rehearsal.
        saoActive_ = false;
        cueSheet.clear();
        return Good();
    }
    // Session at once: the tracks of the cue sheet become the session's
    // once the data has been sent.
    int32_t leadOut = saoNext_;
    std::vector<SimTrack> made;
    int session = disc.SessionCount() + 1;
    for (size_t i = 0; i + 8 <= cueSheet.size(); i += 8) {
        const uint8_t* e = &cueSheet[i];
        if (e[1] == 0xAA) leadOut = MsfToLba(e[5], e[6], e[7]);
        // Only index 1 starts a track; lead-in, lead-out and the other index entries are passed
        // over.
        if (e[1] < 1 || e[1] > 99 || e[2] != 1) continue;
        SimTrack t;
        t.number = e[1];
        t.session = session;
        t.start = MsfToLba(e[5], e[6], e[7]);
        // The first byte holds control in its high half and ADR in its low half: 41h gives control
        // 4, a data track.
        t.control = e[0] >> 4 & 0x0F;
        // Data forms 30h to 3Fh stand for Mode 2; other data tracks count as Mode 1.
        t.mode = !(t.control & 4) ? 0 : (e[3] & 0xF0) == 0x30 ? 2 : 1;
        made.push_back(t);
    }
    for (size_t i = 0; i < made.size(); ++i) {
        int32_t end = i + 1 < made.size() ? made[i + 1].start : leadOut;
        // The next track's pre-gap belongs to this one on the disc.
        if (i + 1 < made.size())
            for (size_t k = 0; k + 8 <= cueSheet.size(); k += 8)
                if (cueSheet[k + 1] == made[i + 1].number && cueSheet[k + 2] == 0)
                    end = MsfToLba(cueSheet[k + 5], cueSheet[k + 6], cueSheet[k + 7]);
        // If the sheet has an index 0 for the following track, this track stops there: with index
        // 0 at block 750 and index 1 at 900, a track from 0 gets 750 blocks. Times out of order
        // give length 0, not a wrapped value.
        made[i].length = end > made[i].start ? static_cast<uint32_t>(end - made[i].start) : 0;
        disc.tracks.push_back(made[i]);
    }
    saoActive_ = false;
    cueSheet.clear();
    // Comes after the tracks are appended, because it closes and clears the gap of the last one in
    // the list.
    CloseSession();
    return Good();
}

SimReply SimDrive::SendCueSheet(Context& c)
{
    uint32_t length = CdcGet24(c.cdb + 6);
    // Write type 2, session at once, must have been set by MODE SELECT first.
    if (!IsCdProfile(disc.profile) || !IsRecordable(disc.profile) || disc.finalized || writeParameters.writeType != 2)
        return Check(kIllegalRequest, 0x2C, 0x00);
    // A cue sheet is made of whole 8-byte entries, and the loops that walk it rely on that.
    if (length == 0 || length % 8 != 0 || length > c.length || c.data == nullptr)
        return Check(kIllegalRequest, 0x26, 0x00);
    cueSheet.assign(c.data, c.data + length);
    // From here on BlockSize and WriteSequential follow the cue sheet, until SynchronizeCache or
    // Blank ends it.
    saoActive_ = true;
    // The host sends the pre-gap first: the expected address is -150 on a blank disc, and 12250
    // where the next session starts at 12400.
    saoNext_ = disc.NextWritable() - 150;
    return Good();
}

SimReply SimDrive::ReserveTrack(Context& c)
{
    // Shares its counter with Write10, so whichever of the two commands comes first uses up the
    // fault.
    if (faults.longWrite != 0) {
        --faults.longWrite;
        return Check(kNotReady, 0x04, 0x08);
    }
    uint32_t size = CdcGet32(c.cdb + 5);
    if (!IsRecordable(disc.profile) || IsRandomWritable(disc.profile) || disc.finalized || disc.HasOpenTrack())
        return Check(kIllegalRequest, 0x2C, 0x00);
    // Taken before the track is appended, as the new track would change the answer.
    int32_t start = disc.NextWritable();
    if (uint64_t(start) + size > disc.capacity) return Check(kIllegalRequest, 0x21, 0x00);
    SimTrack track;
    track.number = disc.LastTrackNumber() + 1;
    track.session = disc.SessionCount() + (disc.SessionOpen() ? 0 : 1);
    track.start = start;
    track.length = 0;
    // The reservation sets the track's extent while length stays 0, so writing begins at its start
    // and later tracks are placed after the whole reservation.
    track.reserved = size;
    track.closed = false;
    disc.tracks.push_back(track);
    disc.openSession = true;
    modified = true;
    return Good();
}

SimReply SimDrive::Blank(Context&)
{
    // DVD+RW is erasable but not blankable here; it can only be formatted again.
    if (disc.profile != kCdRw && disc.profile != kDvdRwSequential && disc.profile != kDvdRwOverwrite)
        return Check(kIllegalRequest, 0x30, 0x05);
    // A restricted-overwrite DVD-RW goes back to the sequential profile, undoing what FormatUnit
    // did.
    uint16_t profile = disc.profile == kDvdRwOverwrite ? uint16_t{kDvdRwSequential} : disc.profile;
    disc.MakeBlank(profile, disc.capacity);
    // Drops a session-at-once write in progress, whose expected address no longer fits the empty
    // disc.
    saoActive_ = false;
    modified = true;
    return Good();
}

// Builds one log line from command bytes, direction, length and result. A TEST UNIT READY that
// succeeds without data reads "00 00 00 00 00 00 | in 0 | GOOD", and a failure ends in key, code
// and qualifier, as in "CHECK 5/24/00".
std::string SimLogEntry::Text() const
{
    std::ostringstream out;
    // Room for a blank, two hex digits and the terminator, the longest piece printed below.
    char hex[4];
    for (size_t i = 0; i < cdb.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%s%02X", i ? " " : "", cdb[i]);
        out << hex;
    }
    out << " | " << (direction == kCdcDataOut ? "out " : "in ") << length << " | ";
    if (!reply.delivered) out << "TRANSPORT";
    else if (reply.status == 0) out << "GOOD";
    else {
        std::snprintf(hex, sizeof hex, "%X", reply.key);
        out << "CHECK " << hex;
        std::snprintf(hex, sizeof hex, "%02X", reply.asc);
        out << '/' << hex;
        std::snprintf(hex, sizeof hex, "%02X", reply.ascq);
        out << '/' << hex;
    }
    if (!dataOut.empty()) {
        out << " |";
        for (uint8_t b : dataOut) {
            std::snprintf(hex, sizeof hex, " %02X", b);
            out << hex;
        }
    }
    return out.str();
}

bool SimFaults::Save(const std::string& path) const
{
    std::ofstream out(path, std::ios::trunc);
    for (const Range& r : mediumErrors) out << "medium-error " << r.start << ' ' << r.count << '\n';
    for (const Range& r : readCdErrors) out << "read-cd-error " << r.start << ' ' << r.count << '\n';
    // Counters are written only while something is left of them, so a later run goes on with the
    // remaining faults, and used-up ones vanish from the file.
    if (notReady) out << "not-ready " << notReady << '\n';
    if (unitAttention) out << "unit-attention " << unitAttention << '\n';
    if (longWrite) out << "long-write " << longWrite << '\n';
    for (uint8_t op : rejected) out << "reject " << int(op) << '\n';
    if (transportErrors) out << "transport " << transportErrors << ' ' << transportOpcode << '\n';
    return static_cast<bool>(out);
}

bool SimFaults::Load(const std::string& path, std::string* error)
{
    std::ifstream in(path);
    if (!in) return true;  // no faults
    // Parsed separately, so a bad line leaves the current faults untouched.
    SimFaults loaded;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        // Empty lines are skipped, whereas an unknown word is an error further down.
        if (!(words >> key)) continue;
        if (key == "medium-error") {
            Range r{};
            words >> r.start >> r.count;
            loaded.mediumErrors.push_back(r);
        } else if (key == "read-cd-error") {
            Range r{};
            words >> r.start >> r.count;
            loaded.readCdErrors.push_back(r);
        } else if (key == "not-ready") words >> loaded.notReady;
        else if (key == "unit-attention") words >> loaded.unitAttention;
        else if (key == "long-write") words >> loaded.longWrite;
        else if (key == "reject") {
            std::string op;
            words >> op;
            char* end = nullptr;
            // Save writes opcodes in decimal, but base 0 also takes hexadecimal: "42" and "0x2A"
            // both reject WRITE(10).
            unsigned long value = std::strtoul(op.c_str(), &end, 0);
            // Text after the number leaves end short of the terminator, and a value above FFh is
            // no opcode.
            if (op.empty() || *end != 0 || value > 0xFF) {
                *error = "bad opcode '" + op + "' in " + path;
                return false;
            }
            loaded.rejected.push_back(static_cast<uint8_t>(value));
        } else if (key == "transport") {
            words >> loaded.transportErrors;
            // The opcode is optional. A failed read may store 0, which would limit the fault to
            // TEST UNIT READY, so it is set to -1 to match any command.
            if (!(words >> loaded.transportOpcode)) loaded.transportOpcode = -1;
        } else {
            *error = "unknown fault '" + key + "' in " + path;
            return false;
        }
    }
    *this = loaded;
    return true;
}

}  // namespace orvel::sim
