// The command host's archive file: the empty file the writer makes, and the
// reader over files built here byte by byte, with an installer that records
// what it was asked to install instead of asking the daemon.
#include "util/host_archive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/data/results_log.h"
#include "foundation/workers/worker_pool.h"
#include "platform/file_system.h"
#include "tags/binary_format.h"
#include "tags/cdp_archive.h"

namespace {

// Writes v as four bytes, lowest first: byte i is v shifted right by 8*i and cut to a char, so 28
// becomes 0x1c, 0, 0, 0.
std::string Le32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>(v >> (8 * i));
    return out;
}

// The record form of a KUID is the content id word, then a word with the version in the bits from
// 25 up and the user id kept to its low 25 bits. Version 1 with user 5 gives (1 << 25) | 5 =
// 0x02000005.
std::string KuidRecord(const KUID& k) {
    return Le32(static_cast<uint32_t>(k.contentId)) +
           Le32((static_cast<uint32_t>(k.version) << 25) |
                (static_cast<uint32_t>(k.userId) & 0x1FFFFFF));
}

// Builds the binary tag body of one entry: a container whose "kind" is scenery, with a "kuid" tag
// unless kuid is NULL_KUID. A failed write fails the test but still returns whatever was written.
std::string Container(const KUID& kuid) {
    Soup soup;
    soup.EnsureContainer();
    if (kuid != NULL_KUID)
        soup.SetNamedKUID(TagName("kuid"), kuid);
    soup.SetNamedText(TagName("kind"), "scenery");
    std::string out;
    EXPECT_TRUE(WriteBinarySoup(soup, out));
    return out;
}

// One entry to put in an archive. The record KUID and the container's KUID may differ, and
// endShift lets a case store a wrong end offset.
struct Entry {
    KUID kuid;
    KUID inside;           // the container's "kuid" tag
    int32_t endShift = 0;  // added to the true end offset
};

// A whole archive; format 0 has no version float.
std::string Archive(int32_t format, int32_t stamp, const std::vector<Entry>& entries) {
    // Layout: magic, format, a float version for format 1 only, a total-length word, the stamp,
    // then each entry, then the terminator. The length word therefore sits at offset 12 for format
    // 1 and at offset 8 for format 0.
    std::string out = Le32(kArchiveMagic) + Le32(static_cast<uint32_t>(format));
    if (format == 1) {
        float v = 3.7f;
        uint32_t bits;
        // Copies the float's bit pattern into an integer so Le32 can write it as it lies in
        // memory.
        std::memcpy(&bits, &v, 4);
        out += Le32(bits);
    }
    // The total length is known only once the terminator is appended, so a zero is written here
    // and overwritten at the end.
    const size_t lengthAt = out.size();
    out += Le32(0) + Le32(static_cast<uint32_t>(stamp));
    for (const Entry& e : entries) {
        const std::string body = Container(e.inside);
        out += KuidRecord(e.kuid);
        // The stored end is the absolute offset just past the body: the current size plus 4 for
        // this word plus the body size. For the first format 1 entry, the 20-byte header plus the
        // 8-byte record gives 28 + 4 + body size.
        const uint32_t end =
            static_cast<uint32_t>(out.size() + 4 + body.size()) + static_cast<uint32_t>(e.endShift);
        out += Le32(end) + body;
    }
    // The terminator is eight 0xff bytes, and the length written next counts them.
    out += std::string(8, '\xff');
    out.replace(lengthAt, 4, Le32(static_cast<uint32_t>(out.size())));
    return out;
}

struct Installed {
    KUID kuid;
    int32_t mode;
};
// Each FakeInstall call appends here, so a case can check how many installs were made and with
// which modes. It is cleared before every test and every case.
std::vector<Installed> gInstalled;

// Takes the KUID from the entry's own container, not from the archive record. A NULL_KUID return
// stands for the daemon refusing; the "install refused" case shows that this leaves the KUID in
// the list without logging an error.
KUID FakeInstall(CDPAsset& entry, ResultsLog&, int32_t mode) {
    const KUID kuid = entry.GetSoup().GetNamedKUID(TagName("kuid"), NULL_KUID);
    gInstalled.push_back({kuid, mode});
    // The daemon refuses assets of user 666.
    return kuid.userId == 666 ? NULL_KUID : kuid;
}

class HostArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(platform::fs::make_temp_directory("velmar-archive", dir_), 0);
        gInstalled.clear();
    }
    void TearDown() override { (void)platform::fs::remove_tree(dir_); }  // scratch clean-up

    // Every call writes the same file name, so each case replaces the previous file.
    std::string Write(const std::string& bytes) {
        const std::string path = dir_ + "/assets.crak";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Joins all message texts, one per line, for substring checks and failure output.
    static std::string Texts(ResultsLog& log) {
        std::string out;
        for (uint32_t i = 0; i < log.GetMessageCount(); ++i)
            out += std::string(log.GetMessage(i).text.Text()) + "\n";
        return out;
    }

    std::string dir_;
};

// kRefused has user id 666, the one FakeInstall refuses.
const KUID kA(100, 1, 0), kB(100, 2, 0), kC(100, 3, 0), kRefused(666, 1, 0);

TEST_F(HostArchiveTest, AnEmptyListWritesTheHeaderAndTheTerminator) {
    ResultsLog log;
    const std::string path = dir_ + "/empty.crak";
    EXPECT_TRUE(CommandHostWriteArchive(0x01020304, path, {}, log));
    // 20 header bytes plus the 8-byte terminator make 28, which is the value the length word must
    // hold.
    const std::string expected = std::string("crak") + Le32(1) +
                                 std::string("\xcd\xcc\x6c\x40", 4) + Le32(28) + Le32(0x01020304) +
                                 std::string(8, '\xff');
    EXPECT_EQ(Read(path), expected);
}

TEST_F(HostArchiveTest, AWriterThatCannotCreateItsFileReportsFailure) {
    ResultsLog log;
    // The parent folders do not exist, so the file cannot be created.
    EXPECT_FALSE(CommandHostWriteArchive(1, dir_ + "/no/such/folder/a.crak", {}, log));
}

TEST_F(HostArchiveTest, InstallCases) {
    const std::string good = Archive(1, 77, {{kA, kA}, {kB, kB}});
    // cut loses the last terminator byte, so the length word no longer matches the file size.
    // nanVersion overwrites the format 1 version float at offset 8 with a NaN pattern.
    std::string cut = good;
    cut.pop_back();
    std::string badMagic = good;
    badMagic[0] = 'x';
    std::string nanVersion = Archive(1, 77, {{kA, kA}});
    nanVersion.replace(8, 4, Le32(0x7fc00000));
    const struct {
        const char* name;
        std::string bytes;
        int32_t stamp;
        std::vector<KUID> asked;
        std::vector<KUID> left;
        std::vector<int32_t> modes;  // of the installs made, in order
        // An empty string means the log must hold no error at all.
        const char* error;           // the one error expected, or ""
        bool result;
    } cases[] = {
        {"same stamp", good, 77, {kA, kB}, {}, {10, 10}, "", true},
        {"other stamp", good, 78, {kA, kB}, {kA, kB}, {}, "$vad_archive_unreadable", false},
        {"cut by one byte", cut, 77, {kA, kB}, {kA, kB}, {}, "$vad_archive_unreadable", false},
        {"wrong magic", badMagic, 77, {kA}, {kA}, {}, "$vad_archive_unreadable", false},
        {"format 0", Archive(0, 77, {{kA, kA}}), 77, {kA}, {}, {2}, "", true},
        {"format 5", Archive(5, 77, {{kA, kA}}), 77, {kA}, {kA}, {}, "$vad_archive_version", false},
        {"version not a number", nanVersion, 77, {kA}, {}, {2}, "", true},
        {"not in the file", good, 77, {kC, kA}, {kC}, {10}, "", true},
        {"only the asked ones", good, 77, {kB}, {}, {10}, "", true},
        {"container names another asset", Archive(1, 77, {{kA, kB}}), 77, {kA}, {kA}, {}, "", true},
        {"install refused",
         Archive(1, 77, {{kRefused, kRefused}, {kA, kA}}),
         77,
         {kRefused, kA},
         {kRefused},
         {10, 10},
         "",
         true},
        {"end offset points back",
         Archive(1, 77, {{kA, kA, -40}, {kB, kB}}),
         77,
         {kA, kB},
         {kA, kB},
         {},
         "$vad_archive_unreadable",
         false},
        {"end offset past the file",
         Archive(1, 77, {{kA, kA, 4000}}),
         77,
         {kA},
         {kA},
         {},
         "$vad_archive_unreadable",
         false},
        {"no terminator", good.substr(0, good.size() - 8), 77, {kA}, {}, {10}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = c.bytes;
        // Truncating the terminator alone would also make the length word wrong. This rewrites the
        // format 1 length word so that the missing terminator is the only difference from good.
        if (std::string(c.name) == "no terminator")  // keep the length field true
            bytes.replace(12, 4, Le32(static_cast<uint32_t>(bytes.size())));
        gInstalled.clear();
        ResultsLog log;
        // A copy, because the call removes each KUID it installs from the list it is given, and
        // the result is compared with left.
        std::vector<KUID> kuids = c.asked;
        EXPECT_EQ(CommandHostInstallArchive(c.stamp, kuids, Write(bytes), log, FakeInstall),
                  c.result);
        EXPECT_EQ(kuids, c.left);
        std::vector<int32_t> modes;
        for (const Installed& i : gInstalled)
            modes.push_back(i.mode);
        EXPECT_EQ(modes, c.modes);
        if (*c.error) {
            EXPECT_EQ(log.GetErrorCount(), 1) << Texts(log);
            EXPECT_NE(Texts(log).find(c.error), std::string::npos) << Texts(log);
        } else {
            EXPECT_EQ(log.GetErrorCount(), 0) << Texts(log);
        }
    }
}

// A file that cannot be opened reports the version error, not the unreadable one, and leaves the
// asked list untouched.
TEST_F(HostArchiveTest, AMissingFileIsAnUnknownFormat) {
    ResultsLog log;
    std::vector<KUID> kuids{kA};
    EXPECT_FALSE(CommandHostInstallArchive(1, kuids, dir_ + "/absent.crak", log, FakeInstall));
    EXPECT_EQ(kuids, std::vector<KUID>{kA});
    EXPECT_NE(Texts(log).find("$vad_archive_version"), std::string::npos);
}

TEST(CommandHostValidateTest, RunsOnTheMainThreadWhenCalledFromAnother) {
    // From here on, work queued for the main thread can only run when this thread pumps the pool.
    InitialiseApplication("VelmarUtil");  // this thread becomes the main thread
    VelmarWorker& pool = VelmarWorker::Instance();
    ResultsLog log;
    std::atomic<bool> done{false};
    bool valid = true;
    std::thread caller([&] {
        // A folder outside every database: the check says not valid.
        valid = CommandHostValidate(Nimb::PString("editing"), "not/in/userdata", log);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits up to 30 s for the caller's request to be queued; the deadline keeps a broken queue
    // from hanging the test.
    while (!pool.HasWork() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(pool.HasWork());
    // Queued for this thread, so the caller is still waiting.
    EXPECT_FALSE(done.load());
    // Runs queued callbacks until the caller's call returns or the same deadline passes.
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        pool.RunNextCallback(0);
    caller.join();
    EXPECT_FALSE(valid);
}

}  // namespace
