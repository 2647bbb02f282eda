// Tests of the stream records and the read-ahead window, through TBuffer.
#include "foundation/data/tbuffer.h"

#include <gtest/gtest.h>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"

#include <cmath>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A TBuffer over its own dynamic buffer, with helpers to see the bytes.
struct Buf {
    // The seek cases expect a jump far past the data to stop at 512, and an oversized string
    // length to leave the position at 512, while the growth test writes 300000 bytes through the
    // same kind of buffer.
    Nimb::DynamicBuffer db{0, 512};
    // Passing false leaves db owned by the Buf. Members are built in declaration order, so db
    // exists before the stream that points at it.
    TBuffer s{&db, false};

    // Any seed bytes are written and the position is then moved back to 0, so each test starts
    // reading at the first seeded byte.
    explicit Buf(const Bytes& bytes = {}) {
        if (!bytes.empty())
            db.Write(bytes.data(), static_cast<uint32_t>(bytes.size()), 1);
        db.SetPosition(0);
    }
    // Copies the buffer's whole length straight from db, whatever the stream's position.
    Bytes Contents() const { return Bytes(db.GetData(), db.GetData() + db.GetLength()); }
};

// Little-endian word: Le32(70000) gives 0x70 0x11 0x01 0x00, and Le32(0xFFFFFFFE) gives FE FF FF
// FF.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Joins the parts in the order given, with nothing between them.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Position-dependent bytes, so a read from the wrong offset shows up. The i / 251 term shifts the
// sequence so it does not repeat every 256 bytes. For example, byte 1 is 7 and byte 251 is 1758
// mod 256 = 222.
Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

// A counted record is a 4-byte little-endian length that includes the terminating NUL, then the
// text, then the NUL. The empty string is just a zero length with no NUL. Without the length only
// the raw text is written. Text longer than 65534 bytes is cut, so the length word becomes 0xFFFF.
TEST(TBufferTest, WritesStringRecords) {
    std::string big(70000, 'x');
    // The 'y' sits at the last index that survives the cut, so the expected bytes pin the cut
    // exactly.
    big[65533] = 'y';
    struct Case {
        std::string text;
        bool withLength;
        Bytes expected;
    };
    const Case cases[] = {
        {"abc", true, {4, 0, 0, 0, 'a', 'b', 'c', 0}},
        {"", true, {0, 0, 0, 0}},
        {"abc", false, {'a', 'b', 'c'}},
        {big, true, Cat({{0xFF, 0xFF, 0, 0}, Bytes(big.begin(), big.begin() + 65534), {0}})},
    };
    // Each case gets a fresh buffer, so its bytes are compared alone.
    for (const Case& c : cases) {
        Buf b;
        b.s.WriteString(c.text, c.withLength);
        EXPECT_EQ(b.Contents(), c.expected) << c.text.size() << " bytes";
        EXPECT_EQ(b.s.GetError(), 0);
    }

    // The engine strings write the same records.
    Buf e;
    // The empty engine strings write the same four zero bytes as the empty std::string.
    e.s.WriteString(Nimb::String("abc"));
    e.s.WriteString(Nimb::String());
    e.s.WritePString(Nimb::PString("abc"));
    e.s.WritePString(Nimb::PString());
    e.s.WriteString(Nimb::String("abc"), false);
    EXPECT_EQ(e.Contents(), Cat({{4, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0},
                                 {4, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0, 0},
                                 {'a', 'b', 'c'}}));

    // The big text is cut while it is written, so both string kinds read back the 65534-byte
    // prefix with no error.
    Buf b;
    b.s.WriteString(big);
    b.s.WritePString(Nimb::PString(big.c_str()));
    b.s.Rewind();
    std::string back;
    Nimb::PString pback;
    b.s.ReadString(back);
    b.s.ReadPString(pback);
    EXPECT_EQ(back, big.substr(0, 65534));
    EXPECT_EQ(std::string(pback.c_str()), big.substr(0, 65534));
    EXPECT_EQ(b.s.GetError(), 0);
}

// Case traces: length 1 holds only the terminator, so the 'q' is consumed and dropped. A two-byte
// length word is a short read. Length 6 wants five text bytes but finds two, so the missing three
// read as zeros. A 70000-byte record is skipped whole (4 + 70000 = 70004) with a memory error. A
// length near 4 GiB stops the position at 512.
TEST(TBufferTest, ReadsStringRecords) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string string, pstring;
        // The stream position after the string read.
        int64_t endPosition;
        int32_t error;
    };
    // One oversized record followed by the word 7, used to check that skipping keeps the stream
    // aligned.
    Bytes huge = Cat({Le32(70000), Bytes(70000, 'z'), Le32(7)});
    const Case cases[] = {
        {"abc", {4, 0, 0, 0, 'a', 'b', 'c', 0}, "abc", "abc", 8, 0},
        {"empty", {0, 0, 0, 0}, "", "", 4, 0},
        {"one byte", {1, 0, 0, 0, 'q'}, "", "", 5, 0},
        {"inner NUL", {4, 0, 0, 0, 'a', 0, 'c', 0}, std::string("a\0c", 3), "a", 8, 0},
        {"short length word", {4, 0}, "", "", 2, TStream::kErrorShortRead},
        // The missing bytes read as zeros, and the cut is reported.
        {"short text",
         {6, 0, 0, 0, 'a', 'b'},
         std::string("ab\0\0\0", 5),
         "ab",
         6,
         TStream::kErrorShortRead},
        {"too long", huge, "", "", 70004, TStream::kErrorMemory},
        // A length far beyond the data allocates nothing and stays inside it.
        {"length beyond data", Cat({Le32(0xFFFFFFF0), {1, 2, 3}}), "", "", 512,
         TStream::kErrorMemory},
    };
    for (const Case& c : cases) {
        // std::string keeps every byte of the text; the engine strings stop
        // at a NUL.
        for (int kind = 0; kind < 3; ++kind) {
            Buf b(c.bytes);
            std::string out;
            if (kind == 0) {
                // The destination starts non-empty, so the cases expecting "" show that a failed
                // read replaces the old text.
                out = "old";
                b.s.ReadString(out);
            } else if (kind == 1) {
                Nimb::String text("old");
                b.s.ReadString(text);
                out = text.Text();
            } else {
                Nimb::PString text("old");
                b.s.ReadPString(text);
                out = text.c_str();
            }
            // Only kind 0 compares against the full-byte expectation; both engine string kinds use
            // the NUL-cut one.
            EXPECT_EQ(out, kind == 0 ? c.string : c.pstring) << c.name << " kind " << kind;
            EXPECT_EQ(b.s.Tell(), c.endPosition) << c.name;
            EXPECT_EQ(b.s.GetError(), c.error) << c.name;
        }
    }
    // After the skipped record the next value reads normally.
    Buf b(huge);
    std::string out;
    b.s.ReadString(out);
    int32_t v = 0;
    // The position is 70004 after the skip, so this reads the trailing 7.
    b.s.ReadInt32(v, -1);
    EXPECT_EQ(v, 7);
}

// Layout: bools are one byte each, integers are little-endian, and the array is written as bare
// consecutive words with no count. The expected bytes total 34, and every one of them is read back
// below.
TEST(TBufferTest, TypedRecordsRoundTrip) {
    Buf b;
    b.s.WriteUInt8(0xAB);
    b.s.WriteBool(true);
    b.s.WriteBool(false);
    b.s.WriteInt32(-2);
    b.s.WriteInt64(0x0102030405060708LL);
    const int32_t values[] = {1, -1, 0x7FFFFFFF};
    b.s.WriteInt32Array(values, 3);
    b.s.WriteBytes("\x00\x00\xC0\x3F", 4);  // 1.5f
    b.s.WriteBytes("\x34\x12", 2);
    b.s.WriteUInt8(7);  // any non-zero byte is true
    EXPECT_EQ(b.Contents(), Cat({{0xAB, 1, 0},
                                 Le32(0xFFFFFFFE),
                                 {8, 7, 6, 5, 4, 3, 2, 1},
                                 Le32(1),
                                 Le32(0xFFFFFFFF),
                                 Le32(0x7FFFFFFF),
                                 {0, 0, 0xC0, 0x3F, 0x34, 0x12, 7}}));

    b.s.Rewind();
    uint8_t u8 = 0;
    bool t = false, f = true, seven = false;
    int32_t i32 = 0;
    int64_t i64 = 0;
    int32_t arr[3] = {};
    float fl = 0;
    int16_t i16 = 0;
    EXPECT_EQ(b.s.ReadBytes(&u8, 1), 1u);
    b.s.ReadBool(t, false);
    b.s.ReadBool(f, true);
    b.s.ReadInt32(i32, 0);
    b.s.ReadInt64(i64, 0);
    b.s.ReadInt32Array(arr, 3);
    b.s.ReadFloat(fl, 0);
    // Bytes 0x34 0x12 read little-endian give 0x1234.
    b.s.ReadInt16(i16, 0);
    b.s.ReadBool(seven, false);
    EXPECT_EQ(u8, 0xAB);
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(i64, 0x0102030405060708LL);
    EXPECT_EQ(arr[0], 1);
    EXPECT_EQ(arr[1], -1);
    EXPECT_EQ(arr[2], 0x7FFFFFFF);
    EXPECT_EQ(fl, 1.5f);
    EXPECT_EQ(i16, 0x1234);
    EXPECT_TRUE(seven);
    // All 34 written bytes have been consumed, so the stream is at its end, and reaching it here
    // is not an error.
    EXPECT_TRUE(b.s.IsEOF());
    EXPECT_EQ(b.s.GetError(), 0);
}

// A scalar that cannot be read whole takes the default passed as the second argument, and the
// stream records kErrorShortRead.
TEST(TBufferTest, ShortReadsGiveDefaultsAndKeepFirstError) {
    Buf b({1, 2, 3});
    EXPECT_EQ(b.s.ReadBytes(nullptr, 0), 0u);  // an empty read touches nothing
    int32_t i32 = 0;
    b.s.ReadInt32(i32, 42);
    EXPECT_EQ(i32, 42);
    EXPECT_EQ(b.s.GetError(), TStream::kErrorShortRead);

    // A later failure with another cause leaves the first code.
    Buf c(Le32(70000));
    c.s.ReadInt32(i32, 0);
    // The first read takes the whole 70000 word, and this second one finds nothing.
    c.s.ReadInt32(i32, 9);
    EXPECT_EQ(c.s.GetError(), TStream::kErrorShortRead);
    std::string text;
    c.s.Rewind();
    // Rewind does not clear the error. This record would fail with a memory error, yet the earlier
    // short-read code is kept.
    c.s.ReadString(text);
    EXPECT_EQ(c.s.GetError(), TStream::kErrorShortRead);

    // The int16 takes the two zero bytes and succeeds, so its -5 default is unused. Only one byte
    // remains, so the int64, float and bool reads all fall back to their defaults.
    Buf d({0, 0, 0x80});
    int16_t i16 = 0;
    int64_t i64 = 0;
    float fl = 0;
    bool bl = false;
    d.s.ReadInt16(i16, -5);
    d.s.ReadInt64(i64, -6);
    d.s.ReadFloat(fl, 2.5f);
    d.s.ReadBool(bl, true);
    EXPECT_EQ(i16, 0);
    EXPECT_EQ(i64, -6);
    EXPECT_EQ(fl, 2.5f);
    EXPECT_TRUE(bl);
    EXPECT_EQ(d.s.GetError(), TStream::kErrorShortRead);

    // The elements that did not arrive read as 0.
    Buf e(Cat({Le32(5), Le32(6), {1}}));
    int32_t arr[4] = {9, 9, 9, 9};
    e.s.ReadInt32Array(arr, 4);
    EXPECT_EQ(arr[0], 5);
    EXPECT_EQ(arr[1], 6);
    EXPECT_EQ(arr[2], 0);
    EXPECT_EQ(arr[3], 0);
    EXPECT_EQ(e.s.GetError(), TStream::kErrorShortRead);
}

// BeginSizedBlock returns the offset of a placeholder size word. EndSizedBlock stores the count of
// bytes written after that word.
TEST(TBufferTest, SizedBlocks) {
    Buf three;
    int64_t start = three.s.BeginSizedBlock();
    three.s.WriteBytes("xyz", 3);
    three.s.EndSizedBlock(start);
    EXPECT_EQ(three.Contents(), (Bytes{3, 0, 0, 0, 'x', 'y', 'z'}));

    Buf b;
    b.s.WriteUInt8(9);
    int64_t outer = b.s.BeginSizedBlock();
    b.s.WriteBytes("abc", 3);
    int64_t inner = b.s.BeginSizedBlock();
    EXPECT_EQ(outer, 1);
    // The inner word starts at 8 = 1 + 4 + 3.
    EXPECT_EQ(inner, 8);
    // Not closed yet: the placeholders.
    EXPECT_EQ(b.Contents(),
              Cat({{9, 0xEB, 0xCE, 0xED, 0xFE, 'a', 'b', 'c', 0xEB, 0xCE, 0xED, 0xFE}}));
    b.s.EndSizedBlock(inner);
    // The inner block is empty, so it stores 0. The outer block counts "abc" plus the inner word:
    // 3 + 4 = 7. The final position is 1 + 4 + 3 + 4 + 1 = 13.
    b.s.EndSizedBlock(outer);
    b.s.WriteUInt8(1);
    EXPECT_EQ(b.Contents(), Cat({{9}, Le32(7), {'a', 'b', 'c'}, Le32(0), {1}}));
    EXPECT_EQ(b.s.Tell(), 13);

    // Overwrites bytes 0–3 (the 9 and the first three bytes of the outer size) without moving the
    // position. Only the last zero byte of the old size survives.
    b.s.WriteUInt32At(0, 0x11223344);
    EXPECT_EQ(b.s.Tell(), 13);
    EXPECT_EQ(b.Contents(), Cat({Le32(0x11223344), {0, 'a', 'b', 'c'}, Le32(0), {1}}));
}

// After a read, the stream may hold bytes beyond the logical position. The write must land at
// offset 10, and the next read must return the original byte at 14.
TEST(TBufferTest, WriteAfterReadLandsAtLogicalPosition) {
    Buf b(Pattern(100));
    uint8_t got[10];
    EXPECT_EQ(b.s.ReadBytes(got, 10), 10u);
    b.s.WriteBytes("WXYZ", 4);
    EXPECT_EQ(b.s.Tell(), 14);
    uint8_t next = 0;
    b.s.ReadBytes(&next, 1);
    EXPECT_EQ(next, Pattern(100)[14]);
    Bytes expected = Pattern(100);
    std::copy_n("WXYZ", 4, expected.begin() + 10);
    EXPECT_EQ(b.Contents(), expected);
}

TEST(TBufferTest, ReadAheadRefillsAcrossWindowBoundaries) {
    const Bytes data = Pattern(20000);
    // For every step size, Tell must equal the bytes delivered so far. The loop ends when
    // ReadBytes returns 0, and running out is not an error here.
    for (size_t step : {1u, 7u, 13u, 4079u, 4080u, 5000u}) {
        Buf b(data);
        Bytes got;
        Bytes chunk(step);
        size_t n;
        while ((n = b.s.ReadBytes(chunk.data(), step)) > 0) {
            got.insert(got.end(), chunk.begin(), chunk.begin() + n);
            ASSERT_EQ(b.s.Tell(), static_cast<int64_t>(got.size())) << "step " << step;
        }
        EXPECT_EQ(got, data) << "step " << step;
        EXPECT_TRUE(b.s.IsEOF());
        EXPECT_EQ(b.s.GetError(), 0);
    }

    // Mixed sizes, with a size query in the middle of the window.
    Buf b(data);
    uint8_t small[3];
    Bytes big(4500);
    b.s.ReadBytes(small, 3);
    // Asking for the size in the middle of buffered data must not move the position or lose the
    // buffered bytes.
    EXPECT_EQ(b.s.GetSize(), 20000);
    EXPECT_EQ(b.s.Tell(), 3);
    b.s.ReadBytes(big.data(), big.size());
    EXPECT_TRUE(std::equal(big.begin(), big.end(), data.begin() + 3));
    b.s.ReadBytes(small, 3);
    EXPECT_TRUE(std::equal(small, small + 3, data.begin() + 4503));
}

TEST(TBufferTest, SeekOrigins) {
    Buf b(Pattern(100));
    uint8_t x;
    // This leaves bytes read ahead before the first seek.
    b.s.ReadBytes(&x, 1);  // leaves bytes read ahead
    struct Case {
        int64_t offset;
        int origin;
        int64_t expected;
    };
    // Each case starts where the previous one left off, because the loop reads one byte and steps
    // back. A positive offset from the end moves backwards: 10 from the end of 100 gives 90. A
    // negative offset from the start stops at 0.
    const Case cases[] = {
        {30, TStream::kFromStart, 30},      {5, TStream::kFromCurrent, 35},
        {-10, TStream::kFromCurrent, 25},   {10, TStream::kFromEnd, 90},
        {0, TStream::kFromEnd, 100},        {-50, TStream::kFromStart, 0},
        {100000, TStream::kFromStart, 512},  // clamped to the capacity
    };
    for (const Case& c : cases) {
        b.s.Seek(c.offset, c.origin);
        EXPECT_EQ(b.s.Tell(), c.expected) << c.offset << "/" << c.origin;
        if (c.expected < 100) {
            b.s.ReadBytes(&x, 1);
            EXPECT_EQ(x, Pattern(100)[c.expected]) << c.offset << "/" << c.origin;
            b.s.Seek(-1, TStream::kFromCurrent);
        }
    }
    b.s.Seek(0, TStream::kFromEnd);
    EXPECT_EQ(b.s.Tell(), b.s.GetSize());
    EXPECT_TRUE(b.s.IsEOF());
}

TEST(TBufferTest, ClearEmptiesAndOwnsFlagDeletes) {
    Buf b(Pattern(10));
    uint8_t x;
    b.s.ReadBytes(&x, 1);
    // Clear drops both the data and any read-ahead, so the next read finds nothing and the next
    // write starts at 0.
    b.s.Clear();
    EXPECT_EQ(b.s.Tell(), 0);
    EXPECT_EQ(b.s.GetSize(), 0);
    EXPECT_EQ(b.s.ReadBytes(&x, 1), 0u);
    b.s.WriteInt32(5);
    EXPECT_EQ(b.Contents(), Le32(5));

    // Checked by the leak sanitizer.
    TBuffer owning(new Nimb::DynamicBuffer(0, 512), true);
    owning.WriteString("owned");
}

TEST(TBufferTest, LargeBuffersGrow) {
    Buf b;
    const Bytes data = Pattern(300000);
    // Each 1000-byte write must be accepted whole while the buffer grows far past 512.
    for (size_t i = 0; i < data.size(); i += 1000)
        EXPECT_EQ(b.s.WriteBytes(data.data() + i, 1000), 1000u);
    EXPECT_EQ(b.Contents(), data);
    EXPECT_EQ(b.s.GetError(), 0);
}

}  // namespace
