// The UIF writer: layout of runs, chunks and trailer, checked by decoding the
// file by hand and with md5sum and openssl as independent peers.
#include "imagefiles/uif_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "imagefiles/descriptor_image.h"
#include "imagefiles/orvel_file.h"
#include "imagefiles/raw_file.h"
#include "imagefiles/uif_file.h"
#include "tests/support/test_support.h"
#include "image_fixtures.h"
#include "uif_test_support.h"

using namespace orvel::test;
using namespace orvel::uif;

namespace {

// The tests start from the writer's own defaults and change only the fields they are about.
// Several image sizes rely on the default block of 128 sectors of 2048 bytes, which is 262144
// bytes.
UIFWriteOptions DefaultOptions()
{
    UIFWriteOptions options;
    InitUIFWriteOptions(&options);
    return options;
}

// Seeks to the start first, so the result does not depend on earlier reads. A short read shrinks
// the vector and then shows up as a difference in the comparison.
std::vector<uint8_t> ReadAll(OrvelFile& file)
{
    std::vector<uint8_t> out(file.Size);
    file.Seek(0, 0);
    out.resize(file.Read(out.data(), out.size()));
    return out;
}

TEST(UifWriter, InitSetsDefaults)
{
    UIFWriteOptions options;
    // The fields are filled with wrong values first, so a default that InitUIFWriteOptions forgets
    // to set cannot pass by chance.
    options.Flags = 0x5A5A5A5A;
    options.SectorSize = 7;
    std::memset(options.Password, 0x5A, sizeof options.Password);
    options.SourcePath = "left from an earlier use";
    InitUIFWriteOptions(&options);
    EXPECT_EQ(options.SectorSize, 2048u);
    EXPECT_EQ(options.SectorsPerBlock, 128);
    EXPECT_EQ(options.ZlibLevel, -1);
    EXPECT_EQ(options.Flags, 0u);
    EXPECT_EQ(options.Password[0], 0);
    EXPECT_EQ(options.Progress, nullptr);
    EXPECT_TRUE(options.SourcePath.empty());
}

// 2048 x 300 + 100 bytes: 301 sectors, 100 bytes in the last, and the image
// reads back exactly; the trailer digest is md5sum of the file less 64 bytes.
TEST(UifWriter, PartialLastSectorAndDigestMatchMd5sum)
{
    TempDir dir;
    auto image = MixedData(2048 * 300 + 100, 1);
    auto options = DefaultOptions();
    std::filesystem::path uif;
    ASSERT_TRUE(WriteUif(dir.path(), "part", image, options, &uif));
    EXPECT_EQ(options.Error, 0);
    // Phase 1 is the checksum pass, the last one a successful write goes through; the writer
    // leaves the value in the caller's options.
    EXPECT_EQ(options.Phase, 1);
    DecodedUif d = DecodeUif(uif);
    EXPECT_EQ(d.Trailer.SectorCount, 301u);
    EXPECT_EQ(d.Trailer.SectorSize, 2048u);
    EXPECT_EQ(d.Trailer.LastSectorBytes, 100u);
    EXPECT_EQ(d.Trailer.ImageType, kImageTypeStream);
    // The chain length counts everything from the first chunk to the end of the file, the 64
    // trailer bytes included.
    EXPECT_EQ(d.Trailer.ChainLength, d.File.size() - d.Trailer.ChainOffset);
    ASSERT_EQ(d.Chunks.size(), 1u);
    EXPECT_EQ(d.Chunks[0].Tag, kTagRunTable);

    // The digest is stored inside the trailer, so the hashed range has to stop before it.
    auto result = RunCommand("head -c " + std::to_string(d.File.size() - 64) + " " + ShellQuote(uif) + " | md5sum");
    ASSERT_EQ(result.exit_code, 0);
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", d.Trailer.Digest[i]);
    EXPECT_EQ(result.output.substr(0, 32), std::string(hex));

    // The last run's inflated bytes end with 1948 zero bytes of padding.
    OrvelUIFFile reader;
    ASSERT_TRUE(reader.Open(uif.c_str(), "rb"));
    EXPECT_EQ(reader.Size, image.size());
    std::vector<uint8_t> last;
    // LoadRun gives whole sectors, padding included, while Size and Read stop at the image's true
    // length. Only the run shows how the partial sector was filled: 2048 - 100 = 1948 bytes.
    ASSERT_TRUE(reader.LoadRun(int(reader.RunCount() - 1), last));
    ASSERT_GE(last.size(), 2048u);
    EXPECT_TRUE(std::all_of(last.end() - 1948, last.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(DescribeDifference(ReadAll(reader), image), "");
}

// Sectors alternating zero, data, zero in one block give three runs in that
// order; runs never cross a block; an all-zero image stores no data at all.
TEST(UifWriter, RunsSplitAtZeroSectorsAndBlocks)
{
    TempDir dir;
    // Sector 0 is zero, sectors 1 and 2 hold 'x', sectors 3 and 4 are zero. All five lie in one
    // block of 128, so only the change between zero and data can split them.
    std::vector<uint8_t> image(2048 * 5, 0);
    std::memset(image.data() + 2048, 'x', 2048 * 2);
    auto options = DefaultOptions();
    std::filesystem::path uif;
    ASSERT_TRUE(WriteUif(dir.path(), "alt", image, options, &uif));
    DecodedUif d = DecodeUif(uif);
    ASSERT_EQ(d.Runs.size(), 3u);
    EXPECT_EQ(d.Runs[0].Type, kRunTypeZero);
    EXPECT_EQ(d.Runs[0].SectorCount, 1u);
    EXPECT_EQ(d.Runs[1].Type, kRunTypeCompressed);
    EXPECT_EQ(d.Runs[1].FirstSector, 1u);
    EXPECT_EQ(d.Runs[1].SectorCount, 2u);
    // The zero run before it takes no room in the file, so the first data run starts at offset 0.
    EXPECT_EQ(d.Runs[1].FileOffset, 0u);
    EXPECT_EQ(d.Runs[2].Type, kRunTypeZero);
    EXPECT_EQ(d.Runs[2].FirstSector, 3u);
    EXPECT_EQ(d.Runs[2].SectorCount, 2u);

    // Four sectors per block: one data run of 10 sectors becomes 3 runs.
    std::vector<uint8_t> data = MixedData(2048 * 10, 4);
    options = DefaultOptions();
    // Ten sectors in blocks of four give runs starting at sectors 0, 4 and 8, the last with two
    // sectors. The data has no zero sectors, so the block limits cause the splits.
    options.SectorsPerBlock = 4;
    ASSERT_TRUE(WriteUif(dir.path(), "blocks", data, options, &uif));
    d = DecodeUif(uif);
    ASSERT_EQ(d.Runs.size(), 3u);
    EXPECT_EQ(d.Runs[1].FirstSector, 4u);
    EXPECT_EQ(d.Runs[2].FirstSector, 8u);
    EXPECT_EQ(d.Runs[2].SectorCount, 2u);

    std::vector<uint8_t> zeros(2048 * 1000, 0);
    options = DefaultOptions();
    ASSERT_TRUE(WriteUif(dir.path(), "zero", zeros, options, &uif));
    d = DecodeUif(uif);
    // With no stored data ahead of it, the chunk chain begins at the first byte of the file.
    EXPECT_EQ(d.Trailer.ChainOffset, 0u);
    for (const auto& run : d.Runs)
        EXPECT_EQ(run.Type, kRunTypeZero);
    OrvelUIFFile reader;
    ASSERT_TRUE(reader.Open(uif.c_str(), "rb"));
    EXPECT_EQ(DescribeDifference(ReadAll(reader), zeros), "");
}

// Data that deflate cannot shrink below a block is stored unchanged (type 1).
TEST(UifWriter, IncompressibleRunIsStored)
{
    TempDir dir;
    // Exactly one default block, so the whole image has to become a single run. The fixed seed
    // keeps the content the same on every run of the test.
    std::vector<uint8_t> image(2048 * 128);
    std::mt19937 random(9);
    for (auto& b : image)
        b = uint8_t(random());
    auto options = DefaultOptions();
    std::filesystem::path uif;
    ASSERT_TRUE(WriteUif(dir.path(), "rand", image, options, &uif));
    DecodedUif d = DecodeUif(uif);
    ASSERT_EQ(d.Runs.size(), 1u);
    EXPECT_EQ(d.Runs[0].Type, kRunTypeStored);
    EXPECT_EQ(d.Runs[0].StoredBytes, image.size());
    // The first run is stored at the start of the file, so its bytes can be compared with the
    // image directly.
    EXPECT_EQ(std::memcmp(d.File.data(), image.data(), image.size()), 0);
}

// Compression on every core writes the same bytes as one thread.
TEST(UifWriter, ParallelOutputEqualsSequential)
{
    TempDir dir;
    // Nine full blocks, then three sectors and 17 bytes. The last block is short and ends in a
    // partial sector, which makes it a different amount of work from the others.
    auto image = MixedData(2048 * 128 * 9 + 2048 * 3 + 17, 5);
    // Sectors 200 to 499 become zero. With 128 sectors per block this covers the end of block 1,
    // the whole of block 2 and most of block 3, so some blocks hold both kinds of run and one has
    // no data to compress.
    std::memset(image.data() + 2048 * 200, 0, 2048 * 300);  // zero runs inside and across blocks
    for (uint32_t threads : {1u, 3u, 8u}) {
        for (bool encrypt : {false, true}) {
            auto options = DefaultOptions();
            options.Threads = threads;
            if (encrypt) {
                options.Flags = kUIFWriteEncrypt;
                std::strcpy(options.Password, "secret");
            }
            std::filesystem::path uif;
            // The names carry the thread count and the encryption digit: t10.uif is one thread in
            // the clear, t81.uif eight threads encrypted. The comparison below builds the same
            // names.
            ASSERT_TRUE(WriteUif(dir.path(), "t" + std::to_string(threads) + std::to_string(encrypt), image,
                                 options, &uif));
        }
    }
    for (const char* kind : {"0", "1"}) {
        // The single-threaded file is the reference for its kind. Whole files are compared, so run
        // order, offsets and the trailer digest must agree as well as the data.
        auto one = ReadWholeFile(dir / (std::string("t1") + kind + ".uif"));
        for (const char* threads : {"t3", "t8"})
            EXPECT_EQ(DescribeDifference(one, ReadWholeFile(dir / (std::string(threads) + kind + ".uif"))), "")
                << threads << kind;
    }
}

// Each stored range is DES-ECB under the key of the password rule: the
// encrypted file's run equals openssl's encryption of the plain file's run
// over the whole 8-byte units, the tail (length mod 8) in the clear.
TEST(UifWriter, EncryptedRunMatchesOpenssl)
{
    TempDir dir;
    // One compressible data sector whose deflated length is not a multiple of 8.
    std::vector<uint8_t> image;
    uint32_t seed = 0;
    DecodedUif plain, secret;
    // Tries seeds from 0 until the image gives a single run with a length that is not a multiple
    // of 8. Without such a tail the rule that the last bytes stay in the clear would go untested.
    // Each pass overwrites plain.uif, so the file and the image belong to the seed that ended the
    // loop.
    for (;; ++seed) {
        image = MixedData(2048 * 3, seed);
        auto options = DefaultOptions();
        ASSERT_TRUE(WriteUif(dir.path(), "plain", image, options, nullptr));
        plain = DecodeUif(dir / "plain.uif");
        if (plain.Runs.size() == 1 && plain.Runs[0].StoredBytes % 8 != 0)
            break;
    }
    auto options = DefaultOptions();
    options.Flags = kUIFWriteEncrypt;
    std::strcpy(options.Password, "correct horse");
    ASSERT_TRUE(WriteUif(dir.path(), "secret", image, options, nullptr));
    secret = DecodeUif(dir / "secret.uif");
    EXPECT_EQ(secret.Trailer.Flags, kFlagEncrypted);
    // One chunk more than a plain file of this sort has: the password check goes in front of the
    // run table.
    ASSERT_EQ(secret.Chunks.size(), 2u);
    EXPECT_EQ(secret.Chunks[0].Tag, kTagPasswordCheck);
    EXPECT_EQ(secret.Chunks[0].Payload.size(), 64u);

    const size_t stored = plain.Runs[0].StoredBytes;
    // Rounds down to whole DES units. A run of 1003 bytes gives 1000 to encrypt and a tail of 3.
    const size_t whole = stored / 8 * 8;
    // The run begins at offset 0 in both files, so the first bytes of the plain file are exactly
    // the input of the encryption.
    WriteWholeFile(dir / "run.bin", plain.File.data(), whole);
    // With -nopad openssl adds no padding block, so its output is as long as its input. Single DES
    // belongs to the legacy provider of OpenSSL 3, which has to be named; naming it means the
    // default provider must be named too.
    auto result = RunCommand("openssl enc -des-ecb -nopad -provider legacy -provider default -K " +
                             UifKeyHex("correct horse") + " -in " + ShellQuote((dir / "run.bin").string()) +
                             " -out " + ShellQuote((dir / "run.enc").string()));
    ASSERT_EQ(result.exit_code, 0) << result.output;
    auto expected = ReadWholeFile(dir / "run.enc");
    expected.insert(expected.end(), plain.File.begin() + long(whole), plain.File.begin() + long(stored));
    std::vector<uint8_t> actual(secret.File.begin(), secret.File.begin() + long(stored));
    EXPECT_EQ(DescribeDifference(actual, expected), "");
}

// A 32-character password field counts as its first 31 characters.
TEST(UifWriter, PasswordCutTo31Characters)
{
    TempDir dir;
    auto image = MixedData(2048 * 4, 2);
    auto options = DefaultOptions();
    options.Flags = kUIFWriteEncrypt;
    // The copy fills the field up to its last byte. The final 'X' is the 32nd character and must
    // have no effect on the key.
    std::memcpy(options.Password, "0123456789abcdef0123456789abcdeX", 32);  // no terminator
    ASSERT_TRUE(WriteUif(dir.path(), "long", image, options, nullptr));
    auto cut = DefaultOptions();
    cut.Flags = kUIFWriteEncrypt;
    std::strcpy(cut.Password, "0123456789abcdef0123456789abcde");
    ASSERT_TRUE(WriteUif(dir.path(), "cut", image, cut, nullptr));
    // Equality of the whole files covers the password check chunk and the digest as well as the
    // encrypted run. It also means that nothing in a file varies between two writes of the same
    // input.
    EXPECT_EQ(DescribeDifference(ReadWholeFile(dir / "long.uif"), ReadWholeFile(dir / "cut.uif")), "");
}

// Records the progress calls together with the phase the writer was in at that moment. The options
// pointer must be set before the first call, because Call reads Phase through it.
struct Progress {
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    std::vector<int> phases;
    UIFWriteOptions* options = nullptr;
    // Index, counted from 0, of the call that answers "cancel". The default is never reached, so a
    // plain Progress only records.
    size_t cancelAt = SIZE_MAX;
    static uint8_t Call(void* context, uint64_t total, uint64_t done)
    {
        auto* self = static_cast<Progress*>(context);
        self->calls.emplace_back(total, done);
        self->phases.push_back(self->options->Phase);
        // The call has already been appended, so size() - 1 is its own index. Returning 0 asks for
        // the cancel, 1 goes on.
        return self->calls.size() - 1 == self->cancelAt ? 0 : 1;
    }
};

TEST(UifWriter, ProgressAndCancel)
{
    TempDir dir;
    // Three full blocks, 786432 bytes.
    auto image = MixedData(2048 * 128 * 3, 3);
    Progress progress;
    auto options = DefaultOptions();
    options.Progress = &Progress::Call;
    options.ProgressContext = &progress;
    progress.options = &options;
    ASSERT_TRUE(WriteUif(dir.path(), "p", image, options, nullptr));
    ASSERT_GE(progress.calls.size(), 3u);
    EXPECT_EQ(progress.calls.front(), std::make_pair(uint64_t(image.size()), uint64_t(0)));
    EXPECT_EQ(progress.phases.front(), 0);
    // The last block's report comes however fast the machine is.
    bool sawEnd = false;
    // Looks for a compression report that reaches the full size at any position, since the number
    // of reports in between is not fixed and checksum reports follow.
    for (size_t i = 0; i < progress.calls.size(); ++i)
        sawEnd |= progress.phases[i] == 0 && progress.calls[i].second == image.size();
    EXPECT_TRUE(sawEnd);
    EXPECT_EQ(progress.phases.back(), 1);

    // Cancels once at the opening report and once at the report after it. Both come before the
    // checksum phase, so the error is the cancel code and not the checksum one.
    for (size_t cancelAt : {size_t(0), size_t(1)}) {
        Progress cancel;
        cancel.cancelAt = cancelAt;
        auto o = DefaultOptions();
        o.Progress = &Progress::Call;
        o.ProgressContext = &cancel;
        cancel.options = &o;
        EXPECT_FALSE(WriteUif(dir.path(), "c", image, o, nullptr));
        EXPECT_EQ(o.Error, kUIFErrorCancelled);
    }
}

std::string Md5sumOf(const std::string& command)
{
    auto result = RunCommand(command + " | md5sum");
    EXPECT_EQ(result.exit_code, 0);
    return result.output.substr(0, 32);
}

// Lower-case digits, as md5sum prints them, so that the two strings compare directly.
std::string Hex(const uint8_t digest[16])
{
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// The checksum routine over a range of a file: the digest md5sum gives for
// the same bytes, progress from (length, 0) to (length, length), the file
// position kept; a range past the end or a cancel gives false.
TEST(UifWriter, ComputeFileMD5OverARange)
{
    TempDir dir;
    // 3146505 bytes, large enough for the routine to report more than twice; the cancel at index 2
    // below depends on that.
    auto bytes = MixedData(3 * (1 << 20) + 777, 21);
    WriteWholeFile(dir / "f", bytes.data(), bytes.size());
    std::unique_ptr<OrvelRAWFile> file(RawFileOpen((dir / "f").c_str(), "rb"));
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(file->Seek(12345, 0), 0);
    // Leaves out 1000 bytes in front and 5 at the end, so a digest that ignores either bound comes
    // out different. The range is 3145500 bytes long.
    const uint64_t start = 1000, length = bytes.size() - 1000 - 5;
    Progress progress;
    UIFWriteOptions options = DefaultOptions();
    // Nothing is written here, but Progress::Call reads the phase through this pointer and needs
    // real options.
    progress.options = &options;
    uint8_t digest[16];
    ASSERT_TRUE(ComputeFileMD5(file.get(), start, length, digest, &Progress::Call, &progress));
    // tail counts bytes from 1, so +1001 begins at offset 1000; head then cuts the range to its
    // length.
    EXPECT_EQ(Hex(digest), Md5sumOf("tail -c +1001 " + ShellQuote((dir / "f").string()) + " | head -c " +
                                    std::to_string(length)));
    // The position set before the call is neither 0 nor a bound of the range, so finding it again
    // shows that it was restored.
    EXPECT_EQ(file->Tell(), 12345);
    ASSERT_GE(progress.calls.size(), 2u);
    EXPECT_EQ(progress.calls.front(), std::make_pair(length, uint64_t(0)));
    EXPECT_EQ(progress.calls.back(), std::make_pair(length, length));

    // Starting at 1000 with the length of the whole file, the range runs 1000 bytes past the end.
    // The position has to survive this failure too.
    EXPECT_FALSE(ComputeFileMD5(file.get(), start, bytes.size(), digest, nullptr, nullptr));
    EXPECT_EQ(file->Tell(), 12345);
    for (size_t cancelAt : {size_t(0), size_t(2)}) {
        Progress cancel;
        cancel.options = &options;
        cancel.cancelAt = cancelAt;
        EXPECT_FALSE(ComputeFileMD5(file.get(), 0, bytes.size(), digest, &Progress::Call, &cancel));
    }
}

// A target that does not start at offset 0 cannot be hashed on the way out:
// the file is read back, the digest covers it from its first byte, and a
// cancel during that pass is the checksum error.
TEST(UifWriter, TargetBehindAPrefixIsHashedByReadingBack)
{
    TempDir dir;
    auto image = MixedData(2048 * 200, 22);
    WriteWholeFile(dir / "src.img", image.data(), image.size());
    // Writes 1000 bytes to the target before handing it to the writer, which therefore starts at
    // position 1000. The options are passed by reference so that the caller can read Error
    // afterwards.
    auto write = [&](UIFWriteOptions& options) {
        OrvelFile source, target;
        EXPECT_TRUE(source.Open((dir / "src.img").c_str(), "rb"));
        EXPECT_TRUE(target.Create((dir / "t.uif").c_str()));
        const std::string prefix(1000, 'p');
        EXPECT_EQ(target.Write(prefix.data(), prefix.size()), prefix.size());
        const bool ok = WriteUIFImage(&source, &target, &options);
        target.Close();
        return ok;
    };
    auto options = DefaultOptions();
    ASSERT_TRUE(write(options));
    DecodedUif d = DecodeUif(dir / "t.uif");
    // The expected digest takes the file from byte 0, so the prefix is part of the hashed bytes
    // and only the trailer is left out.
    EXPECT_EQ(Hex(d.Trailer.Digest), Md5sumOf("head -c " + std::to_string(d.File.size() - 64) + " " +
                                              ShellQuote((dir / "t.uif").string())));
    EXPECT_TRUE(VerifyUIFImage((dir / "t.uif").c_str(), nullptr, nullptr));
    OrvelUIFFile reader;
    ASSERT_TRUE(reader.Open((dir / "t.uif").c_str(), "rb"));
    // The reader finds its data behind the prefix, so the offsets stored in the file must lead to
    // the right place in the whole file.
    EXPECT_EQ(DescribeDifference(ReadAll(reader), image), "");
    reader.Close();

    // Lets compression finish and cancels at the first report of phase 1. A cancel by call index
    // could not aim at that pass, because the number of earlier reports is not fixed.
    struct CancelChecksum {
        UIFWriteOptions* options;
        static uint8_t Call(void* context, uint64_t, uint64_t)
        {
            return static_cast<CancelChecksum*>(context)->options->Phase == 1 ? 0 : 1;
        }
    };
    auto cancelled = DefaultOptions();
    CancelChecksum cancel{&cancelled};
    cancelled.Progress = &CancelChecksum::Call;
    cancelled.ProgressContext = &cancel;
    EXPECT_FALSE(write(cancelled));
    // The same refusal during compression gives kUIFErrorCancelled, as ProgressAndCancel shows.
    EXPECT_EQ(cancelled.Error, kUIFErrorChecksum);
}

// An image source that lives in memory and answers the writer's events. The object must outlive
// the write, since the options hold only its address as an integer. An empty descriptor means that
// there is none to give.
struct CallbackSource {
    std::vector<uint8_t> image;
    std::vector<uint8_t> descriptor;
    std::vector<uint8_t> files;
    uint32_t kind = kStoredCueSheet;
    bool shortRead = false;
    std::vector<int> events;
    static uint8_t Call(uintptr_t user, int event, void* record, uint32_t size)
    {
        auto* self = reinterpret_cast<CallbackSource*>(user);
        self->events.push_back(event);
        switch (event) {
        case kUIFSourceSize:
            *static_cast<uint64_t*>(record) = self->image.size();
            return 1;
        case kUIFSourceRead: {
            auto* r = static_cast<UIFSourceReadRecord*>(record);
            std::memcpy(r->Buffer, self->image.data() + r->Position, r->Length);
            // Reports success but one byte less than was asked for. The writer has to notice this
            // from Length, since the return value does not tell.
            if (self->shortRead)
                r->Length -= 1;
            return 1;
        }
        case kUIFSourceDescriptor:
            // With no descriptor, or a buffer too small for it, the answer is 0 and nothing is
            // copied.
            if (self->descriptor.empty() || size < self->descriptor.size())
                return 0;
            std::memcpy(record, self->descriptor.data(), self->descriptor.size());
            return 1;
        case kUIFSourceFiles: {
            auto* r = static_cast<UIFSourceFileRecord*>(record);
            // The writer hands the record over with Kind set to UINT32_MAX, and the source
            // replaces it with the real kind.
            EXPECT_EQ(r->Kind, UINT32_MAX);
            std::memcpy(r->Buffer, self->files.data(), self->files.size());
            r->Size = uint32_t(self->files.size());
            r->Kind = self->kind;
            return 1;
        }
        }
        return 0;
    }
};

// A small stored descriptor: header, data path, no source path, two entries.
std::vector<uint8_t> SmallDescriptor()
{
    const std::string dataPath = "disc.bin";
    // The zero fill supplies the two bytes after the path: its terminator and an empty source
    // path.
    std::vector<uint8_t> d(64 + dataPath.size() + 2 + 2 * kMcdTrackEntrySize, 0);
    PutLe32(d.data(), uint32_t(d.size()));
    PutLe32(d.data() + 4, 64);
    PutLe32(d.data() + 8, 2);
    // The entries begin at 64 + 8 + 2 = 74, right after the two terminators. The pointer e below
    // must use the same sum.
    PutLe32(d.data() + 12, uint32_t(64 + dataPath.size() + 2));
    std::memcpy(d.data() + 64, dataPath.c_str(), dataPath.size());
    uint8_t* e = d.data() + 64 + dataPath.size() + 2;
    e[0] = 1, e[3] = 1;
    e[kMcdTrackEntrySize] = 1, e[kMcdTrackEntrySize + 3] = 0xA2;
    return d;
}

// Without a source object the image, the descriptor and the describing file
// come through the callback; a descriptor makes the image type 9.
TEST(UifWriter, SourceCallbackWithDescriptorAndFiles)
{
    TempDir dir;
    CallbackSource source;
    source.image = MixedData(2352 * 40, 6);
    source.descriptor = SmallDescriptor();
    source.files = {'F', 'I', 'L', 'E', ' ', '"', 'x', '"'};
    for (bool encrypt : {false, true}) {
        auto options = DefaultOptions();
        options.SourceCallback = &CallbackSource::Call;
        options.SourceUser = reinterpret_cast<uintptr_t>(&source);
        if (encrypt) {
            options.Flags = kUIFWriteEncrypt;
            std::strcpy(options.Password, "pw");
        }
        const auto path = dir / "cb.uif";
        OrvelFile target;
        ASSERT_TRUE(target.Create(path.c_str()));
        ASSERT_TRUE(WriteUIFImage(nullptr, &target, &options)) << options.Error;
        target.Close();
        DecodedUif d = DecodeUif(path);
        EXPECT_EQ(d.Trailer.ImageType, kImageTypeMultiTrack);
        // Encryption adds the password check in front, so the descriptor moves from index 1 to 2
        // and the stored files from 2 to 3.
        ASSERT_EQ(d.Chunks.size(), encrypt ? 4u : 3u);
        EXPECT_EQ(d.Chunks[encrypt ? 2 : 1].Tag, kTagDescriptor);
        EXPECT_EQ(d.Chunks[encrypt ? 3 : 2].Tag, kTagStoredFiles);

        OrvelUIFFile reader;
        // The password is set in both passes; the unencrypted image opens with it just the same.
        reader.SetPassword("pw");
        ASSERT_TRUE(reader.Open(path.c_str(), "rb"));
        EXPECT_EQ(DescribeDifference(ReadAll(reader), source.image), "");
        _bufferPtr<char> block;
        // The block is compared with the source's own bytes in both passes, so ReadBlock has to
        // undo the encryption of a chunk.
        ASSERT_TRUE(reader.ReadBlock(kTagDescriptor, block));
        ASSERT_EQ(size_t(block.GetSize()), source.descriptor.size());
        EXPECT_EQ(std::memcmp(block.GetData(), source.descriptor.data(), source.descriptor.size()), 0);
        ASSERT_TRUE(reader.ReadBlock(kTagStoredFiles, block));
        // The chunk puts a 4-byte kind in front of the data: 8 bytes of file make a block of 12.
        ASSERT_EQ(size_t(block.GetSize()), source.files.size() + 4);
        EXPECT_EQ(Le32(reinterpret_cast<uint8_t*>(block.GetData())), kStoredCueSheet);
        EXPECT_EQ(std::memcmp(block.GetData() + 4, source.files.data(), source.files.size()), 0);
    }
}

struct ErrorCase {
    const char* name;
    int32_t expected;
};

TEST(UifWriter, ErrorCodes)
{
    TempDir dir;
    const auto path = dir / "e.uif";
    // Runs the writer on a fresh target and leaves the error code in the caller's options. The
    // mode can be changed so that one case can open the target for reading only.
    auto run = [&](UIFWriteOptions& options, OrvelFile* source, const char* mode = "wb") {
        OrvelFile target;
        EXPECT_TRUE(target.Open(path.c_str(), mode));
        bool ok = WriteUIFImage(source, &target, &options);
        target.Close();
        return ok;
    };
    {
        auto options = DefaultOptions();
        // No source object, no callback and no path: the writer has nowhere to take an image from.
        EXPECT_FALSE(run(options, nullptr));
        EXPECT_EQ(options.Error, kUIFErrorNoSource);
    }
    {
        CallbackSource source;
        source.image = MixedData(4096, 1);
        source.shortRead = true;
        auto options = DefaultOptions();
        options.SourceCallback = &CallbackSource::Call;
        options.SourceUser = reinterpret_cast<uintptr_t>(&source);
        EXPECT_FALSE(run(options, nullptr));
        EXPECT_EQ(options.Error, kUIFErrorSource);
    }
    // Pairs of sector size and sectors per block: a zero on either side, then a block of 2048 x
    // 1048576 = 2147483648 bytes, one more than a signed 32-bit integer holds. The source itself
    // is good, so only the options can cause the failure.
    for (auto bad : {std::make_pair(0u, 128), std::make_pair(2048u, 0), std::make_pair(2048u, 1 << 20)}) {
        CallbackSource source;
        source.image = MixedData(4096, 1);
        auto options = DefaultOptions();
        options.SourceCallback = &CallbackSource::Call;
        options.SourceUser = reinterpret_cast<uintptr_t>(&source);
        options.SectorSize = bad.first;
        options.SectorsPerBlock = bad.second;
        EXPECT_FALSE(run(options, nullptr));
        EXPECT_EQ(options.Error, kUIFErrorBadOptions);
    }
    {
        // A target that refuses writes: never reported as success.
        WriteWholeFile(path, "");
        CallbackSource source;
        source.image = MixedData(4096, 1);
        auto options = DefaultOptions();
        options.SourceCallback = &CallbackSource::Call;
        options.SourceUser = reinterpret_cast<uintptr_t>(&source);
        EXPECT_FALSE(run(options, nullptr, "rb"));
        EXPECT_EQ(options.Error, kUIFErrorWrite);
    }
    {
        auto options = DefaultOptions();
        // Nothing exists at this path, so no descriptor can be made. The case after this one names
        // a file that does exist and gets a different code.
        options.SourcePath = (dir / "missing.cue").string();
        EXPECT_FALSE(run(options, nullptr));
        EXPECT_EQ(options.Error, kUIFErrorNoDescriptor);
    }
    {
        // A plain image named by path has no descriptor to keep.
        auto iso = MakeIsoStream(20);
        WriteWholeFile(dir / "plain.iso", iso.data(), iso.size());
        auto options = DefaultOptions();
        options.SourcePath = (dir / "plain.iso").string();
        EXPECT_FALSE(run(options, nullptr));
        EXPECT_EQ(options.Error, kUIFErrorNotMultiTrack);
    }
}

// A protected image saved again with the key of its opened reader opens with
// the same password.
TEST(UifWriter, SaveAgainWithKeySchedule)
{
    TempDir dir;
    auto image = MixedData(2048 * 20, 8);
    auto options = DefaultOptions();
    options.Flags = kUIFWriteEncrypt;
    std::strcpy(options.Password, "again");
    std::filesystem::path first;
    ASSERT_TRUE(WriteUif(dir.path(), "first", image, options, &first));

    OrvelUIFFile reader;
    reader.SetPassword("again");
    ASSERT_TRUE(reader.Open(first.c_str(), "rb"));
    auto again = DefaultOptions();
    // Password stays empty here; the key comes only from the schedule taken from the open reader.
    again.Flags = kUIFWriteEncrypt;
    ASSERT_TRUE(reader.GetKeySchedule(&again.KeySchedule));
    again.UseKeySchedule = 1;
    OrvelFile target;
    const auto second = dir / "second.uif";
    ASSERT_TRUE(target.Create(second.c_str()));
    // The reader serves as the source and delivers the image already decrypted, so the writer
    // encrypts plain data once and not a second time over.
    ASSERT_TRUE(WriteUIFImage(&reader, &target, &again));
    target.Close();

    OrvelUIFFile check;
    // Opening with the original password shows that the password check was written under the same
    // key as the data.
    check.SetPassword("again");
    ASSERT_TRUE(check.Open(second.c_str(), "rb"));
    EXPECT_EQ(DescribeDifference(ReadAll(check), image), "");
}

}  // namespace

namespace {

// A cue sheet with its BIN compressed from the sheet's path: image type 9,
// the stored descriptor, and the sheet itself as a kind-1 "blss" chunk; the
// stream is the BIN file.  A sheet beyond 5 MiB is not kept.
TEST(UifWriterSourcePath, CueSheetWithBin)
{
    TempDir dir;
    auto bin = MixedData(2352 * 40, 21);
    WriteWholeFile(dir / "disc.bin", bin.data(), bin.size());
    for (bool huge : {false, true}) {
        std::string sheet = "FILE \"disc.bin\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n";
        // Each added line is 1005 bytes long and a REM comment, so the sheet grows past the limit
        // of 5242880 bytes while describing the same track.
        if (huge)
            while (sheet.size() <= 5242880)
                sheet += "REM " + std::string(1000, 'r') + "\n";
        WriteWholeFile(dir / "disc.cue", sheet);
        auto options = DefaultOptions();
        options.SourcePath = (dir / "disc.cue").string();
        OrvelFile target;
        const auto path = dir / "disc.uif";
        ASSERT_TRUE(target.Create(path.c_str()));
        ASSERT_TRUE(WriteUIFImage(nullptr, &target, &options)) << options.Error;
        target.Close();
        DecodedUif d = DecodeUif(path);
        EXPECT_EQ(d.Trailer.ImageType, kImageTypeMultiTrack);
        // No password, so the chain is run table, descriptor and stored sheet. The huge sheet
        // loses only the last of these and the write still succeeds.
        ASSERT_EQ(d.Chunks.size(), huge ? 2u : 3u);
        EXPECT_EQ(d.Chunks[1].Tag, kTagDescriptor);

        OrvelUIFFile reader;
        ASSERT_TRUE(reader.Open(path.c_str(), "rb"));
        EXPECT_EQ(DescribeDifference(ReadAll(reader), bin), "");
        _bufferPtr<char> block;
        ASSERT_TRUE(reader.ReadBlock(kTagDescriptor, block));
        std::vector<uint8_t> stored(block.GetData(), block.GetData() + block.GetSize());
        // The sheet names only "disc.bin"; the descriptor holds the path joined with the directory
        // of the sheet.
        EXPECT_EQ(StoredDescriptorDataPath(stored), (dir / "disc.bin").string());
        // Asking for a chunk that the file does not have returns false, and that is how the
        // dropped sheet shows.
        EXPECT_EQ(reader.ReadBlock(kTagStoredFiles, block), !huge);
        if (!huge) {
            EXPECT_EQ(Le32(reinterpret_cast<uint8_t*>(block.GetData())), kStoredCueSheet);
            // The text follows the 4-byte kind and must equal the sheet byte for byte, line ends
            // included.
            EXPECT_EQ(std::string(block.GetData() + 4, size_t(block.GetSize() - 4)), sheet);
        }
    }
    // A plain image named by path has no descriptor.
    auto options = DefaultOptions();
    options.SourcePath = (dir / "disc.bin").string();
    OrvelFile target;
    ASSERT_TRUE(target.Create((dir / "x.uif").c_str()));
    EXPECT_FALSE(WriteUIFImage(nullptr, &target, &options));
    // Either code is accepted for this BIN of made-up data, while the ISO in ErrorCodes has to
    // give kUIFErrorNotMultiTrack.
    EXPECT_TRUE(options.Error == kUIFErrorNotMultiTrack || options.Error == kUIFErrorNoDescriptor);
}

}  // namespace
