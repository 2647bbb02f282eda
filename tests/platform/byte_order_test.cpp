// Little-endian loads and stores, at an odd address and with every byte set.
#include "platform/byte_order.h"

#include <gtest/gtest.h>

#include <vector>

// Every load and store starts at bytes+1, which is an unaligned address. The 0xEE before it and
// the bytes with the high bit set show that no neighbour and no sign extension leaks in. For
// example, bytes 01 82 load as 0x8201.
TEST(ByteOrder, LoadsAndStoresPutTheLowByteFirst) {
    const uint8_t bytes[] = {0xEE, 0x01, 0x82, 0x03, 0xF4, 0x05, 0x06, 0x87, 0xFF};
    EXPECT_EQ(platform::LoadLE16(bytes + 1), 0x8201u);
    EXPECT_EQ(platform::LoadLE32(bytes + 1), 0xF4038201u);
    EXPECT_EQ(platform::LoadLE64(bytes + 1), 0xFF870605F4038201ull);

    uint8_t out[9] = {};
    platform::StoreLE32(out + 1, 0xF4038201u);
    EXPECT_EQ(std::vector<uint8_t>(out + 1, out + 5), std::vector<uint8_t>(bytes + 1, bytes + 5));
    platform::StoreLE64(out + 1, 0xFF870605F4038201ull);
    EXPECT_EQ(std::vector<uint8_t>(out + 1, out + 9), std::vector<uint8_t>(bytes + 1, bytes + 9));
    // out[0] staying zero shows that stores write only from the given address onward.
    EXPECT_EQ(out[0], 0);
}
