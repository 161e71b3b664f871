#include "core/array.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/buffer_ptr.h"

TEST(Array, StepZeroGrowsOneAtATime)
{
    _Array<int> array(0);
    EXPECT_EQ(array.GetStep(), 1);
    for (int i = 0; i < 3; ++i) {
        array.Add(i);
        EXPECT_EQ(array.GetCapacity(), i + 1);
    }
}

TEST(Array, InsertRemoveAndBounds)
{
    _Array<int> array(4);
    EXPECT_EQ(array.Add(10), 0);
    EXPECT_EQ(array.Add(30), 1);
    EXPECT_EQ(array.Insert(1, 20), 1);
    EXPECT_EQ(array.Insert(99, 40), 3);  // beyond the count: at the end
    ASSERT_EQ(array.GetCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(*array.GetItem(i), (i + 1) * 10);
    array.RemoveAt(-1);
    array.RemoveAt(4);
    EXPECT_EQ(array.GetCount(), 4);
    array.RemoveAt(1);
    EXPECT_EQ(array[1], 30);
    while (array.GetCount())
        array.RemoveAt(0);
    array.RemoveAt(0);  // empty: nothing happens
    EXPECT_EQ(array.GetCapacity(), 4);  // removing never shrinks the block
    array.Clear();
    EXPECT_EQ(array.GetCapacity(), 0);
    EXPECT_EQ(array.GetItem(0), nullptr);
}

TEST(Array, InsertingItsOwnItemWhileGrowing)
{
    _Array<std::string> array(1);
    array.Add(std::string(100, 'a'));
    array.Add(*array.GetItem(0));  // the source lives in the block that grows
    EXPECT_EQ(array[1], std::string(100, 'a'));
}

// Buffers and nested arrays are real objects: every insert, removal and clear
// must keep their reference counts right, or the sanitizer sees a leak or a
// double free.
TEST(Array, OwnsItemsProperly)
{
    _bufferPtr<char> shared(8);
    {
        _Array<_bufferPtr<char>> texts(2);
        for (int i = 0; i < 5; ++i)
            texts.Insert(0, shared);
        EXPECT_EQ(shared.GetRefCount(), 6);
        texts.RemoveAt(2);
        EXPECT_EQ(shared.GetRefCount(), 5);
        _Array<_bufferPtr<char>> other(7);
        other.Assign(texts);
        EXPECT_EQ(other.GetStep(), 7);
        EXPECT_EQ(shared.GetRefCount(), 9);
        texts.Clear();
        EXPECT_EQ(shared.GetRefCount(), 5);
    }
    EXPECT_EQ(shared.GetRefCount(), 1);

    _Array<_Array<std::string>> nested(1);
    _Array<std::string> inner(2);
    inner.Add("x");
    inner.Add("y");
    for (int i = 0; i < 4; ++i)
        nested.Add(inner);
    nested.RemoveAt(0);
    EXPECT_EQ(nested.GetCount(), 3);
    EXPECT_EQ(nested[2][1], "y");
}

TEST(Array, ClearingPointersLeavesObjectsAlive)
{
    auto object = std::make_unique<int>(5);
    _Array<int*> pointers;
    pointers.Add(object.get());
    pointers.Clear();
    EXPECT_EQ(*object, 5);
}
