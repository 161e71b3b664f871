// Every write of the UDF, Xbox and Apple-volume builders into the block
// store is checked: a sink that refuses its n-th put, for every n a whole
// run makes, ends the write with a failure each time.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "generation/cd_mem_mgr.h"
#include "generation/cd_output_control.h"
#include "generation/hfs_save_section.h"
#include "generation/iso_image_writer.h"
#include "core/status_codes.h"
#include "generation/store_sink.h"
#include "generation/udf_save.h"
#include "generation/udf_volume.h"
#include "generation/xbox_volume.h"
#include "imagetree/iso_control.h"
#include "imagetree/iso_node_tree.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using orvel::test::TempDir;
using orvel::test::WriteWholeFile;

namespace {

// The store's sink, but the put numbered failAt (from 1) fails.
class RefusingSink : public StoreImageSink {
public:
    RefusingSink(OrvelCDMemMgr& store, OrvelISOControl* source, int failAt)
        : StoreImageSink(store, source), failAt_(failAt)
    {
    }
    int PutBytes(uint64_t offset, const void* data, size_t length) override
    {
        return Refuse() ? kImageCannotWrite : StoreImageSink::PutBytes(offset, data, length);
    }
    int PatchBytes(uint64_t offset, const void* data, size_t length) override
    {
        return Refuse() ? kImageCannotWrite : StoreImageSink::PatchBytes(offset, data, length);
    }
    int PutDiskFile(uint32_t sector, const char* path, OrvelRAWFile& file, uint64_t length,
                    const SinkProgress& progress) override
    {
        return Refuse() ? kImageCannotWrite : StoreImageSink::PutDiskFile(sector, path, file, length, progress);
    }
    int PutData(uint32_t sector, uint64_t length, const SinkDataReader& reader, const SinkProgress& progress) override
    {
        return Refuse() ? kImageCannotWrite : StoreImageSink::PutData(sector, length, reader, progress);
    }
    bool Refused() const { return puts_ >= failAt_; }

private:
    bool Refuse() { return ++puts_ == failAt_; }
    int failAt_;
    int puts_ = 0;
};

using Writer = std::function<int(OrvelISOControl&, OrvelCDOuputControl&, RefusingSink&)>;

// Runs the writer with the n-th put refused for n = 1, 2, ... until a run
// makes fewer puts than n, which must then succeed.
void RefuseEveryPut(const Writer& write)
{
    TempDir dir;
    fs::create_directories(dir / "src" / "sub" / "empty");
    WriteWholeFile(dir / "src" / "a.txt", std::string(3000, 'a'));
    WriteWholeFile(dir / "src" / "sub" / "b.bin", std::string(5000, 'b'));
    WriteWholeFile(dir / "src" / "sub" / "zero", "");
    for (int failAt = 1;; ++failAt) {
        ASSERT_LT(failAt, 10000);
        OrvelISOControl doc;
        ASSERT_EQ(0, doc.NewImage());
        ASSERT_EQ(0, doc.RootFolder->AddDiskItem((dir / "src").c_str(), nullptr));
        OrvelCDMemMgr store(2048, dir.path().c_str(), 0, OrvelCDMemMgr::kDefaultBlockCount);
        RefusingSink sink(store, &doc, failAt);
        OrvelCDOuputControl output(&doc, nullptr, nullptr);
        output.Store = &store;
        output.SectorMap = &store.Allocator();
        output.Sink = &sink;
        output.WriteAllData = 1;
        const int status = write(doc, output, sink);
        if (!sink.Refused()) {
            EXPECT_EQ(0, status) << "a whole run of " << failAt - 1 << " puts";
            EXPECT_GT(failAt, 5) << "the run made hardly any puts";
            return;
        }
        EXPECT_NE(0, status) << "put " << failAt << " failed unnoticed";
    }
}

}  // namespace

TEST(StoreWriteFaults, EveryUDFPutIsChecked)
{
    RefuseEveryPut([](OrvelISOControl& doc, OrvelCDOuputControl& output, RefusingSink& sink) {
        _ISO_MEM_EXTENT* fixed = nullptr;
        EXPECT_EQ(0, sink.ReserveAt(0, 24, false, &fixed));
        const UDFAnchorSectors anchors =
            TakeUDFAnchorSectors([&](uint32_t at) { return sink.ReserveAt(at, 1, true, &fixed); });
        EXPECT_TRUE(anchors.Have256 && anchors.Have512);
        doc.ISO9660Enabled = 0;
        return WriteUDFSection(&doc, &output, anchors);
    });
}

TEST(StoreWriteFaults, EveryXboxPutIsChecked)
{
    RefuseEveryPut([](OrvelISOControl& doc, OrvelCDOuputControl& output, RefusingSink& sink) {
        _ISO_MEM_EXTENT* fixed = nullptr;
        EXPECT_EQ(0, sink.ReserveAt(0, 264, true, &fixed));
        doc.XboxEnabled = 1;
        return WriteXboxImage(&doc, &output, false);
    });
}

// The Apple volumes: file data, tree files, bitmap, headers and the
// partition map.
TEST(StoreWriteFaults, EveryAppleVolumePutIsChecked)
{
    for (const bool plus : {true, false}) {
        SCOPED_TRACE(plus ? "HFS+" : "HFS");
        RefuseEveryPut([plus](OrvelISOControl& doc, OrvelCDOuputControl& output, RefusingSink& sink) {
            _ISO_MEM_EXTENT* fixed = nullptr;
            EXPECT_EQ(0, sink.ReserveAt(0, 16, false, &fixed));
            doc.ISO9660Enabled = 0;
            doc.HFSPlusEnabled = plus ? 1 : 0;
            doc.HFSEnabled = plus ? 0 : 1;
            HFSVolumeParameters volume;
            EXPECT_EQ(0, ChooseHFSSectionParameters(&doc, &output, volume));
            return WriteHFSSection(&doc, &output, volume, false);
        });
    }
}

// The whole sequence of a generation, with every file system it can write
// beside ISO 9660 but HFS, and then as a PSP image.
TEST(StoreWriteFaults, EveryPutOfAWholeImageIsChecked)
{
    TempDir boot;
    WriteWholeFile(boot / "loader.bin", std::string(8192, '\x90'));
    for (bool psp : {false, true}) {
        RefuseEveryPut([&](OrvelISOControl& doc, OrvelCDOuputControl& output, RefusingSink&) {
            doc.JolietEnabled = doc.JolietInUse = 1;
            doc.RockRidgeEnabled = 1;
            doc.UDFEnabled = psp ? 0 : 1;
            doc.PspEnabled = psp;
            EXPECT_EQ(0, doc.SetBootImage((boot / "loader.bin").c_str(), 0, 0, 4));
            ApplyFileSystemExclusions(&doc);
            return WriteNewImage(&doc, &output);
        });
    }
}
