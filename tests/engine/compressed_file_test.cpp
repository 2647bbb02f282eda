// Tests of the byte-pair codec and the CFIL image layout.
#include "engine/kernel/compressed_file.h"
#include "tests/random_bytes.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace cf = Nimb::CompressedFile;

namespace {

using testutil::RandomBytes;

// Sizes the output to the input length, or one byte for an empty input so data() is usable, then
// trims it to the count EncodePiece returns. It therefore relies on EncodePiece never writing more
// than the input length.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size() ? in.size() : 1);
    out.resize(cf::EncodePiece(in.data(), in.size(), out.data()));
    return out;
}

// Returns an empty vector when ExpandChunk reports -1, so a failure and an empty expansion look
// the same to callers. cap bounds how many bytes ExpandChunk may write.
std::vector<uint8_t> Expand(const std::vector<uint8_t>& packed, size_t cap = cf::kPieceSize) {
    std::vector<uint8_t> out(cap);
    long n = cf::ExpandChunk(packed.data(), packed.size(), out.data(), cap);
    if (n < 0)
        return {};
    out.resize(static_cast<size_t>(n));
    return out;
}

// An independent reading of the block layout: the distinct byte values
// that each block expands to.
std::vector<size_t> DistinctPerBlock(const std::vector<uint8_t>& p) {
    std::vector<size_t> result;
    size_t pos = 0;
    // Each pass reads one block: its table, a two-byte size, then that many code bytes, until the
    // input runs out. at() throws on a short buffer, so a bad packing fails the test instead of
    // reading past the end.
    while (pos < p.size()) {
        int left[256], right[256];
        // Every code starts as a literal that stands for itself, meaning left equals the code.
        for (int c = 0; c < 256; ++c)
            left[c] = c, right[c] = 0;
        // The table is read as runs. A byte above 127 skips b - 127 codes and leaves them literal,
        // so 0xFE skips 127. A byte b of 127 or less is followed by b + 1 entries.
        for (int c = 0; c < 256;) {
            int b = p.at(pos++);
            if (b > 127) {
                c += b - 127;
                continue;
            }
            // Each entry gives a left byte. A right byte follows only when left differs from the
            // code, and that makes the code a pair.
            for (int k = 0; k <= b; ++k, ++c) {
                left[c] = p.at(pos++);
                if (left[c] != c)
                    right[c] = p.at(pos++);
            }
        }
        // The size is big-endian, so the bytes 0x00 0x03 give 3 code bytes.
        size_t size = (size_t{p.at(pos)} << 8) | p.at(pos + 1);
        pos += 2;
        std::set<int> seen;
        std::vector<int> stack;
        // Expands each code depth first with an explicit stack. Right is pushed before left so
        // that left pops first, although only the set of literals reached is kept.
        for (size_t i = 0; i < size; ++i) {
            stack.push_back(p.at(pos + i));
            while (!stack.empty()) {
                int c = stack.back();
                stack.pop_back();
                if (left[c] == c) {
                    seen.insert(c);
                } else {
                    stack.push_back(right[c]);
                    stack.push_back(left[c]);
                }
            }
        }
        pos += size;
        result.push_back(seen.size());
    }
    return result;
}

TEST(BytePairCodec, RoundTripsAndPacks) {
    std::vector<uint8_t> text;
    const std::string line =
        "include \"railsim.gs\" class Engine isclass Vehicle { void Init(void); };\n";
    while (text.size() < cf::kPieceSize)
        text.insert(text.end(), line.begin(), line.end());
    text.resize(cf::kPieceSize);
    std::vector<uint8_t> runs(cf::kPieceSize, 'z');
    // Every third byte gets a distinct value, so the piece uses all 256 byte values and the
    // encoder gets no unused value for free.
    for (size_t k = 0; k < 256; ++k)
        runs[k * 3] = static_cast<uint8_t>(k);  // all 256 values
    const struct {
        const char* name;
        std::vector<uint8_t> piece;
        size_t maxPacked;  // 0: must be stored unchanged
    } cases[] = {
        {"identical", std::vector<uint8_t>(cf::kPieceSize, 'z'), 300},
        {"text", text, cf::kPieceSize / 2},
        {"all values", runs, cf::kPieceSize / 2},
        {"short text", std::vector<uint8_t>(text.begin(), text.begin() + 300), 299},
        {"random", RandomBytes(cf::kPieceSize, 1), 0},
        {"one byte", {7}, 0},
        {"two pairs", {'a', 'b', 'a', 'b'}, 0},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> packed = Encode(c.piece);
        // A maxPacked of 0 means the encoder must hand the piece back byte for byte, as for random
        // data, a single byte and a piece too short to gain from pairs.
        if (c.maxPacked == 0) {
            EXPECT_EQ(packed, c.piece) << c.name;
            continue;
        }
        EXPECT_LE(packed.size(), c.maxPacked) << c.name;
        // Using the piece's own size as the cap also checks that the expansion fits exactly.
        EXPECT_EQ(Expand(packed, c.piece.size()), c.piece) << c.name;
    }

    // With all 256 values in the piece, the encoder must use at least two blocks, and each block's
    // codes may expand to at most 210 distinct bytes.
    std::vector<size_t> blocks = DistinctPerBlock(Encode(runs));
    EXPECT_GE(blocks.size(), 2u);
    for (size_t distinct : blocks)
        EXPECT_LE(distinct, 210u);
}

TEST(BytePairCodec, ReadsTheDocumentedTableLayout) {
    // Code 0 stands for "ab"; codes 1-255 are literals in runs of 127, 127, 1.
    const std::vector<uint8_t> chunk = {0x00, 'a',  'b',  0xFE, 0xFE, 0x80,
                                        0x00, 0x03, 0x00, 'c',  0x00};
    const std::vector<uint8_t> want = {'a', 'b', 'c', 'a', 'b'};
    EXPECT_EQ(Expand(chunk), want);
    // Two blocks in one chunk, each with its own table.
    std::vector<uint8_t> two = chunk;
    const std::vector<uint8_t> second = {0xFE, 0xFE, 0x81, 0x00, 0x01, 'x'};  // literals only
    // The second block follows the first block's code bytes, so its expected output shows that
    // decoding starts a fresh table after each block.
    two.insert(two.end(), second.begin(), second.end());
    std::vector<uint8_t> want2 = want;
    want2.push_back('x');
    EXPECT_EQ(Expand(two), want2);
}

TEST(BytePairCodec, RejectsMalformedChunks) {
    const std::vector<uint8_t> ok = {0x00, 'a', 'b', 0xFE, 0xFE, 0x80, 0x00, 0x03, 0x00, 'c', 0x00};
    const struct {
        const char* name;
        std::vector<uint8_t> chunk;
        size_t cap;
    } cases[] = {
        {"table cut short", {0x00, 'a'}, cf::kPieceSize},
        {"no block size", {0x00, 'a', 'b', 0xFE, 0xFE, 0x80, 0x00}, cf::kPieceSize},
        {"size beyond the data",
         {0x00, 'a', 'b', 0xFE, 0xFE, 0x80, 0x00, 0x09, 0x00},
         cf::kPieceSize},
        {"literal run past 256", {0xFE, 0xFE, 0xFE, 0x00, 0x00}, cf::kPieceSize},
        {"pair run past 256", {0xFE, 0xFE, 0x80 + 0, 0x05, 1, 2}, cf::kPieceSize},
        // Codes 0 and 1 refer to each other: expansion never reaches a literal.
        {"cyclic codes",
         {0x01, 0x01, 0x01, 0x00, 0x00, 0xFE, 0xFE, 0x00, 0x01, 0x00},
         cf::kPieceSize},
        {"expands beyond the cap", ok, 4},
    };
    // Every malformed chunk must make ExpandChunk return -1. In the "expands beyond the cap" case,
    // the valid chunk's 5 output bytes meet a cap of 4.
    for (const auto& c : cases) {
        std::vector<uint8_t> out(c.cap);
        EXPECT_EQ(cf::ExpandChunk(c.chunk.data(), c.chunk.size(), out.data(), c.cap), -1) << c.name;
    }
}

TEST(CompressedImage, HeaderChunksAndStoredBit) {
    // 20,000 random bytes: two stored chunks.
    std::vector<uint8_t> data = RandomBytes(20000, 2);
    std::vector<uint8_t> image = cf::Compress(data.data(), data.size());
    // The header is the magic, a format word, then the content length in little-endian order at
    // bytes 8 to 11, where 0x4E20 is 20000.
    const std::vector<uint8_t> header = {'C', 'F', 'I', 'L', 0x01, 0x01, 0, 0, 0x20, 0x4E, 0, 0};
    ASSERT_EQ(std::vector<uint8_t>(image.begin(), image.begin() + 12), header);
    // Each chunk starts with a little-endian 16-bit word. Bit 15 marks a stored chunk and the low
    // bits hold its length, so a full stored piece of 16384 bytes reads 0x8000 | 0x4000 = 0xC000.
    EXPECT_EQ(image[12] | (image[13] << 8), 0xC000);
    // The second chunk word follows the 12-byte header, the first word and 16384 stored bytes, and
    // it holds the remaining 3616 bytes.
    const size_t second = 12 + 2 + 16384;
    EXPECT_EQ(image[second] | (image[second + 1] << 8), 0x8000 | (20000 - 16384));
    // Storing both chunks adds only the header and two chunk words, 16 bytes over the content.
    EXPECT_EQ(image.size(), 12u + 2 + 20000 + 2);
    std::vector<uint8_t> back;
    // The last argument caps the decompressed size, and 1 << 20 is far above this content.
    ASSERT_TRUE(cf::Decompress(image.data(), image.size(), back, 1 << 20));
    EXPECT_EQ(back, data);

    // An encoded chunk has bit 15 clear; an empty content has one empty chunk.
    std::vector<uint8_t> same(40000, 'q');
    image = cf::Compress(same.data(), same.size());
    // Byte 13 is the high byte of the first chunk word, and its bit 7 is bit 15 of the word, clear
    // for an encoded chunk.
    EXPECT_EQ(image[13] & 0x80, 0);
    ASSERT_TRUE(cf::Decompress(image.data(), image.size(), back, 1 << 20));
    EXPECT_EQ(back, same);
    // Empty content yields the header plus one chunk word whose high byte 0x80 marks a stored
    // chunk of length 0.
    image = cf::Compress(nullptr, 0);
    EXPECT_EQ(image.size(), 14u);
    EXPECT_EQ(image[13], 0x80);
    ASSERT_TRUE(cf::Decompress(image.data(), image.size(), back, 1 << 20));
    EXPECT_TRUE(back.empty());
}

TEST(CompressedImage, RejectsMalformedImages) {
    std::vector<uint8_t> data(30000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>("abcabd"[i % 6]);
    const std::vector<uint8_t> good = cf::Compress(data.data(), data.size());
    // Copies the good image and overwrites one byte, so each case breaks a single field.
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> v = good;
        v[at] = value;
        return v;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        size_t max;
    } cases[] = {
        {"bad magic", with(0, 'X'), 1 << 20},
        {"bad format word", with(4, 0x02), 1 << 20},
        {"too short for a header", std::vector<uint8_t>(good.begin(), good.begin() + 11), 1 << 20},
        {"truncated", std::vector<uint8_t>(good.begin(), good.end() - 1), 1 << 20},
        {"longer content than chunks", with(9, 0x90), 1 << 20},
        {"chunk length past the end", with(13, 0x7F), 1 << 20},
        {"stored length not the piece's", with(13, 0x80), 1 << 20},
        {"content above the cap", good, 29999},
        {"empty encoded chunk", {'C', 'F', 'I', 'L', 1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 9}, 1 << 20},
    };
    // Decompress must return false for every case, including "content above the cap", whose max is
    // one below the 30000-byte content.
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_FALSE(cf::Decompress(c.image.data(), c.image.size(), out, c.max)) << c.name;
    }
}

}  // namespace
