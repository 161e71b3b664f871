// The raw-file view of a UIF stream.
#include "imagefiles/uif_io.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/test_support.h"
#include "uif_test_support.h"

using namespace orvel::test;

namespace {

TEST(UifIO, ServesTheStreamAsARawFile)
{
    TempDir dir;
    auto image = MixedData(2352 * 30, 31);
    UIFWriteOptions options;
    InitUIFWriteOptions(&options);
    std::filesystem::path path;
    ASSERT_TRUE(WriteUif(dir.path(), "io", image, options, &path));

    OrvelUIFIO view;
    EXPECT_FALSE(view.IsOpen());
    std::vector<uint8_t> buffer(2352 * 2);
    EXPECT_EQ(view.Read(buffer.data(), 1, 10), 0u);
    EXPECT_EQ(view.Tell(), 0);
    ASSERT_TRUE(view.Open(path.c_str(), "rb"));
    ASSERT_EQ(view.Seek(2352 * 5, 0), 0);
    ASSERT_EQ(view.Read(buffer.data(), 2352, 2), buffer.size());
    EXPECT_EQ(std::memcmp(buffer.data(), image.data() + 2352 * 5, buffer.size()), 0);
    EXPECT_EQ(view.Tell(), 2352 * 7);
    EXPECT_EQ(view.Write(buffer.data(), 1, 10), 0u);
    EXPECT_EQ(view.Printf("x"), 0);
    view.Close();
    EXPECT_FALSE(view.IsOpen());
    view.Close();  // a second close releases nothing twice

    // Attach takes an open file over; the view deletes it.
    auto* file = new OrvelUIFFile;
    ASSERT_TRUE(file->Open(path.c_str(), "rb"));
    EXPECT_FALSE(view.Attach(nullptr));
    ASSERT_TRUE(view.Attach(file));
    EXPECT_EQ(view.Read(buffer.data(), 1, 100), 100u);
}

// The view gives its file no callback, so a protected image does not open.
TEST(UifIO, EncryptedImageDoesNotOpen)
{
    TempDir dir;
    auto image = MixedData(2048 * 4, 32);
    UIFWriteOptions options;
    InitUIFWriteOptions(&options);
    options.Flags = kUIFWriteEncrypt;
    std::strcpy(options.Password, "pw");
    std::filesystem::path path;
    ASSERT_TRUE(WriteUif(dir.path(), "enc", image, options, &path));
    OrvelUIFIO view;
    EXPECT_FALSE(view.Open(path.c_str(), "rb"));
    EXPECT_FALSE(view.IsOpen());
}

}  // namespace
