// Tests of Nimb::DynamicBuffer.
#include "engine/kernel/dynamic_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(DynamicBufferTest, ReadsAndWritesAtThePosition) {
    Nimb::DynamicBuffer db(0, 512);
    EXPECT_EQ(db.GetLength(), 0u);
    EXPECT_EQ(db.GetCapacity(), 512u);
    EXPECT_EQ(db.Write("hello world", 11, 1), 11u);
    EXPECT_EQ(db.GetPosition(), 11u);

    db.SetPosition(6);
    char out[16] = {};
    EXPECT_EQ(db.Read(out, 10, 1), 5u);  // only what the length holds
    EXPECT_EQ(std::string(out), "world");
    EXPECT_EQ(db.Read(out, 1, 1), 0u);

    // Overwrite in the middle keeps the length; a write past it extends it.
    db.SetPosition(0);
    EXPECT_EQ(db.Write("J", 1, 1), 1u);
    EXPECT_EQ(db.GetLength(), 11u);
    db.SetPosition(9);
    EXPECT_EQ(db.Write("DDDD", 2, 2), 4u);
    EXPECT_EQ(db.GetLength(), 13u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(db.GetData()), 13), "Jello worDDDD");
}

TEST(DynamicBufferTest, GapAfterLengthReadsAsZerosAndGrowthKeepsData) {
    Nimb::DynamicBuffer db(3, 4);
    EXPECT_EQ(db.GetLength(), 3u);
    db.SetPosition(1000);  // clamped to the capacity
    EXPECT_EQ(db.GetPosition(), 4u);
    db.SetPosition(4);
    std::string big(5000, 'b');
    EXPECT_EQ(db.Write(big.data(), 5000, 1), 5000u);
    EXPECT_EQ(db.GetLength(), 5004u);
    db.SetPosition(0);
    std::string back(5004, '?');
    EXPECT_EQ(db.Read(back.data(), 5004, 1), 5004u);
    EXPECT_EQ(back, std::string(4, '\0') + big);

    EXPECT_TRUE(db.AddLength(100000));
    EXPECT_GE(db.GetCapacity(), 105004u);
    EXPECT_EQ(db.GetLength(), 5004u);
    EXPECT_FALSE(db.AddLength(0xFFFFFFFF));  // beyond the largest buffer
    db.Clean();
    EXPECT_EQ(db.GetLength(), 0u);
    EXPECT_EQ(db.GetPosition(), 0u);
    EXPECT_EQ(db.Read(back.data(), 1, 1), 0u);
}

TEST(DynamicBufferTest, ExtendCountsBytesFilledInPlace) {
    Nimb::DynamicBuffer db(0, 4);
    EXPECT_EQ(db.Write("ab", 2, 1), 2u);
    db.SetPosition(4);  // a gap of two bytes, which reads as zeros
    uint8_t* at = db.Extend(3000);
    ASSERT_NE(at, nullptr);
    std::memset(at, 'x', 3000);
    EXPECT_EQ(db.GetPosition(), 3004u);
    EXPECT_EQ(db.GetLength(), 3004u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(db.GetData()), 6), std::string("ab\0\0xx", 6));
    // Inside the length only the position moves; beyond the largest buffer nothing changes.
    db.SetPosition(1);
    ASSERT_NE(db.Extend(1), nullptr);
    EXPECT_EQ(db.GetLength(), 3004u);
    EXPECT_EQ(db.Extend(Nimb::DynamicBuffer::kMaxCapacity), nullptr);
    EXPECT_EQ(db.GetPosition(), 2u);
    EXPECT_EQ(db.GetLength(), 3004u);
}

}  // namespace
