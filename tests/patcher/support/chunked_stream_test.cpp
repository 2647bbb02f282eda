// The chunked compressed stream: layout, interoperation with another zlib
// user, chunk limits and damaged input.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "patcher/support/chunked_stream.h"
#include "patcher/support/file_buffer.h"
#include "test_util.h"

namespace {

using testutil::ScratchDir;

// Returns the whole contents, whatever the current position.
std::string Bytes(BorinDataBufferMemoryDynamic& b) {
    return std::string(reinterpret_cast<const char*>(b.Data()), b.GetSize());
}

// Writes at the current position and leaves the position after the bytes, so readers rewind with
// SetPosition(0) first.
void Put(BorinDataBufferMemoryDynamic& b, const std::string& s) {
    EXPECT_EQ(b.Write(s.data(), static_cast<uint32_t>(s.size())), BORINRESULT_OK);
}

// Little-endian: 0x01020304 becomes the bytes 04 03 02 01.
std::string U32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// Reverse of U32: the byte at offset at is the least significant one.
uint32_t U32At(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | static_cast<uint8_t>(s[at + i]);
    return v;
}

// Gives n bytes drawn from ten characters; the same seed always gives the same text, and the small
// alphabet keeps it compressible.
std::string Sample(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>("abcdefgh \n"[rng() % 10]);
    return s;
}

// Rewinds the source before compressing, since CompressData reads from the current position, as
// EmptySourcesAndPositions shows.
std::string Compressed(const std::string& raw) {
    BorinDataBufferMemoryDynamic src, dst;
    Put(src, raw);
    EXPECT_EQ(src.SetPosition(0), BORINRESULT_OK);
    EXPECT_EQ(BorinUtil::CompressData(dst, src), BORINRESULT_OK);
    return Bytes(dst);
}

// Decompresses the stream into out with stdout captured, because DecompressData reports its faults
// there. It stores the result in r and returns the log.
std::string Captured(BorinResult& r, BorinDataBufferMemoryDynamic& out, const std::string& stream) {
    BorinDataBufferMemoryDynamic src;
    Put(src, stream);
    EXPECT_EQ(src.SetPosition(0), BORINRESULT_OK);
    testing::internal::CaptureStdout();
    r = BorinUtil::DecompressData(out, src);
    return testing::internal::GetCapturedStdout();
}

TEST(ChunkedStream, EmptySourcesAndPositions) {
    BorinDataBufferMemoryDynamic src, dst;
    // An empty source compresses to the chunk count alone, a zero u32.
    EXPECT_EQ(BorinUtil::CompressData(dst, src), BORINRESULT_OK);
    EXPECT_EQ(Bytes(dst), std::string(4, '\0'));

    // A source standing at its end compresses to the same four bytes.
    Put(src, "already read");
    BorinDataBufferMemoryDynamic dst2;
    EXPECT_EQ(BorinUtil::CompressData(dst2, src), BORINRESULT_OK);
    EXPECT_EQ(Bytes(dst2), std::string(4, '\0'));

    BorinDataBufferMemoryDynamic out;
    EXPECT_EQ(dst2.SetPosition(0), BORINRESULT_OK);
    EXPECT_EQ(BorinUtil::DecompressData(out, dst2), BORINRESULT_OK);
    EXPECT_EQ(out.GetSize(), 0u);
    // A zero-count stream and a buffer with no bytes at all both decompress to nothing without
    // error.
    BorinDataBufferMemoryDynamic none;
    EXPECT_EQ(BorinUtil::DecompressData(out, none), BORINRESULT_OK);
    EXPECT_EQ(out.GetSize(), 0u);

    // Into the middle of existing data: the destination ends at its size.
    BorinDataBufferMemoryDynamic mid;
    Put(mid, std::string(100, 'z'));
    EXPECT_EQ(mid.SetPosition(10), BORINRESULT_OK);
    BorinDataBufferMemoryDynamic small;
    Put(small, "ab");
    EXPECT_EQ(small.SetPosition(0), BORINRESULT_OK);
    // The two-byte input gives a short stream, written over the bytes from offset 10 on, with its
    // count of one chunk at offset 10. The destination keeps its size of 100.
    EXPECT_EQ(BorinUtil::CompressData(mid, small), BORINRESULT_OK);
    EXPECT_EQ(mid.GetPosition(), 100u);
    EXPECT_EQ(U32At(Bytes(mid), 10), 1u);
}

TEST(ChunkedStream, RoundTripAndLayout) {
    // Layout: a u32 chunk count, then for each chunk its compressed length C and raw length R as
    // u32, then C bytes of zlib data starting 78 9C. With one chunk, C is the total size minus the
    // 12 header bytes.
    std::string raw = Sample(300000, 1);
    std::string stream = Compressed(raw);
    ASSERT_GE(stream.size(), 14u);
    EXPECT_EQ(U32At(stream, 0), 1u);
    EXPECT_EQ(U32At(stream, 4), stream.size() - 12);
    EXPECT_EQ(U32At(stream, 8), raw.size());
    EXPECT_EQ(stream.substr(12, 2), "\x78\x9C");

    BorinDataBufferMemoryDynamic src, out;
    Put(src, stream + "trailer");
    EXPECT_EQ(src.SetPosition(0), BORINRESULT_OK);
    EXPECT_EQ(BorinUtil::DecompressData(out, src), BORINRESULT_OK);
    EXPECT_EQ(Bytes(out), raw);
    EXPECT_EQ(src.GetPosition(), stream.size());  // what follows belongs to the caller
}

// A source of many zero bytes made on demand, and a destination that keeps
// only the chunk headers: the 256 MiB chunking without holding the data.
class ZeroSource : public BorinDataBuffer {
public:
    // Produces size zero bytes on demand. SetPosition clamps to the end and reports non-zero past
    // it, and Read gives END_OF_DATA when fewer than n bytes remain.
    explicit ZeroSource(uint64_t size) : size_(size) {}
    uint64_t GetSize() override { return size_; }
    BorinResult SetSize(uint64_t) override { return BORINRESULT_NOT_SUPPORTED; }
    uint64_t GetPosition() override { return pos_; }
    BorinResult SetPosition(uint64_t p) override {
        pos_ = std::min(p, size_);
        return p > size_ ? 8 : 0;
    }
    BorinResult Write(const void*, uint32_t) override { return BORINRESULT_WRONG_MODE; }
    BorinResult Read(void* bytes, uint32_t n) override {
        uint64_t k = std::min<uint64_t>(n, size_ - pos_);
        std::memset(bytes, 0, k);
        pos_ += k;
        return k < n ? BORINRESULT_END_OF_DATA : BORINRESULT_OK;
    }

private:
    uint64_t size_, pos_ = 0;
};

// Records writes without keeping data: a four-byte write is stored as a u32 word, and any other
// write by its first two bytes. Position and size follow like a file.
class HeaderSink : public BorinDataBuffer {
public:
    uint64_t GetSize() override { return size_; }
    BorinResult SetSize(uint64_t s) override {
        size_ = s;
        return 0;
    }
    uint64_t GetPosition() override { return pos_; }
    BorinResult SetPosition(uint64_t p) override {
        pos_ = p;
        return 0;
    }
    BorinResult Write(const void* bytes, uint32_t n) override {
        if (n == 4) {
            uint32_t v;
            std::memcpy(&v, bytes, 4);
            words.push_back(v);
        } else {
            starts.push_back(
                std::string(static_cast<const char*>(bytes), std::min<uint32_t>(n, 2)));
        }
        pos_ += n;
        size_ = std::max(size_, pos_);
        return 0;
    }
    BorinResult Read(void*, uint32_t) override { return BORINRESULT_WRONG_MODE; }
    std::vector<uint32_t> words;  // every u32 written, in order
    std::vector<std::string> starts;

private:
    uint64_t size_ = 0, pos_ = 0;
};

// 600 MiB is 629145600 bytes. That makes two chunks of 268435456 and a last one of 629145600 -
// 536870912 = 92274688. The words are the placeholder, then C and R for each chunk at indexes 1 to
// 6, then the count 3 at index 7.
TEST(ChunkedStream, SixHundredMiBMakeThreeChunks) {
    ZeroSource src(uint64_t{600} << 20);
    HeaderSink dst;
    ASSERT_EQ(BorinUtil::CompressData(dst, src), BORINRESULT_OK);
    // placeholder, then (C, R) per chunk, then the count written over the placeholder
    ASSERT_EQ(dst.words.size(), 8u);
    EXPECT_EQ(dst.words[2], 268435456u);
    EXPECT_EQ(dst.words[4], 268435456u);
    EXPECT_EQ(dst.words[6], 92274688u);
    EXPECT_EQ(dst.words[7], 3u);
    ASSERT_EQ(dst.starts.size(), 3u);
    for (const auto& s : dst.starts)
        EXPECT_EQ(s, "\x78\x9C");
    // After writing the count over the placeholder at the start, the position is set back to the
    // end of the stream.
    EXPECT_EQ(dst.GetPosition(), dst.GetSize());
}

TEST(ChunkedStream, InteroperatesWithPythonZlib) {
    ScratchDir dir;
    std::string raw = Sample(200000, 2);
    testutil::WriteFile(dir.path() / "raw", raw);
    const std::string peer = std::string(VELMAR_TEST_DATA) + "/../peers/chunked_zlib.py";

    // Theirs, in chunks of 70000 bytes, read by ours from a file buffer.
    int status = 0;
    // The peer compresses the 200000 bytes in chunks of 70000, giving three chunks (70000, 70000,
    // 60000), so the read goes through several chunk boundaries.
    testutil::RunCapture(
        {VELMAR_PYTHON, peer, "compress", dir.str("raw"), dir.str("theirs"), "70000"}, &status);
    ASSERT_EQ(status, 0);
    {
        BorinDataBufferFile in(dir.wide("theirs"), BorinDataBufferFile::AccessRead);
        BorinDataBufferMemoryDynamic out;
        EXPECT_EQ(BorinUtil::DecompressData(out, in), BORINRESULT_OK);
        EXPECT_EQ(Bytes(out), raw);
    }

    // Ours, written through a file buffer, read by theirs.
    {
        BorinDataBufferFile in(dir.wide("raw"), BorinDataBufferFile::AccessRead);
        // The braces close both file buffers before the peer reads the written file.
        BorinDataBufferFile out(dir.wide("ours"), BorinDataBufferFile::AccessUpdateOrCreate);
        EXPECT_EQ(BorinUtil::CompressData(out, in), BORINRESULT_OK);
    }
    testutil::RunCapture({VELMAR_PYTHON, peer, "decompress", dir.str("ours"), dir.str("back")},
                         &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(testutil::ReadFile(dir.path() / "back"), raw);
}

TEST(ChunkedStream, DamagedChunks) {
    std::string raw = Sample(5000, 3);
    std::string first = Compressed("first chunk");
    std::string second = Compressed(raw);
    std::string zdata = second.substr(12);
    // Two chunks: a good one, then the case's own.
    auto stream = [&](uint32_t c, uint32_t r, const std::string& data) {
        return U32(2) + first.substr(4) + U32(c) + U32(r) + data;
    };
    // compressBound gives zlib's largest possible compressed size for raw, so a C one above it
    // must be rejected.
    auto bound = static_cast<uint32_t>(compressBound(raw.size()));
    struct Case {
        const char* name;
        std::string stream;
        BorinResult result;
        std::vector<std::string> log;  // line starts
    } cases[] = {
        {"raw length one short",
         stream(zdata.size(), raw.size() - 1, zdata),
         9,
         {"BorinUtil::DecompressData> err -5", "BorinUtil::DecompressData> srcLen="}},
        {"raw length one long", stream(zdata.size(), raw.size() + 1, zdata), 8, {}},
        {"raw length far beyond the data", stream(zdata.size(), 200u << 20, zdata), 8, {}},
        {"cut inside zlib data",
         stream(zdata.size(), raw.size(), zdata.substr(0, 100)),
         8,
         {"BorinUtil::DecompressData> ReadData returned 8"}},
        {"corrupt zlib data",
         stream(zdata.size(), raw.size(), std::string(zdata.size(), 'x')),
         9,
         {"BorinUtil::DecompressData> err -3", "BorinUtil::DecompressData> srcLen="}},
        {"header cut",
         U32(2) + first.substr(4) + U32(5),
         8,
         {"BorinUtil::DecompressData> ReadData returned 8"}},
        {"raw length above 256 MiB",
         stream(10, 0x10000001u, zdata),
         10,
         {"BorinUtil::DecompressData> bad chunk lengths"}},
        {"huge lengths",
         stream(0xFFFFFFFFu, 0xFFFFFFFFu, zdata),
         10,
         {"BorinUtil::DecompressData> bad chunk lengths"}},
        {"compressed length above the bound",
         stream(bound + 1, raw.size(), zdata),
         10,
         {"BorinUtil::DecompressData> bad chunk lengths"}},
    };
    // Each case expects a result code and a log whose lines start, in order, with the listed
    // prefixes. The first chunk's output must remain in out.
    for (const auto& c : cases) {
        BorinDataBufferMemoryDynamic out;
        BorinResult r;
        std::string log = Captured(r, out, c.stream);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(Bytes(out), "first chunk") << c.name;  // the chunk before stays
        size_t at = 0;
        for (const auto& start : c.log) {
            EXPECT_EQ(log.compare(at, start.size(), start), 0) << c.name << ": " << log;
            at = log.find('\n', at);
            at = at == std::string::npos ? log.size() : at + 1;
        }
        // After the last listed prefix the log must be at its end, so any extra line fails the
        // case.
        EXPECT_EQ(at, log.size()) << c.name << ": " << log;
    }
}

TEST(ChunkedStream, FileSourceCutReportsIoError) {
    ScratchDir dir;
    std::string stream = Compressed(Sample(4000, 4));
    // The file lacks the last 10 bytes of a valid stream, so the read of the chunk data comes up
    // short.
    testutil::WriteFile(dir.path() / "cut", stream.substr(0, stream.size() - 10));
    BorinDataBufferFile in(dir.wide("cut"), BorinDataBufferFile::AccessRead);
    BorinDataBufferMemoryDynamic out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(BorinUtil::DecompressData(out, in), BORINRESULT_IO_ERROR);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "BorinUtil::DecompressData> ReadData returned 2\n");
}

}  // namespace
