// Tests of the memory I/O slave and the I/O resource.
#include "engine/kernel/io_slave.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IOSlaveTest, MemoryReadsWritesAndSeeksInsideItsBlock) {
    char block[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    Nimb::IOSlaveMemory mem(block, sizeof block);
    char out[16] = {};
    EXPECT_EQ(mem.ReadData(out, 3), 3u);
    EXPECT_EQ(mem.Tell(), 3);
    // From the end, -2 puts the position at 6, so only 2 of the 3 bytes fit.
    EXPECT_TRUE(mem.Seek(-2, Nimb::IOSlave::kFromEnd));
    EXPECT_EQ(mem.WriteData("XYZ", 3), 2u);  // stops at the block's end
    EXPECT_EQ(std::string(block, 8), "abcdefXY");
    EXPECT_EQ(mem.ReadData(out, 1), 0u);

    struct Case {
        int64_t offset;
        int origin;
        bool ok;
        int64_t position;
    };
    // The cases run in order from position 8, each starting where the last one left off. 9 past
    // the end and -1 are both refused and leave position 5 unchanged. The end itself (8) is
    // allowed, and INT64_MAX from the end is refused without overflow.
    const Case cases[] = {
        {2, Nimb::IOSlave::kFromStart, true, 2},    {3, Nimb::IOSlave::kFromCurrent, true, 5},
        {4, Nimb::IOSlave::kFromCurrent, false, 5}, {-6, Nimb::IOSlave::kFromCurrent, false, 5},
        {0, Nimb::IOSlave::kFromEnd, true, 8},      {INT64_MAX, Nimb::IOSlave::kFromEnd, false, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mem.Seek(c.offset, c.origin), c.ok) << c.offset << "/" << c.origin;
        EXPECT_EQ(mem.Tell(), c.position) << c.offset << "/" << c.origin;
    }

    const char fixed[] = "read only";
    // A block passed as const cannot be written.
    Nimb::IOSlaveMemory reader(static_cast<const void*>(fixed), 9);
    EXPECT_EQ(reader.WriteData("x", 1), 0u);
    EXPECT_EQ(reader.GetSize(), 9);
}

TEST(IOSlaveTest, ResourceRefusesWritesUnlessWritable) {
    char block[4] = {};
    Nimb::IOSlaveMemory mem(block, sizeof block);
    Nimb::IOSlaveResource ro(&mem, "", false);
    EXPECT_EQ(ro.WriteData("ab", 2), 0u);
    Nimb::IOSlaveResource rw(&mem, nullptr, true);
    EXPECT_EQ(rw.WriteData("ab", 2), 2u);
    // Both resources wrap the same memory slave and share its position, so ro sees the 2 bytes rw
    // wrote.
    EXPECT_EQ(ro.Tell(), 2);
    EXPECT_TRUE(ro.Seek(0, Nimb::IOSlave::kFromStart));
    char out[4] = {};
    EXPECT_EQ(ro.ReadData(out, 4), 4u);
    EXPECT_EQ(std::string(out, 2), "ab");
    // A null name reads back as an empty string.
    EXPECT_STREQ(rw.GetName(), "");
}

}  // namespace
