// The file-tree summary: segment names and checksums, the scan and its reuse
// of unchanged files, exclusions and the "0stf" form.
#include "patcher/app/file_tree_summary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <random>

#include "patch_fixture.h"
#include "patcher/support/log.h"

namespace {

using fixture::W;
namespace stdfs = std::filesystem;

// Files are cut into pieces of this many bytes: a file of exactly kSeg bytes gives one entry, and
// one byte more gives two.
constexpr size_t kSeg = SEGMENT_SIZE;

// The CRC as its definition states it, bit by bit.
uint32_t BitwiseCrc(const std::string& bytes) {
    // The register starts at 0 and bytes enter at the top bit, with polynomial 0x04C11DB7, no
    // reflection and no final XOR. SegmentCrc must equal this for every length tried below.
    uint32_t r = 0;
    for (unsigned char b : bytes) {
        r ^= uint32_t{b} << 24;
        for (int i = 0; i < 8; ++i)
            r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    }
    return r;
}

// Gives reproducible bytes from a Mersenne Twister seeded with seed; each 32-bit output is cut to
// its low byte.
std::string Bytes(size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::mt19937 gen(seed);
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Moves the file's modification time forward, so a scan sees a change even when the size stays the
// same.
void Touch(const std::string& path, int secondsAhead) {
    stdfs::last_write_time(path, stdfs::last_write_time(path) + std::chrono::seconds(secondsAhead));
}

// Returns entry names in summary order, each UTF-16 unit narrowed to one char; the tests use ASCII
// names only.
std::vector<std::string> Names(FileTreeSummary& summary) {
    std::vector<std::string> names;
    for (const auto& e : summary.Entries())
        names.push_back(std::string(e.name.begin(), e.name.end()));
    return names;
}

// Collects the checksum lines the scan writes, in order.
class ChecksumLines : public BorinSystemLogObserver {
public:
    // Registers in the constructor and unregisters in the destructor, so only log lines written
    // while the object exists are collected.
    ChecksumLines() { RegisterLogObserver(this); }
    ~ChecksumLines() override { UnregisterLogObserver(this); }
    void OnLog(const std::u16string& line) override {
        // The mutex guards lines against OnLog calls made at the same time; rfind at position 0 is
        // a prefix test.
        std::lock_guard<std::mutex> hold(lock);
        if (line.rfind(u" Checksum ", 0) == 0)
            lines.emplace_back(line.begin(), line.end());
    }
    std::mutex lock;
    std::vector<std::string> lines;
};

TEST(SegmentNames, FormPathAndIndex) {
    struct Row {
        const char16_t* path;
        int32_t index;
        const char16_t* name;
    } rows[] = {{u"a", 0, u"a#000"},
                {u"dir\\f.bin", 12, u"dir\\f.bin#012"},
                {u"x", 1000, u"x#1000"},
                {u"n", -1, u"n#-01"}};
    // The index is zero-padded to three characters, sign included: 12 gives #012 and -1 gives
    // #-01, while 1000 keeps four digits. The name splits back into path and index.
    for (const auto& row : rows) {
        EXPECT_EQ(SegmentName(row.path, row.index), row.name);
        EXPECT_EQ(SegmentFilePath(row.name), row.path);
        EXPECT_EQ(SegmentIndex(row.name), row.index);
    }
    // A '#' inside the path survives because only the last '#' separates the index; a name with no
    // '#' is all path, with index 0.
    EXPECT_EQ(SegmentFilePath(u"a#b\\c.txt#002"), u"a#b\\c.txt");
    EXPECT_EQ(SegmentIndex(u"a#b\\c.txt#002"), 2);
    EXPECT_EQ(SegmentFilePath(u"plain"), u"plain");
    EXPECT_EQ(SegmentIndex(u"plain"), 0);
}

TEST(SegmentChecksum, KnownValuesAndTableMatchesDefinition) {
    // These are fixed values: the CRC of "abc" is 0x2C17398C, and the checksum is 1 for no bytes
    // and for 5000 zero bytes.
    EXPECT_EQ(SegmentCrc("abc", 3), 0x2C17398Cu);
    EXPECT_EQ(SegmentChecksumOf("", 0), 1u);
    std::string zeros(5000, '\0');
    EXPECT_EQ(SegmentChecksumOf(zeros.data(), zeros.size()), 1u);
    // Short inputs go through the table, long ones are folded first.
    for (size_t size : {1u, 7u, 8u, 9u, 63u, 255u, 256u, 257u, 1000u, 4099u, 65541u}) {
        // Sizes straddle 8 and 256 and go past 64 KiB; each size is also the seed of its bytes.
        std::string bytes = Bytes(size, static_cast<unsigned>(size));
        EXPECT_EQ(SegmentCrc(bytes.data(), bytes.size()), BitwiseCrc(bytes)) << size;
        // Continuing from a register gives the CRC of the whole.
        std::string more = Bytes(300, 1);
        EXPECT_EQ(SegmentCrc(more.data(), more.size(), SegmentCrc(bytes.data(), bytes.size())),
                  BitwiseCrc(bytes + more))
            << size;
    }
}

TEST(Wildcard, MatchesWholePath) {
    struct Row {
        const char16_t* pattern;
        const char16_t* text;
        bool match;
    } rows[] = {
        {u"*ab", u"aab", true},     {u"*", u"anything\\at.all", true},
        {u"*", u"", true},          {u"a*c", u"abbbc", true},
        {u"a*c", u"abcd", false},   {u"ab", u"AB", false},
        {u"*.exe", u"x.exe", true}, {u"unins000.exe", u"sub\\unins000.exe", false},
    };
    // Matching covers the whole text and is case-sensitive. '*' also crosses backslashes, while a
    // pattern without '*' never matches a name inside a subfolder.
    for (const auto& row : rows)
        EXPECT_EQ(MatchWildcard(row.pattern, row.text), row.match) << std::string(
            row.pattern, row.pattern + std::char_traits<char16_t>::length(row.pattern));
    // IsExcludedPath takes a segment name: the #000 suffix is dropped and the rest must equal the
    // pattern, so repair.cks.old is not excluded.
    EXPECT_TRUE(IsExcludedPath(u"repair.cks#000", {u"repair.cks"}));
    EXPECT_FALSE(IsExcludedPath(u"repair.cks.old#000", {u"repair.cks"}));
}

TEST(Scan, SegmentsPerFileSize) {
    fixture::ScratchDir dir;
    // The empty file gives no entry, four gives one, and fourplus gives two; its second entry sums
    // only the single trailing byte.
    const std::string tail = Bytes(1, 3);
    fixture::WriteFile(dir.str("empty"), "");
    fixture::WriteFile(dir.str("four"), std::string(kSeg, 'x'));
    fixture::WriteFile(dir.str("fourplus"), std::string(kSeg, 'y') + tail);
    FileTreeSummary summary;
    EXPECT_EQ(summary.Scan(W(dir.str()), {}), 0);
    EXPECT_EQ(Names(summary),
              (std::vector<std::string>{"four#000", "fourplus#000", "fourplus#001"}));
    SegmentRecord last;
    ASSERT_TRUE(summary.Find(u"fourplus#001", last));
    EXPECT_EQ(last.checksum, SegmentChecksumOf(tail.data(), 1));
    // An entry's time is the file's modification time in whole seconds since the system clock's
    // epoch.
    EXPECT_EQ(static_cast<int64_t>(last.time),
              std::chrono::duration_cast<std::chrono::seconds>(
                  std::chrono::file_clock::to_sys(stdfs::last_write_time(dir.str("fourplus")))
                      .time_since_epoch())
                  .count());
}

TEST(Scan, BreadthFirstInPathOrderAndHashInFolderName) {
    fixture::ScratchDir dir;
    fixture::WriteFile(dir.str("b.txt"), "b");
    fixture::WriteFile(dir.str("a/x.txt"), "x");
    fixture::WriteFile(dir.str("a/sub/y.txt"), "y");
    fixture::WriteFile(dir.str("c/z.txt"), "z");
    fixture::WriteFile(dir.str("a#b/c.txt"), "c");
    FileTreeSummary summary;
    // The collector is created before Scan, so the scan's checksum lines are caught.
    ChecksumLines seen;
    (void)summary.Scan(W(dir.str()), {});
    const std::string root = dir.str() + "\\";
    std::vector<std::string> expected;
    // The expected order is the root's file, then files one folder deep taken folder by folder in
    // name order (a, a#b, c), then a\sub. Each line holds root, relative path and #000.
    for (const char* name : {"b.txt", "a\\x.txt", "a#b\\c.txt", "c\\z.txt", "a\\sub\\y.txt"})
        expected.push_back(" Checksum " + root + name + "#000 ..\n");
    // The listing joins names with either separator; only the order matters here.
    for (auto* list : {&expected, &seen.lines})
        for (auto& e : *list)
            for (auto& c : e)
                if (c == '/')
                    c = '\\';
    EXPECT_EQ(seen.lines, expected);
    SegmentRecord entry;
    // The folder a#b must come back whole, because only the final '#' starts the index.
    ASSERT_TRUE(summary.Find(u"a#b\\c.txt#000", entry));
    EXPECT_EQ(SegmentFilePath(entry.name), u"a#b\\c.txt");
}

TEST(Scan, ReusesUnchangedFilesAndResumsChangedOnes) {
    fixture::ScratchDir dir;
    const std::string same = Bytes(kSeg + 10, 1);
    const std::string big = Bytes(2 * kSeg + 1, 2);
    fixture::WriteFile(dir.str("same.bin"), same);
    fixture::WriteFile(dir.str("big.bin"), big);
    FileTreeSummary summary;
    (void)summary.Scan(W(dir.str()), {});
    // same.bin (kSeg+10 bytes) gives 2 entries and big.bin (2*kSeg+1) gives 3, making 5 in all.
    ASSERT_EQ(summary.Size(), 5u);

    uint64_t before = SegmentReadCount();
    (void)summary.Scan(W(dir.str()), {});
    EXPECT_EQ(SegmentReadCount(), before) << "an unchanged tree reads no file data";

    // Same size, new bytes in the first segment, new time: every segment of
    // that file is summed again, the other file is left alone.
    std::string changed = big;
    changed[5] ^= 0x55;
    fixture::WriteFile(dir.str("big.bin"), changed);
    Touch(dir.str("big.bin"), 10);
    before = SegmentReadCount();
    (void)summary.Scan(W(dir.str()), {});
    // The rescan reads exactly 3 segments, all of big.bin, and none of the 2 in same.bin.
    EXPECT_EQ(SegmentReadCount() - before, 3u);
    SegmentRecord first;
    ASSERT_TRUE(summary.Find(u"big.bin#000", first));
    EXPECT_EQ(first.checksum, SegmentChecksumOf(changed.data(), kSeg));

    // Shrunk from three segments to one: entries 1 and 2 go.
    fixture::WriteFile(dir.str("big.bin"), "short");
    // Moving the time ahead again makes the scan treat the shrunk file as changed.
    Touch(dir.str("big.bin"), 20);
    (void)summary.Scan(W(dir.str()), {});
    // big.bin keeps only #000, and same.bin's two entries stay as they were.
    EXPECT_EQ(Names(summary),
              (std::vector<std::string>{"big.bin#000", "same.bin#000", "same.bin#001"}));
}

TEST(Scan, ExcludesByRelativePath) {
    fixture::ScratchDir dir;
    fixture::WriteFile(dir.str("unins000.exe"), "u");
    fixture::WriteFile(dir.str("sub/unins000.exe"), "u");
    fixture::WriteFile(dir.str("repair.cks"), "c");
    FileTreeSummary summary;
    (void)summary.Scan(W(dir.str()), {u"unins000.exe", u"repair.cks"});
    EXPECT_EQ(Names(summary), (std::vector<std::string>{"sub\\unins000.exe#000"}));
}

TEST(Scan, LinkedFolderIsNotFollowed) {
    fixture::ScratchDir dir;
    fixture::WriteFile(dir.str("a/f.txt"), "f");
    // a/loop points back at a, and only the real file under a may be listed.
    stdfs::create_directory_symlink(dir.str("a"), dir.str("a/loop"));
    FileTreeSummary summary;
    (void)summary.Scan(W(dir.str()), {});
    EXPECT_EQ(Names(summary), (std::vector<std::string>{"a\\f.txt#000"}));
}

TEST(RegisterSegment, GivenChecksumMovesEveryEntryOfTheFileToItsTime) {
    fixture::ScratchDir dir;
    fixture::WriteFile(dir.str("f.bin"), Bytes(2 * kSeg, 4));
    FileTreeSummary summary;
    (void)summary.Scan(W(dir.str()), {});
    // After the file's time moves on, registering #001 with a given checksum reads no data and
    // stores 0x1234. It also gives #000 the same new time, while a file that does not exist is
    // refused.
    Touch(dir.str("f.bin"), 30);
    const uint64_t reads = SegmentReadCount();
    ASSERT_TRUE(summary.RegisterSegment(W(dir.str("f.bin#001")), u"f.bin#001", 0x1234));
    EXPECT_EQ(SegmentReadCount(), reads);
    SegmentRecord zero, one;
    ASSERT_TRUE(summary.Find(u"f.bin#000", zero));
    ASSERT_TRUE(summary.Find(u"f.bin#001", one));
    EXPECT_EQ(one.checksum, 0x1234u);
    EXPECT_EQ(zero.time, one.time);
    EXPECT_FALSE(summary.RegisterSegment(W(dir.str("missing#000")), u"missing#000", 5));
}

TEST(SerialisedForm, RoundTripsAndRejectsForeignOrOversized) {
    FileTreeSummary summary;
    BorinDataBufferMemoryDynamic first;
    {
        fixture::ScratchDir dir;
        fixture::WriteFile(dir.str("a/b.txt"), "hello");
        fixture::WriteFile(dir.str("c.bin"), Bytes(kSeg + 3, 5));
        (void)summary.Scan(W(dir.str()), {});
    }
    ASSERT_EQ(summary.Write(first), 0);
    const std::string bytes(reinterpret_cast<const char*>(first.Data()), first.GetSize());
    // The form starts with the 4-byte tag "0stf" followed by a byte of 3.
    EXPECT_EQ(bytes.substr(0, 4), std::string("0stf"));
    EXPECT_EQ(static_cast<uint8_t>(bytes[4]), 3);

    FileTreeSummary back;
    ASSERT_EQ(first.SetPosition(0), BORINRESULT_OK);
    // Read followed by Write must reproduce the first form byte for byte.
    ASSERT_EQ(back.Read(first), 0);
    BorinDataBufferMemoryDynamic second;
    ASSERT_EQ(back.Write(second), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(second.Data()), second.GetSize()), bytes);

    // The rows reuse back, which holds 3 entries (a/b.txt once, c.bin twice). A wrong tag leaves 0
    // entries, and a form 3 bytes short fails at end of data keeping the 2 entries read before it.
    // The hand-made last row is refused with none.
    struct Row {
        const char* label;
        std::string input;
        int32_t result;
        size_t entries;
    } rows[] = {
        {"foreign tag", "0stg" + bytes.substr(4), BORINRESULT_BAD_DATA, 0},
        {"short", bytes.substr(0, bytes.size() - 3), BORINRESULT_END_OF_DATA, 2},
        {"long name", std::string("0stf\1\0\0\0\x01\x10\0\0", 12) + std::string(100, 'a'),
         BORINRESULT_BAD_DATA, 0},
    };
    for (const auto& row : rows) {
        BorinDataBufferMemoryDynamic in;
        ASSERT_EQ(in.Write(row.input.data(), static_cast<uint32_t>(row.input.size())),
                  BORINRESULT_OK);
        ASSERT_EQ(in.SetPosition(0), BORINRESULT_OK);
        // Each Read replaces the earlier contents, since Size reports only what this input gave.
        EXPECT_EQ(back.Read(in), row.result) << row.label;
        EXPECT_EQ(back.Size(), row.entries) << row.label;
    }
}

}  // namespace
