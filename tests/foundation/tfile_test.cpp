// Tests of TFile over kernel files in a private temporary folder.
#include "foundation/data/tfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/kernel/file.h"
#include "foundation/data/kuid.h"
#include "foundation/data/tsubfile.h"
#include "platform/file_system.h"

namespace {

namespace pfs = platform::fs;

// Each test gets its own temporary folder in root_. A failed ASSERT in SetUp stops the test before
// its body runs.
class TFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pfs::make_temp_directory("tfile", root_), 0); }
    void TearDown() override {
        // This runs before the folder is deleted, because one test maps the name "data" onto
        // root_.
        Nimb::File::Subst("data", nullptr, true);
        (void)pfs::remove_tree(root_);  // scratch clean-up
    }
    std::string At(const std::string& name) const { return root_ + "/" + name; }
    std::vector<uint8_t> Slurp(const std::string& name) const {
        std::ifstream in(At(name), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // The temporary stream is destroyed at the end of the statement, so the file is closed before
    // the test opens it.
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(At(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }

    std::string root_;
};

// A position-dependent pattern. The i / 256 term keeps it from repeating every 256 bytes.
std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + i / 256);
    return b;
}

// Every operation on a file that never opened fails quietly: reads give 0 bytes or the default,
// and writes give 0. Only the first kErrorFile is kept, until Close resets the error to 0.
TEST_F(TFileTest, MissingFileIsClosedAndLatchesError) {
    TFile f(nullptr, At("missing.bin").c_str(), 0x10);
    EXPECT_FALSE(f.IsOpen());
    uint8_t x;
    EXPECT_EQ(f.Read(&x, 1), 0u);
    EXPECT_EQ(f.GetError(), TStream::kErrorFile);
    EXPECT_EQ(f.Tell(), 0);
    EXPECT_TRUE(f.IsEOF());
    int32_t v = 0;
    f.ReadInt32(v, 17);
    EXPECT_EQ(v, 17);
    EXPECT_EQ(f.Write("a", 1), 0u);
    f.Seek(0, TStream::kFromEnd);
    EXPECT_EQ(f.GetError(), TStream::kErrorFile);  // the first error stays
    f.Close();
    EXPECT_EQ(f.GetError(), 0);
}

TEST_F(TFileTest, RecordsRoundTripThroughAFile) {
    {
        TFile out(nullptr, At("records.bin").c_str(), 0x101);
        ASSERT_TRUE(out.IsOpen());
        out.WriteString("abc");
        int64_t block = out.BeginSizedBlock();
        out.WriteKUID(KUID(1234, 5678, 2));
        out.EndSizedBlock(block);
        out.WriteInt64(-2);
        // 8 bytes of string record + a 4-byte size word + 8 bytes of KUID + 8 bytes of int64 = 28.
        EXPECT_EQ(out.GetSize(), 28);
        EXPECT_EQ(out.Tell(), 28);
        EXPECT_EQ(out.GetError(), 0);
    }
    EXPECT_EQ(Slurp("records.bin"),
              (std::vector<uint8_t>{4,    0,    0,    0,    'a',  'b',  'c',  0,    8,    0,
                                    0,    0,    0x2E, 0x16, 0,    0,    0xD2, 0x04, 0x00, 0x04,
                                    0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    TFile in(nullptr, At("records.bin").c_str(), 0x10);
    ASSERT_TRUE(in.IsOpen());
    std::string text;
    int32_t len = 0;
    KUID k;
    int64_t v = 0;
    in.ReadString(text);
    // The size word is read back as a plain int32; it counts the 8 KUID bytes.
    in.ReadInt32(len, 0);
    in.ReadKUID(k);
    in.ReadInt64(v, 0);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(len, 8);
    EXPECT_EQ(k, KUID(1234, 5678, 2));
    EXPECT_EQ(v, -2);
    EXPECT_TRUE(in.IsEOF());
    // The read-ahead refill that met the end of the file was a short transfer.
    EXPECT_EQ(in.GetError(), TStream::kErrorFile);
}

TEST_F(TFileTest, SeekOriginsAndReadAheadAcrossRefills) {
    const std::vector<uint8_t> data = Pattern(10000);
    Put("data.bin", data);
    TFile f(nullptr, At("data.bin").c_str(), 0x20);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_EQ(f.GetSize(), 10000);

    std::vector<uint8_t> got;
    uint8_t chunk[9];
    size_t n;
    // Nine-byte reads over 10000 bytes cross many refills. The loop stops when ReadBytes returns
    // 0.
    while ((n = f.ReadBytes(chunk, sizeof chunk)) > 0)
        got.insert(got.end(), chunk, chunk + n);
    EXPECT_EQ(got, data);

    struct Case {
        int64_t offset;
        int origin;
        int64_t expected;
    };
    const Case cases[] = {
        {100, TStream::kFromStart, 100},   {50, TStream::kFromCurrent, 150},
        {-20, TStream::kFromCurrent, 130}, {-4, TStream::kFromEnd, 9996},
        {0, TStream::kFromEnd, 10000},
    };
    for (const Case& c : cases) {
        f.Seek(c.offset, c.origin);
        EXPECT_EQ(f.Tell(), c.expected) << c.offset << "/" << c.origin;
        uint8_t x = 0;
        if (c.expected < 10000) {
            f.ReadBytes(&x, 1);
            EXPECT_EQ(x, data[c.expected]) << c.offset << "/" << c.origin;
            f.Seek(-1, TStream::kFromCurrent);
        }
    }

    // A window over the file.
    f.Seek(5000, TStream::kFromStart);
    TSubFile sub(&f, 5000, 9100);
    std::vector<uint8_t> part(5000);
    // Asking for 5000 bytes yields 4100 = 9100 - 5000, so the window stops at its second bound.
    EXPECT_EQ(sub.ReadBytes(part.data(), part.size()), 4100u);
    EXPECT_TRUE(std::equal(part.begin(), part.begin() + 4100, data.begin() + 5000));
}

TEST_F(TFileTest, OpensInANamedDataFolderAndWritesAfterReading) {
    // Maps the name "data" onto root_, so the open below finds root_/mixed.bin.
    ASSERT_TRUE(Nimb::File::Subst("data", root_.c_str(), true));
    Put("mixed.bin", Pattern(100));
    {
        TFile f("data", "mixed.bin", 0x011);  // read and write, no truncation
        ASSERT_TRUE(f.IsOpen());
        uint8_t head[10];
        f.ReadBytes(head, 10);
        f.WriteBytes("WXYZ", 4);
        // The write lands at the logical position 10, not after the bytes already read ahead.
        EXPECT_EQ(f.Tell(), 14);
        uint8_t next = 0;
        f.ReadBytes(&next, 1);
        EXPECT_EQ(next, Pattern(100)[14]);
    }
    std::vector<uint8_t> expected = Pattern(100);
    std::copy_n("WXYZ", 4, expected.begin() + 10);
    EXPECT_EQ(Slurp("mixed.bin"), expected);

    // A read-only open refuses writes with the file error.
    TFile ro("data", "mixed.bin", 0x10);
    ASSERT_TRUE(ro.IsOpen());
    // The write is refused, and the error is kErrorFile rather than an exception.
    ro.WriteInt32(1);
    EXPECT_EQ(ro.GetError(), TStream::kErrorFile);
}

TEST_F(TFileTest, CompressedWriteCannotSeekBackButDoesNotThrow) {
    TFile f(nullptr, At("packed.bin").c_str(), 0x302);
    ASSERT_TRUE(f.IsOpen());
    // Closing the block needs to go back to the size word. On this open it cannot, so it records
    // kErrorFile and does not throw.
    int64_t block = f.BeginSizedBlock();
    f.WriteInt32(5);
    EXPECT_NO_THROW(f.EndSizedBlock(block));
    EXPECT_EQ(f.GetError(), TStream::kErrorFile);
}

}  // namespace
