// LZSS stream compression: round trips of many shapes of data and the
// damaged streams that must fail rather than overrun.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lzss.h"

namespace {

// Copies the characters as bytes, with no terminator.
std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Deterministic noise: each step multiplies and adds modulo 2^32 through uint32 wrap-around, and
// only the top eight bits are kept, since the low bits of such a generator repeat quickly.
std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> out(n);
    for (auto& b : out)
        b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    return out;
}

// The stream form decoded one item at a time, as plainly as it reads.
bool ReferenceDecode(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
    out.clear();
    size_t i = 0;
    while (i < in.size()) {
        const unsigned flags = in[i++];
        // The size test lets the stream end inside a group, so the leftover bits are ignored and a
        // lone flag byte decodes to nothing.
        for (int bit = 0; bit < 8 && i < in.size(); ++bit) {
            if (flags & (1u << bit)) {
                out.push_back(in[i++]);
                continue;
            }
            if (i + 1 >= in.size())
                return false;
            // Shift binds tighter than |, so the top nibble of the second byte lands in bits 8 to
            // 11: bytes 0x34 0x25 give distance 0x234 + 1 = 565 and length 5 + 3 = 8.
            const size_t distance = (in[i] | (in[i + 1] & 0xF0) << 4) + 1;
            const size_t length = (in[i + 1] & 0x0F) + 3;
            i += 2;
            // A distance equal to the output size is allowed; it reaches the first byte.
            if (distance > out.size())
                return false;
            // Copying one byte at a time from the growing output makes overlapping matches work:
            // distance 1, length 18 repeats the last byte eighteen times.
            for (size_t k = 0; k < length; ++k)
                out.push_back(out[out.size() - distance]);
        }
    }
    return true;
}

// A random stream, mostly well formed: matches reach at most as far back as
// there is output, now and then one more, and the end may fall anywhere.
std::vector<uint8_t> RandomStream(uint32_t& seed) {
    // Same step as Noise, keeping the top 24 bits.
    auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    std::vector<uint8_t> s;
    size_t produced = 0;
    // Up to 399 groups; zero groups gives an empty stream.
    const size_t groups = next() % 400;
    for (size_t g = 0; g < groups; ++g) {
        const size_t flagAt = s.size();
        s.push_back(0);
        for (int bit = 0; bit < 8; ++bit) {
            // The first item must be a literal because nothing has been produced to refer back to;
            // after that about one item in three is.
            if (produced == 0 || next() % 3 == 0) {
                s[flagAt] |= uint8_t(1u << bit);
                s.push_back(uint8_t(next()));
                ++produced;
                continue;
            }
            const size_t length = 3 + next() % 16;
            size_t distance = 1 + next() % std::min<size_t>(produced, 4096);
            // About one match in 500 points one byte past the output, making the stream invalid;
            // once 4096 bytes exist the clamp keeps it in range and valid.
            if (next() % 500 == 0)
                distance = std::min<size_t>(produced + 1, 4096);
            // Written the way ReferenceDecode reads it: the low eight bits of distance - 1 first,
            // then bits 8 to 11 shifted down into the top nibble beside length - 3.
            s.push_back(uint8_t((distance - 1) & 0xFF));
            s.push_back(uint8_t(((distance - 1) >> 4 & 0xF0) | (length - 3)));
            produced += length;
        }
    }
    // One stream in four is cut at a random point, which may split a match or leave a flag byte
    // alone.
    if (!s.empty() && next() % 4 == 0)
        s.resize(next() % s.size());
    return s;
}

}  // namespace

TEST(LZSS, RoundTrips) {
    std::vector<uint8_t> text;
    for (int i = 0; i < 300000; ++i)
        text.push_back(uint8_t("the quick brown fox "[i % 20] + (i / 5000) % 3));
    std::vector<uint8_t> farRepeat = Noise(5000, 7);
    farRepeat.insert(farRepeat.end(), farRepeat.begin(),
                     farRepeat.begin() + 4096);  // at the window's edge
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    } cases[] = {
        {"empty", {}},  {"one", Bytes("x")},         {"run", std::vector<uint8_t>(100000, 'a')},
        {"text", text}, {"noise", Noise(200000, 1)}, {"window edge", farRepeat},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> packed, back;
        Nimb::LZSSCompress::CompressBlock(c.data.data(), c.data.size(), packed);
        ASSERT_TRUE(Nimb::LZSSCompress::DecompressBlock(packed.data(), packed.size(), back))
            << c.name;
        EXPECT_EQ(back, c.data) << c.name;
        // The slave form reads and writes in pieces: the same bytes across them.
        std::vector<uint8_t> streamed(c.data.size() + 1);
        Nimb::IOSlaveMemory pin(packed.data(), packed.size());
        Nimb::IOSlaveMemory sout(streamed.data(), streamed.size());
        // The codec is freed with Release, not delete.
        auto* codec = new Nimb::LZSSCompress;
        EXPECT_TRUE(codec->Decompress(&sout, &pin, packed.size())) << c.name;
        codec->Release();
        streamed.resize(size_t(sout.Tell()));
        EXPECT_EQ(streamed, c.data) << c.name;
        // Large inputs other than noise must shrink below a quarter; noise cannot be compressed.
        if (c.data.size() >= 100000 && std::string(c.name) != "noise") {
            EXPECT_LT(packed.size(), c.data.size() / 4) << c.name;
        }
    }
}

// Block and slave decoders must agree with ReferenceDecode on success or failure for each random
// stream, and on the bytes when it succeeds.
TEST(LZSS, AgreesWithAPlainDecoder) {
    uint32_t seed = 99;
    for (int round = 0; round < 300; ++round) {
        const std::vector<uint8_t> stream = RandomStream(seed);
        std::vector<uint8_t> expected, block;
        const bool ok = ReferenceDecode(stream, expected);
        ASSERT_EQ(Nimb::LZSSCompress::DecompressBlock(stream.data(), stream.size(), block), ok)
            << round;
        if (ok) {
            ASSERT_EQ(block, expected) << round;
        }
        // Spare room so a valid stream is bounded by its own content, not by the output; the
        // resize to Tell() shows any excess.
        std::vector<uint8_t> streamed(expected.size() + 64);
        Nimb::IOSlaveMemory in(stream.data(), stream.size());
        Nimb::IOSlaveMemory out(streamed.data(), streamed.size());
        auto* codec = new Nimb::LZSSCompress;
        ASSERT_EQ(codec->Decompress(&out, &in, stream.size()), ok) << round;
        codec->Release();
        streamed.resize(size_t(out.Tell()));
        if (ok) {
            ASSERT_EQ(streamed, expected) << round;
        }
    }
}

TEST(LZSS, BlockOutputIsCapped) {
    // A literal, then groups of eight longest matches one byte back: about
    // 8.5 output bytes for every input byte.
    std::vector<uint8_t> bomb = {0x01, 'z'};
    size_t full = 1;
    // Every eighth item opens a new group, so it is preceded by a zero flag byte.
    for (int item = 1; item < 8 * 8000; ++item) {
        if (item % 8 == 0)
            bomb.push_back(0x00);
        bomb.push_back(0x00);
        bomb.push_back(0x0F);
        full += 18;
    }
    struct Case {
        const char* name;
        size_t limit;
        bool ok;
    } cases[] = {
        {"no cap given", Nimb::LZSSCompress::kDefaultBlockLimit, true},
        {"cap at the size", full, true},
        {"one byte short", full - 1, false},
        {"small cap", 4096, false},
        {"zero", 0, false},
    };
    for (const auto& c : cases) {
        // Preloaded bytes show that success replaces the contents with the decoded bytes only and
        // failure leaves the vector empty.
        std::vector<uint8_t> out = {1, 2, 3};
        EXPECT_EQ(Nimb::LZSSCompress::DecompressBlock(bomb.data(), bomb.size(), out, c.limit), c.ok)
            << c.name;
        if (c.ok) {
            EXPECT_EQ(out, std::vector<uint8_t>(full, 'z')) << c.name;
        } else {
            EXPECT_TRUE(out.empty()) << c.name;
            // Never more held than the cap and one group's worth.
            EXPECT_LE(out.capacity(), std::max<size_t>(c.limit, 3) + 1024) << c.name;
        }
    }
    std::vector<uint8_t> empty;
    // No input and a zero cap succeed: nothing is produced, so the cap holds.
    EXPECT_TRUE(Nimb::LZSSCompress::DecompressBlock(nullptr, 0, empty, 0));
    EXPECT_TRUE(empty.empty());
}

TEST(LZSS, StreamsBetweenSlaves) {
    std::vector<uint8_t> data = Noise(1000, 3);
    data.insert(data.end(), data.begin(), data.end());
    // More room than a stream of literals only, nine bytes per eight in this layout, would need.
    std::vector<uint8_t> packed(data.size() * 2);
    Nimb::IOSlaveMemory in(data.data(), data.size());
    Nimb::IOSlaveMemory out(packed.data(), packed.size());
    auto* codec = new Nimb::LZSSCompress;
    ASSERT_TRUE(codec->Compress(&out, &in, data.size()));
    // Tell gives how many compressed bytes were written.
    packed.resize(size_t(out.Tell()));
    std::vector<uint8_t> back(data.size());
    Nimb::IOSlaveMemory pin(packed.data(), packed.size());
    Nimb::IOSlaveMemory bout(back.data(), back.size());
    // The same codec object decompresses after compressing.
    EXPECT_TRUE(codec->Decompress(&bout, &pin, packed.size()));
    EXPECT_EQ(back, data);
    // An output that cannot take every byte is a failure.
    std::vector<uint8_t> small(10);
    Nimb::IOSlaveMemory pin2(packed.data(), packed.size());
    Nimb::IOSlaveMemory sout(small.data(), small.size());
    EXPECT_FALSE(codec->Decompress(&sout, &pin2, packed.size()));
    // An input that holds fewer bytes than promised is a failure.
    Nimb::IOSlaveMemory pin3(packed.data(), 10);
    std::vector<uint8_t> sink(data.size());
    Nimb::IOSlaveMemory out3(sink.data(), sink.size());
    // Ten bytes are readable while packed.size() are promised.
    EXPECT_FALSE(codec->Decompress(&out3, &pin3, packed.size()));
    codec->Release();
}

TEST(LZSS, DamagedStreamsFail) {
    struct Case {
        const char* name;
        std::string stream;
        bool ok;
    } cases[] = {
        {"literal",
         std::string("\x01"
                     "a",
                     2),
         true},
        {"flag byte alone", std::string("\xFF", 1), true},
        {"match before the start", std::string("\x00\x00\x00", 3), false},
        {"match reaching too far",
         std::string("\x01"
                     "a"
                     "\x01\x00",
                     4),
         false},
        {"match cut short",
         std::string("\x01"
                     "a"
                     "\x00",
                     3),
         false},
        {"overlapping match",
         std::string("\x01"
                     "a"
                     "\x00\x0F",
                     4),
         true},
    };
    // Cases by hand: a zero flag then 00 00 is a distance-1 match with no output; 01 00 after one
    // literal asks for distance 2; a single byte after the flag cuts the match; 00 0F after one
    // literal overlaps its own output.
    for (const auto& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(Nimb::LZSSCompress::DecompressBlock(
                      reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size(), out),
                  c.ok)
            << c.name;
    }
    std::vector<uint8_t> out;
    const std::string overlap(
        "\x01"
        "a"
        "\x00\x0F",
        4);
    ASSERT_TRUE(Nimb::LZSSCompress::DecompressBlock(
        reinterpret_cast<const uint8_t*>(overlap.data()), 4, out));
    // One literal plus one match of eighteen gives nineteen bytes.
    EXPECT_EQ(std::string(out.begin(), out.end()), std::string(19, 'a'));
}
