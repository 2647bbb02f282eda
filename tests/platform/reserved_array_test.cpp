#include "platform/reserved_array.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Growing keeps every item where it was; items dropped and grown again
// read as zero; growth past the maximum is refused and changes nothing.
TEST(ReservedArray, GrowsInPlaceUpToItsMaximum) {
    constexpr std::size_t kMax = std::size_t{3} << 20;
    platform::ReservedArray<std::uint32_t> items(kMax);
    ASSERT_TRUE(items.PushBack(7));
    const std::uint32_t* first = &items[0];
    // Past several huge-page steps.
    ASSERT_TRUE(items.Resize(kMax - 1));
    EXPECT_EQ(&items[0], first);
    EXPECT_EQ(items[0], 7u);
    EXPECT_EQ(items[kMax - 2], 0u);
    items[kMax - 2] = 9;
    items[1] = 5;
    ASSERT_TRUE(items.PushBack(3));
    EXPECT_FALSE(items.PushBack(4));
    EXPECT_FALSE(items.Resize(kMax + 1));
    EXPECT_EQ(items.Size(), kMax);
    EXPECT_EQ(items.Back(), 3u);

    items.PopBack();
    ASSERT_TRUE(items.Resize(1));
    ASSERT_TRUE(items.Resize(kMax));
    EXPECT_EQ(items[0], 7u);
    EXPECT_EQ(items[1], 0u);
    EXPECT_EQ(items[kMax - 2], 0u);
    EXPECT_EQ(items[kMax - 1], 0u);
}

}  // namespace
