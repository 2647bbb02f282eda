// CX streams: the file stream's modes and buffering, the memory streams,
// the socket stream's refusals and early ends, digests and the error table.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "foundation/checksums/sha512.h"
#include "foundation/cx/cx_stream_file.h"
#include "foundation/cx/cx_stream_memory.h"
#include "foundation/cx/cx_stream_tcp.h"
#include "platform/file_system.h"
#include "platform/tcp_socket.h"

namespace {

// Each test gets its own scratch directory, which is removed with all its contents afterwards.
class CXStreamTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(platform::fs::make_temp_directory("cxstream", dir_), 0); }
    void TearDown() override { (void)platform::fs::remove_tree(dir_); }  // scratch clean-up
    std::string Path(const char* name) const { return dir_ + "/" + name; }
    uint64_t FileSize(const std::string& path) const {
        platform::fs::Stat st;
        // All ones stands for a failed stat, so a missing file never matches a real size.
        return platform::fs::stat(path, st) == 0 ? st.size : ~uint64_t(0);
    }
    std::string dir_;
};

TEST_F(CXStreamTest, OpenModes) {
    struct Case {
        uint32_t mode;
        bool exists;
        bool ok;
        int32_t error;
        uint32_t recorded;
    } cases[] = {
        {0x0B, false, true, 0, 0x0B},  // created with "wb+" after "rb+" failed
        {0x0A, false, true, 0, 0x0A},
        {0x01, false, false, kCXStreamNotFound, 0},
        {0x00, true, false, kCXStreamBadSeek, 0},
        {0x02, false, false, kCXStreamNotFound, 0},
        {0x03, true, true, 0, 0x03},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case opens a fresh file, f0 to f5, in the scratch directory.
        const std::string path = Path(("f" + std::to_string(n++)).c_str());
        // Cases marked exists first get an empty file.
        if (c.exists)
            std::fclose(std::fopen(path.c_str(), "wb"));
        CXStreamFile file;
        EXPECT_EQ(file.Open(path.c_str(), c.mode), c.ok) << "mode " << c.mode;
        EXPECT_EQ(file.Error(), c.error) << "mode " << c.mode;
        if (c.ok) {
            EXPECT_EQ(file.Mode(), c.recorded) << "mode " << c.mode;
            // A second Open on a stream that is already open fails with kCXStreamAlreadyOpen.
            EXPECT_FALSE(file.Open(path.c_str(), c.mode));
            EXPECT_EQ(file.Error(), kCXStreamAlreadyOpen);
        }
    }
}

TEST_F(CXStreamTest, SmallWritesWaitInTheBufferLargeOnesGoDirect) {
    const std::string path = Path("w");
    CXStreamFile file;
    ASSERT_TRUE(file.Open(path.c_str(), 0x1B));
    std::vector<uint8_t> a(2048, 'a'), b(2049, 'b');
    EXPECT_EQ(file.Write(a.data(), a.size()), a.size());
    EXPECT_EQ(FileSize(path), 0u) << "2048 bytes stay in the 4096-byte buffer";
    EXPECT_EQ(file.GetLength(), 2048) << "the length counts buffered bytes";
    // The second write, 2049 bytes, is more than the 2048 bytes left in the buffer; the length of
    // 4097 counts both writes.
    EXPECT_EQ(file.Write(b.data(), b.size()), b.size());
    file.SetOption(0x12345678, 1);  // unknown options change nothing
    EXPECT_EQ(file.GetLength(), 4097);
    // Reading from 2046 crosses the seam between the two writes, giving two a bytes and two b
    // bytes.
    ASSERT_EQ(file.Seek(2046), 2046u);
    uint8_t back[4] = {};
    EXPECT_EQ(file.Read(back, 4), 4u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 4), "aabb");
    std::vector<uint8_t> rest(4096);
    // From 2050 only 4097 − 2050 = 2047 bytes remain, so the short read sets kCXStreamEndOfData
    // and the at-end flag.
    EXPECT_EQ(file.Read(rest.data(), rest.size()), 4097u - 2050u);
    EXPECT_EQ(file.Error(), kCXStreamEndOfData);
    EXPECT_TRUE(file.Flags() & kCXStreamAtEnd);
    file.Close();
    // After Close every byte is in the file.
    EXPECT_EQ(FileSize(path), 4097u);
}

TEST_F(CXStreamTest, FileDigests) {
    // A missing file gives a record with no name and a zeroed 64-byte digest.
    const FileDigestRecord missing = ComputeFileSHA512("Missing.TXT", Path("none").c_str());
    EXPECT_FALSE(missing.HasName());
    EXPECT_EQ(std::vector<uint8_t>(missing.digest, missing.digest + 64),
              std::vector<uint8_t>(64, 0));

    const std::string path = Path("data");
    std::vector<uint8_t> content(10000);
    // i * 7, truncated to a byte, fills the 10000 bytes.
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 7);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    const FileDigestRecord record = ComputeFileSHA512("Data.BIN", path.c_str());
    // The name is stored lower-cased.
    EXPECT_STREQ(record.name.Text(), "data.bin");
    SHA512Context ctx;
    uint8_t expected[64];
    // The expected digest is computed over the same bytes in a single update.
    SHA512Init(&ctx);
    SHA512Update(content.size(), &ctx, content.data());
    SHA512Final(&ctx, expected);
    EXPECT_EQ(std::memcmp(record.digest, expected, 64), 0);
}

TEST(CXStreamMemory, StaticAndDynamicBuffers) {
    uint8_t block[8] = {};
    CXStreamStaticBuffer fixed(block, sizeof block, 0, false, false);
    // A 10-byte write into the 8-byte block stores 8 bytes and reports the end.
    EXPECT_EQ(fixed.Write("0123456789", 10), 8u);
    EXPECT_EQ(fixed.Error(), kCXStreamEndOfData);
    EXPECT_EQ(fixed.GetLength(), 8);
    EXPECT_EQ(fixed.Seek(100), 8u) << "seeks clamp to the capacity";
    // A negative seek lands at 0 with kCXStreamBadSeek.
    EXPECT_EQ(fixed.Seek(-1), 0u);
    EXPECT_EQ(fixed.Error(), kCXStreamBadSeek);

    CXStreamStaticBuffer readOnly(block, sizeof block, 8, false, true);
    // The readOnly stream refuses any write with kCXStreamDenied.
    EXPECT_EQ(readOnly.Write("x", 1), 0u);
    EXPECT_EQ(readOnly.Error(), kCXStreamDenied);

    CXStreamDynamicBuffer grow;
    EXPECT_EQ(grow.Seek(10000), 10000u) << "the cursor may lie beyond the block";
    // Writing at 10000 grows the data to 10003 bytes, and the gap before the write counts in the
    // length.
    EXPECT_EQ(grow.Write("end", 3), 3u);
    EXPECT_EQ(grow.GetLength(), 10003);
    EXPECT_EQ(grow.LastStep(), 4096u);
    char out[4] = {};
    grow.Seek(10000);
    // Asking for 4 bytes from 10000 gets 3; out[3] stays 0, so the text compares as "end".
    EXPECT_EQ(grow.Read(out, 4), 3u);
    EXPECT_STREQ(out, "end");
    EXPECT_EQ(grow.Error(), kCXStreamEndOfData);
}

TEST(CXStreamSocket, RefusalsAndEarlyEnds) {
    uint16_t port = 0;
    // Port 0 asks the system for a free port, which listen_loopback writes back.
    const int listener = platform::tcp::listen_loopback(port, 4);
    ASSERT_GE(listener, 0);

    CXStreamTCP unconnected;
    char byte;
    EXPECT_EQ(unconnected.Read(&byte, 1), 0u);
    EXPECT_EQ(unconnected.Error(), kCXStreamNotOpen);

    // The peer sends 3 bytes, waits for the client to send, then sends 4 more and closes.
    std::thread peer([&] {
        const int fd = platform::tcp::accept(listener);
        platform::tcp::send(fd, "abc", 3);
        uint8_t sink[16];
        platform::tcp::receive(fd, sink, sizeof sink);  // waits for the client's partial read
        platform::tcp::send(fd, "defg", 4);
        platform::tcp::close(fd);
    });
    CXStreamTCP stream;
    stream.Connect(MakeLoopbackAddress(port));
    ASSERT_EQ(stream.Error(), 0);
    EXPECT_TRUE(stream.Flags() & kCXStreamOpen);
    std::vector<char> big(16);
    // Only 16 bytes lie behind the pointer, so this relies on the length being refused before any
    // of the data is read.
    EXPECT_EQ(stream.Write(big.data(), 0x80000000ull), 0u) << "2 GiB transfers are refused whole";
    EXPECT_EQ(stream.Error(), kCXStreamTooLarge);

    CXStreamTCP second;
    std::thread peer2([&] {
        const int fd = platform::tcp::accept(listener);
        platform::tcp::send(fd, "abc", 3);
        uint8_t sink[16];
        platform::tcp::receive(fd, sink, sizeof sink);
        platform::tcp::send(fd, "defg", 4);
        platform::tcp::close(fd);
    });
    second.Connect(MakeLoopbackAddress(port));
    const uint32_t partial = kCXStreamPartialReads;
    // With the partial-read flag set, Read returns after the first receive with whatever arrived,
    // 1 to 3 bytes.
    second.SetFlags(partial, partial);
    char buf[16] = {};
    const uint64_t first = second.Read(buf, 10);
    EXPECT_GE(first, 1u) << "a partial read returns after the first receive";
    EXPECT_LE(first, 3u);
    // This write lets peer2 go on to send the remaining 4 bytes.
    second.Write("go", 2);
    second.SetFlags(0, partial);
    // With the flag cleared, Read waits for all 10 bytes, gets the rest when the peer closes, and
    // reports the end.
    const uint64_t rest = second.Read(buf + first, 10);
    EXPECT_EQ(first + rest, 7u) << "the bytes before the peer closed";
    EXPECT_EQ(second.Error(), kCXStreamEndOfData);
    EXPECT_EQ(second.Write("x", 1), 0u) << "after an error nothing more moves";
    EXPECT_EQ(second.Seek(0), 0u);

    // Lets the first peer's receive return, so both threads can be joined.
    stream.Write("go", 2);
    stream.Close();
    peer.join();
    peer2.join();

    // With the listener closed the connect fails, giving kCXStreamEndOfData and no socket.
    platform::tcp::close(listener);
    CXStreamTCP refused;
    refused.Connect(MakeLoopbackAddress(port));
    EXPECT_EQ(refused.Error(), kCXStreamEndOfData);
    EXPECT_FALSE(refused.HasSocket());
}

TEST(CXStreamErrors, MapTable) {
    const std::pair<int, int> cases[] = {
        {6, -1},  {19, -2}, {25, -2},  {32, -4},     {38, -5},  {22, -5},  {28, -6},
        {2, -7},  {16, -9}, {13, -10}, {10061, -10}, {17, -13}, {36, -14}, {21, -15},
        {9, -17}, {15, 15}, {0, 0},    {-3, -3},     {39, 39},
    };
    // Some inputs share a result, such as 38 and 22; the last four pairs, zero and a negative
    // value among them, come back unchanged.
    for (auto [in, out] : cases)
        EXPECT_EQ(MapErrnoToStreamError(in), out) << in;
}

}  // namespace
