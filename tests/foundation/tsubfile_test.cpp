// Tests of TSubFile windows over a TBuffer.
#include "foundation/data/tsubfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/data/tbuffer.h"

namespace {

// Fills the medium so the byte at offset i holds i modulo 256, which lets every test tell from a
// value which parent offset it came from. After construction the stream sits at offset n, so each
// test seeks to the window's start before building a TSubFile.
struct Parent {
    Nimb::DynamicBuffer db{0, 512};
    TBuffer s{&db, false};
    explicit Parent(size_t n) {
        for (size_t i = 0; i < n; ++i)
            s.WriteUInt8(static_cast<uint8_t>(i));
    }
};

// The window covers parent offsets [100, 200), so its size is 200 - 100 = 100. A 150-byte request
// gets only those 100 bytes, and got[0] holds the parent's byte 100. The later ReadInt32 past the
// end leaves the fallback -9 in place. The short-read error is recorded on the window alone, and
// the parent's error stays 0.
TEST(TSubFileTest, ReadsStayInsideTheWindow) {
    Parent p(1000);
    p.s.Seek(100, TStream::kFromStart);
    TSubFile sub(&p.s, 100, 200);
    EXPECT_EQ(sub.GetSize(), 100);
    EXPECT_EQ(sub.Tell(), 0);
    std::vector<uint8_t> got(150);
    EXPECT_EQ(sub.ReadBytes(got.data(), 150), 100u);
    EXPECT_EQ(got[0], 100);
    EXPECT_EQ(got[99], 199);
    EXPECT_TRUE(sub.IsEOF());
    int32_t v = 0;
    sub.ReadInt32(v, -9);
    EXPECT_EQ(v, -9);
    EXPECT_EQ(sub.GetError(), TStream::kErrorShortRead);
    EXPECT_EQ(p.s.GetError(), 0);
}

TEST(TSubFileTest, SeekOrigins) {
    Parent p(1000);
    p.s.Seek(100, TStream::kFromStart);
    TSubFile sub(&p.s, 100, 200);
    uint8_t x = 0;
    sub.ReadBytes(&x, 1);  // leaves bytes read ahead in both streams
    struct Case {
        int64_t offset;
        int origin;
        int64_t expected;  // window position
    };
    // The cases run in order and each leaves the window where its row expects, so a kFromCurrent
    // row counts from the row before it. For example, 30, then +5 gives 35, then -10 gives 25.
    // Against the size of 100, kFromEnd -10 gives 90. A seek past either end is clamped: +10 from
    // the end gives 100, and -5 from the start gives 0.
    const Case cases[] = {
        {30, TStream::kFromStart, 30},    {5, TStream::kFromCurrent, 35},
        {-10, TStream::kFromCurrent, 25}, {-10, TStream::kFromEnd, 90},
        {0, TStream::kFromEnd, 100},      {10, TStream::kFromEnd, 100},
        {-5, TStream::kFromStart, 0},     {2, TStream::kFromStart, 2},
    };
    for (const Case& c : cases) {
        sub.Seek(c.offset, c.origin);
        EXPECT_EQ(sub.Tell(), c.expected) << c.offset << "/" << c.origin;
        // A position of 100 is the end of the window and has no byte to read. Every other position
        // k must yield the parent's byte 100 + k.
        if (c.expected < 100) {
            sub.ReadBytes(&x, 1);
            EXPECT_EQ(x, 100 + c.expected) << c.offset << "/" << c.origin;
            // Steps back over the check byte so that the next kFromCurrent row starts from this
            // row's expected position.
            sub.Seek(-1, TStream::kFromCurrent);
        }
    }
    sub.Seek(0, TStream::kFromEnd);
    EXPECT_EQ(sub.Tell(), sub.GetSize());
}

// The window starts at parent offset 50, so the write lands at offsets 50..53. The low byte comes
// first: 0x04030201 puts 1 at offset 50 and 4 at offset 53. The read that follows comes from
// offset 54, which still holds its fill value of 54.
TEST(TSubFileTest, WritesGoThroughTheParent) {
    Parent p(300);
    p.s.Seek(50, TStream::kFromStart);
    TSubFile sub(&p.s, 50, 100);
    sub.WriteInt32(0x04030201);
    EXPECT_EQ(sub.Tell(), 4);
    EXPECT_EQ(p.db.GetData()[50], 1);
    EXPECT_EQ(p.db.GetData()[53], 4);
    uint8_t x = 0;
    sub.ReadBytes(&x, 1);
    EXPECT_EQ(x, 54);
}

TEST(TSubFileTest, NestedWindowsAndRecords) {
    Nimb::DynamicBuffer db(0, 512);
    TBuffer buf(&db, false);
    buf.WriteString("skip");
    int64_t block = buf.BeginSizedBlock();
    buf.WriteString("inside");
    buf.WriteInt32(77);
    buf.EndSizedBlock(block);
    buf.WriteString("after");

    // The block's 32-bit length is read back at its start, and the window then spans exactly len
    // bytes after those 4. The strings written before and after the block stay outside the window.
    buf.Seek(block, TStream::kFromStart);
    int32_t len = 0;
    buf.ReadInt32(len, 0);
    TSubFile sub(&buf, block + 4, block + 4 + len);
    std::string text;
    int32_t v = 0;
    sub.ReadString(text);
    sub.ReadInt32(v, 0);
    EXPECT_EQ(text, "inside");
    EXPECT_EQ(v, 77);
    EXPECT_TRUE(sub.IsEOF());
    // Reading at the window's end yields an empty string and sets the window's short-read error.
    // The "after" string that follows in the parent is never reached.
    sub.ReadString(text);  // nothing left inside the window
    EXPECT_EQ(text, "");
    EXPECT_EQ(sub.GetError(), TStream::kErrorShortRead);
}

}  // namespace

namespace {

// A window stepping back into its parent's read-ahead must get the bytes of
// that position, even when the parent's window was refilled after it ran
// short (here: data appended to the medium behind the stream's back).
TEST(TSubFileTest, StepBackIntoParentWindowAfterShortRefill) {
    Nimb::DynamicBuffer db(0, 512);
    TBuffer parent(&db, false);
    std::vector<uint8_t> data(5100);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    // The first 100 bytes go straight into the medium, and its position is reset. The stream
    // therefore reads them as if they were already there. The i * 7 + 3 pattern makes a byte taken
    // from the wrong offset show as a mismatch.
    db.Write(data.data(), 100, 1);
    db.SetPosition(0);

    uint8_t got[100];
    parent.ReadBytes(got, 10);  // the window holds all 100 bytes
    db.Write(data.data() + 100, 5000, 1);
    db.SetPosition(100);
    // Offsets 10..99 are still in the window, and the other 5 bytes come from the refill. So
    // got[94] is offset 10 + 94 = 104.
    parent.ReadBytes(got, 95);  // refills from offset 100
    EXPECT_EQ(got[94], data[104]);

    TSubFile sub(&parent, 0, 5100);
    // Offsets 99 and 90 lie before the refill point, and offset 100 is its first byte. Each one
    // must read back its own data value.
    for (int64_t back : {99, 100, 90}) {
        sub.Seek(back, TStream::kFromStart);
        uint8_t x = 0;
        sub.ReadBytes(&x, 1);
        EXPECT_EQ(x, data[back]) << back;
    }
}

}  // namespace

namespace {

// After a write the parent's window no longer maps the bytes behind it.
TEST(TSubFileTest, StepBackAfterParentWrite) {
    Nimb::DynamicBuffer db(0, 512);
    TBuffer parent(&db, false);
    // After the rewind, the 10 bytes are read and "WXYZ" is written at offset 10. Seeking the
    // window to 8 then needs "89" from before the write and "WXYZ" from the write itself.
    parent.WriteBytes("0123456789", 10);
    parent.Rewind();
    char head[10];
    parent.ReadBytes(head, 10);
    parent.WriteBytes("WXYZ", 4);

    TSubFile sub(&parent, 0, 14);
    sub.Seek(8, TStream::kFromStart);
    char got[6] = {};
    EXPECT_EQ(sub.ReadBytes(got, 6), 6u);
    EXPECT_EQ(std::string(got, 6), "89WXYZ");
}

}  // namespace
