/*
 * Pins down how a reference-counted buffer shares, replaces and grows its storage. Copies point at
 * the same block, so a write through one shows in the others until an operation gives one of them
 * a block of its own. The tests follow this through the data pointer, the size and the reference
 * count.
 */
#include "core/buffer_ptr.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(BufferPtr, CountZeroOrBelowHasNoStorage)
{
    for (int count : {0, -1, -1000}) {
        _bufferPtr<unsigned char> buffer(count);
        EXPECT_EQ(buffer.GetData(), nullptr);
        EXPECT_EQ(buffer.GetSize(), 0);
        EXPECT_EQ(buffer.GetRefCount(), 1);
    }
    _bufferPtr<char> text;
    EXPECT_EQ(text.GetSize(), 1024);
    _bufferPtr<unsigned int> words(3);
    EXPECT_EQ(words.GetSize(), 3);
    EXPECT_EQ(*words.GetItem(2), 0u);  // storage starts zeroed
}

TEST(BufferPtr, CopiesShareAndLastReleaseFrees)
{
    _bufferPtr<char> a(8);
    {
        _bufferPtr<char> b(a);
        EXPECT_EQ(a.GetRefCount(), 2);
        std::strcpy(b.GetData(), "shared");
        EXPECT_STREQ(a.GetData(), "shared");
        _bufferPtr<char> c(4);
        c = b;  // c drops its own storage and joins a and b
        EXPECT_EQ(a.GetRefCount(), 3);
        _bufferPtr<char>& same = c;
        c = same;  // self-assignment must not free
        EXPECT_STREQ(c.GetData(), "shared");
    }
    // The inner copies have left scope, so a is the last holder and its text must survive their
    // release.
    EXPECT_EQ(a.GetRefCount(), 1);
    EXPECT_STREQ(a.GetData(), "shared");
}

TEST(BufferPtr, SetStringInPlaceOrParting)
{
    _bufferPtr<char> a(4);
    _bufferPtr<char> b(a);
    a.SetString("abc");  // length + 1 equals the size: written in place
    EXPECT_STREQ(b.GetData(), "abc");
    EXPECT_EQ(a.GetData(), b.GetData());
    a.SetString("longer text");  // different size: a parts from b
    EXPECT_STREQ(a.GetData(), "longer text");
    // Eleven characters and the terminator make 12.
    EXPECT_EQ(a.GetSize(), 12);
    EXPECT_STREQ(b.GetData(), "abc");
    EXPECT_EQ(b.GetRefCount(), 1);
}

TEST(BufferPtr, GrowSizes)
{
    // The size changes only when the minimum exceeds it. From 10 with a minimum of 20, a step of
    // 2048 gives 10 + 2048 = 2058, while a step of 5 reaches only 15, so the minimum of 20
    // decides.
    struct Case {
        int size, minimum, step, expected;
    } cases[] = {{10, 5, 2048, 10}, {10, 10, 2048, 10}, {10, 20, 2048, 2058}, {10, 20, 5, 20}, {0, 7, 0, 7}};
    for (const Case& c : cases) {
        _bufferPtr<char> buffer(c.size);
        // A buffer of size 0 has no storage to copy into.
        if (c.size)
            std::strcpy(buffer.GetData(), "keep");
        buffer.Grow(c.minimum, c.step);
        EXPECT_EQ(buffer.GetSize(), c.expected) << c.size << " " << c.minimum << " " << c.step;
        if (c.size) {
            EXPECT_STREQ(buffer.GetData(), "keep");
        }
    }
}

TEST(BufferPtr, AppendBuildsLongText)
{
    _bufferPtr<char> text(1);
    // The empty text needs one character for its terminator, which is exactly the size, so the
    // appends start from a full buffer.
    text.SetString("");
    std::string expected;
    for (int i = 0; i < 500; ++i) {
        text.AppendString("line of text\n", 2048);
        expected += "line of text\n";
    }
    EXPECT_EQ(expected, text.GetData());
    EXPECT_GE(text.GetSize(), static_cast<int>(expected.size()) + 1);
    // Appending may regrow; a copy then keeps the old text, else it sees the new.
    _bufferPtr<char> copy(text);
    text.AppendString("x", 16);
    EXPECT_EQ(expected + "x", text.GetData());
    std::string seen = copy.GetData();
    EXPECT_TRUE(seen == expected || seen == expected + "x");
}

TEST(BufferPtr, MovedFromIsEmptyAndReusable)
{
    _bufferPtr<char> a(16);
    _bufferPtr<char> b(std::move(a));
    EXPECT_EQ(b.GetSize(), 16);
    EXPECT_EQ(a.GetSize(), 0);
    a.SetString("again");
    EXPECT_STREQ(a.GetData(), "again");
}
