// The received-file writer: records fed to a task from a memory buffer and
// written into a scratch install folder.
#include "patcher/app/repair_task.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <random>

#include "patch_fixture.h"
#include "patcher/app/repair_client.h"
#include "patcher/support/chunked_stream.h"

namespace {

using fixture::W;
namespace stdfs = std::filesystem;

// Row labels assume 4 MiB segments: segment 3 starts at 12 MiB, index 1024 at 4 GiB, and index
// 16384 at 64 GiB, the first refused index.
constexpr uint64_t kSeg = SEGMENT_SIZE;

std::string Bytes(size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::mt19937 gen(seed);
    for (auto& c : s)
        c = static_cast<char>(gen() | 1);  // never zero, so zero fill shows
    return s;
}

// Writes v little-endian, low byte first; 300 becomes 2C 01 00 00.
void PutU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

// Record layout: a one-byte compressed flag, the name length in UTF-16 units, the name as
// little-endian UTF-16, the checksum, the payload size, then the payload. A non-negative
// claimedSize replaces the real payload length, so the oversized rows can declare sizes they never
// carry.
std::string Record(uint8_t compressed, const std::u16string& name, uint32_t checksum,
                   const std::string& payload, int64_t claimedSize = -1) {
    std::string out(1, static_cast<char>(compressed));
    PutU32(out, static_cast<uint32_t>(name.size()));
    for (char16_t c : name) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    PutU32(out, checksum);
    PutU32(out, claimedSize < 0 ? static_cast<uint32_t>(payload.size())
                                : static_cast<uint32_t>(claimedSize));
    return out + payload;
}

// An uncompressed record whose checksum is computed from its own bytes, so the writer should
// accept it.
std::string Raw(const std::u16string& name, const std::string& bytes) {
    return Record(0, name, SegmentChecksumOf(bytes.data(), bytes.size()), bytes);
}

// The checksum covers the bytes before compression, not the compressed payload stored in the
// record.
std::string Packed(const std::u16string& name, const std::string& bytes) {
    BorinDataBufferMemoryDynamic raw, packed;
    EXPECT_EQ(raw.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), BORINRESULT_OK);
    // Rewinds raw after the write so compression starts from its first byte.
    EXPECT_EQ(raw.SetPosition(0), BORINRESULT_OK);
    EXPECT_EQ(BorinUtil::CompressData(packed, raw), BORINRESULT_OK);
    return Record(1, name, SegmentChecksumOf(bytes.data(), bytes.size()),
                  std::string(reinterpret_cast<const char*>(packed.Data()), packed.GetSize()));
}

// The result shrinks to what was actually read, so reading past the end of a file gives a shorter
// string and fails the comparison instead of matching padding.
std::string Slice(const std::string& path, uint64_t offset, size_t count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string out(count, '\0');
    in.read(out.data(), static_cast<std::streamsize>(count));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
}

class Writer : public ::testing::Test {
public:
    // Each test gets a fresh scratch folder, with the summary cache inside it and unins000.exe
    // excluded; the refusal test checks both stay untouched.
    void SetUp() override {
        root_ = dir_.str("install");
        stdfs::create_directories(root_);
        ASSERT_EQ(client_.SetInstallPath(W(root_)), 0);
        ASSERT_EQ(client_.SetSummaryCachePath(W(root_ + "/repair.cks")), 0);
        ASSERT_EQ(client_.SetExcludedFiles({W(root_ + "/unins000.exe")}), 0);
    }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }
    // Rebuilds the summary from the files now on disk so each record is applied against the
    // current state; the scan result is ignored.
    void Scan() { (void)client_.GetSummary().Scan(W(root_), client_.ExclusionPatterns()); }
    bool Has(const char16_t* name) {
        SegmentRecord r;
        return client_.GetSummary().Find(name, r);
    }
    // Received, then written: both results.
    std::pair<bool, bool> Apply(const std::string& record) {
        BorinDataBufferMemoryDynamic source;
        EXPECT_EQ(source.Write(record.data(), static_cast<uint32_t>(record.size())),
                  BORINRESULT_OK);
        EXPECT_EQ(source.SetPosition(0), BORINRESULT_OK);
        BorinAgentClientTask task;
        bool received = task.ReceiveFile(client_, source);
        bool written = task.WriteFileEnd();
        EXPECT_TRUE(task.IsFree());
        return {received, written};
    }

    fixture::ScratchDir dir_;
    std::string root_;
    BorinAgentClient client_;
};

// All rows share one install folder; each row writes its files and rescans before its record is
// applied.
TEST_F(Writer, AppliesRecordsToFilesAndSummary) {
    const std::string piece = Bytes(1000, 1);
    const std::string full = Bytes(kSeg, 2);
    // The expanded size, 3/4 of a segment plus 1000 bytes, stays under one segment, and the long
    // run of 'r' gives the compressor something to shrink.
    const std::string packedBytes = std::string(3 * kSeg / 4, 'r') + Bytes(1000, 3);
    struct Row {
        const char* label;
        std::map<std::string, uint64_t> files;  // name -> size, filled with a pattern
        std::function<std::string()> record;
        std::function<void(Writer&)> check;
    } rows[] = {
        {"checksum 0 for segment 0 deletes the file and its entry",
         {{"del.bin", 100}},
         [] { return Record(0, u"del.bin#000", 0, ""); },
         [](Writer& w) {
             EXPECT_FALSE(stdfs::exists(w.Path("del.bin")));
             EXPECT_FALSE(w.Has(u"del.bin#000"));
         }},
        {"checksum 0 for segment 3 cuts a 20 MiB file to 12 MiB",
         {{"cut.bin", 20 * 1024 * 1024}},
         [] { return Record(0, u"cut.bin#003", 0, ""); },
         [](Writer& w) {
             // Segment 3 starts at 3 × 4 MiB = 12 MiB, so the file ends there. Entry #002 stays,
             // and #003 and every later entry are dropped.
             EXPECT_EQ(stdfs::file_size(w.Path("cut.bin")), 12u * 1024 * 1024);
             EXPECT_TRUE(w.Has(u"cut.bin#002"));
             EXPECT_FALSE(w.Has(u"cut.bin#003"));
             EXPECT_FALSE(w.Has(u"cut.bin#004"));
         }},
        {"a short last segment is written at its place and ends the file",
         {{"nine.bin", 9 * 1024 * 1024}},
         [&] { return Raw(u"nine.bin#002", piece); },
         [&](Writer& w) {
             // The 9 MiB file has full segments 0 and 1 and a partial segment 2. Writing 1000
             // bytes at 8 MiB leaves 8 MiB + 1000, so the old tail beyond that is cut.
             EXPECT_EQ(stdfs::file_size(w.Path("nine.bin")), 2 * kSeg + 1000);
             EXPECT_EQ(Slice(w.Path("nine.bin"), 2 * kSeg, 1000), piece);
             SegmentRecord r;
             ASSERT_TRUE(w.client_.GetSummary().Find(u"nine.bin#002", r));
             EXPECT_EQ(r.checksum, SegmentChecksumOf(piece.data(), piece.size()));
         }},
        {"a full segment 0 keeps the rest of the file",
         {{"ten.bin", 10 * 1024 * 1024}},
         [&] { return Raw(u"ten.bin#000", full); },
         [&](Writer& w) {
             EXPECT_EQ(stdfs::file_size(w.Path("ten.bin")), 10u * 1024 * 1024);
             EXPECT_EQ(Slice(w.Path("ten.bin"), 0, kSeg), full);
             EXPECT_EQ(Slice(w.Path("ten.bin"), kSeg, 16),
                       Bytes(10 * 1024 * 1024, 9).substr(kSeg, 16));
             SegmentRecord zero, two;
             ASSERT_TRUE(w.client_.GetSummary().Find(u"ten.bin#000", zero));
             ASSERT_TRUE(w.client_.GetSummary().Find(u"ten.bin#002", two));
             EXPECT_EQ(zero.time, two.time) << "the untouched segments take the file's new time";
         }},
        {"a segment beyond the end fills the gap with zeros",
         {{"short.bin", 10}},
         [&] { return Raw(u"short.bin#001", piece); },
         [&](Writer& w) {
             // The file held 10 bytes, and segment 1 starts at 4 MiB. Bytes never produces a zero
             // byte, so zeros at offsets 10 to 109 can only come from gap filling.
             EXPECT_EQ(stdfs::file_size(w.Path("short.bin")), kSeg + 1000);
             EXPECT_EQ(Slice(w.Path("short.bin"), 10, 100), std::string(100, '\0'));
             EXPECT_EQ(Slice(w.Path("short.bin"), kSeg, 1000), piece);
         }},
        {"a missing folder chain is created",
         {},
         [&] { return Raw(u"new\\deep/f.txt#000", piece); },
         [&](Writer& w) { EXPECT_EQ(fixture::ReadFile(w.Path("new/deep/f.txt")), piece); }},
        {"a compressed record writes all its expanded bytes",
         {},
         [&] { return Packed(u"packed.bin#000", packedBytes); },
         [&](Writer& w) { EXPECT_EQ(fixture::ReadFile(w.Path("packed.bin")), packedBytes); }},
        {"index 1024 writes at 4 GiB",
         {},
         [&] { return Raw(u"sparse.bin#1024", piece); },
         [&](Writer& w) {
             // 1024 × 4 MiB = 4 GiB, an offset past the 32-bit range.
             EXPECT_EQ(stdfs::file_size(w.Path("sparse.bin")), 1024 * kSeg + 1000);
             EXPECT_EQ(Slice(w.Path("sparse.bin"), 1024 * kSeg, 1000), piece);
         }},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.label);
        for (const auto& [name, size] : row.files)
            fixture::WriteFile(Path(name), Bytes(static_cast<size_t>(size), 9));
        Scan();
        auto [received, written] = Apply(row.record());
        EXPECT_TRUE(received);
        EXPECT_TRUE(written);
        row.check(*this);
    }
}

// Every row is checked against the same three files and both possible escape targets, so no
// refused record may leave any trace.
TEST_F(Writer, RefusesRecordsBeforeTouchingAnything) {
    const std::string original = Bytes(100, 4);
    fixture::WriteFile(Path("keep.bin"), original);
    fixture::WriteFile(Path("repair.cks"), "cache");
    fixture::WriteFile(Path("unins000.exe"), "uninstaller");
    fixture::ScratchDir outside;
    // link points into a second scratch folder, so link\escape.bin would resolve outside the
    // install folder.
    stdfs::create_directory_symlink(outside.str(), Path("link"));
    Scan();
    const std::string payload = "new bytes";
    const uint32_t crc = SegmentChecksumOf(payload.data(), payload.size());
    // One unit over the 4096-unit name limit.
    std::string tooLong(4097, 'n');
    struct Row {
        const char* label;
        std::string record;
        bool received;  // refused at reception, else when written
    } rows[] = {
        {"checksum 0 with compressed 1", Record(1, u"keep.bin#000", 0, "12345"), false},
        {"checksum 0 with a payload", Record(0, u"keep.bin#000", 0, "12345"), false},
        {"compressed with size 0", Record(1, u"keep.bin#000", crc, ""), false},
        {"checksum that does not match the bytes", Record(0, u"keep.bin#000", crc + 1, payload),
         true},
        {"compressed checksum that does not match",
         [&] {
             std::string r = Packed(u"keep.bin#000", payload);
             // The checksum starts after the flag byte (1), the name length (4) and the 12-unit
             // name (24), at offset 29.
             r[1 + 4 + 2 * 12] ^= 1;  // low byte of the checksum
             return r;
         }(),
         true},
        {"the summary cache", Raw(u"repair.cks#000", payload), false},
        {"the summary cache by another spelling", Raw(u".\\repair.cks#000", payload), false},
        {"an excluded file", Raw(u"unins000.exe#000", payload), false},
        {"a parent component", Raw(u"..\\escape.bin#000", payload), false},
        {"an absolute name", Raw(u"\\tmp\\escape.bin#000", payload), false},
        {"a drive name", Raw(u"C:\\escape.bin#000", payload), false},
        {"a link out of the install folder", Raw(u"link\\escape.bin#000", payload), false},
        {"an index beyond 64 GiB", Raw(u"keep.bin#16384", payload), false},
        {"a negative index", Raw(u"keep.bin#-1", payload), false},
        {"a raw payload above 4 MiB", Record(0, u"keep.bin#000", crc, "", kSeg + 1), false},
        {"a compressed payload above its bound",
         Record(1, u"keep.bin#000", crc, "", kMaxCompressedPayload + 1), false},
        {"an expansion above 4 MiB", Packed(u"keep.bin#000", std::string(kSeg + 1, 'z')), false},
        {"a name above 4096 units",
         Raw(std::u16string(tooLong.begin(), tooLong.end()) + u"#000", payload), false},
        {"a record cut short", Raw(u"keep.bin#000", payload).substr(0, 20), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto [received, written] = Apply(row.record);
        EXPECT_EQ(received, row.received);
        // Whichever stage refuses, a record is never both received and written.
        EXPECT_FALSE(received && written);
        EXPECT_EQ(fixture::ReadFile(Path("keep.bin")), original);
        EXPECT_EQ(fixture::ReadFile(Path("repair.cks")), "cache");
        EXPECT_EQ(fixture::ReadFile(Path("unins000.exe")), "uninstaller");
        EXPECT_FALSE(stdfs::exists(outside.str("escape.bin")));
        EXPECT_FALSE(stdfs::exists(dir_.str("escape.bin")));
    }
}

}  // namespace
