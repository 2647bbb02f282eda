// The repair client against the repair test server (tests/peers/repair_server.py),
// which computes the differing segments of its reference tree itself. One
// server serves the suite; each test tells it its tree and behaviour
// through the control file.
#include "patcher/app/repair_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "../support/peer_process.h"
#include "patch_fixture.h"
#include "patcher/app/repair_settings.h"
#include "patcher/support/file_buffer.h"
#include "platform/environment.h"
#include "platform/socket.h"

namespace {

using fixture::W;
namespace stdfs = std::filesystem;

// Test files are sized around this value so that one file spans several segments, named #000, #001
// and so on.
constexpr uint64_t kSeg = SEGMENT_SIZE;
constexpr uint32_t kLoopback = 0x7F000001;

// The same size and seed always give the same bytes, so a test can rebuild expected content later,
// e.g. Bytes(kSeg + 3, 4) when it checks new.bin's checksum.
std::string Bytes(size_t size, unsigned seed) {
    std::string s(size, '\0');
    std::mt19937 gen(seed);
    for (auto& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Polls with a deadline that a loaded machine does not reach.
bool WaitFor(const std::function<bool()>& done, int seconds = 180) {
    // Polls every 5 ms until done() is true; returns false once the deadline has passed.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The install tree without the client's own files.
fixture::Tree InstallDigests(const std::string& root) {
    // Drops the two names that ConfigureRepairClient excludes (see the RepairSettings test), so
    // the install can be compared with the reference tree.
    fixture::Tree tree = fixture::Digests(root);
    tree.erase("repair.cks");
    tree.erase("unins000.exe");
    return tree;
}

class Repair : public ::testing::Test {
protected:
    // One server serves the whole suite; each test steers it through control.json in the shared
    // folder, which outlives the scratch folder of any single test.
    static void SetUpTestSuite() {
        shared_ = new fixture::ScratchDir();
        server_ = new testutil::PeerProcess(
            VELMAR_PYTHON, "repair_server.py",
            {"--root", shared_->str(), "--control", shared_->str("control.json")});
        // The product's port is 6000; the server here listens where the system put it.
        platform::SetEnvironment("VELMAR_REPAIR_PORT", std::to_string(server_->port()));
    }
    static void TearDownTestSuite() {
        // The server is deleted before the folder it serves.
        delete server_;
        delete shared_;
        platform::UnsetEnvironment("VELMAR_REPAIR_PORT");
    }
    // Each test gets empty install and reference folders of its own, and the server goes back to
    // normal mode.
    void SetUp() override {
        install_ = dir_.str("install");
        reference_ = dir_.str("reference");
        stdfs::create_directories(install_);
        stdfs::create_directories(reference_);
        Control("normal");
    }
    // Restores the 120 s receive time-out, so a shorter one set by one test does not carry into
    // the next.
    void TearDown() override { SetSocketReceiveTimeout(std::chrono::seconds(120)); }

    // extra must start with a comma; for example, mode "short" with ", \"send\": 2" gives {"root":
    // "<reference>", "mode": "short", "send": 2}.
    void Control(const std::string& mode, const std::string& extra = "") {
        fixture::WriteFile(
            shared_->str("control.json"),
            "{\"root\": \"" + reference_ + "\", \"mode\": \"" + mode + "\"" + extra + "}");
    }
    std::unique_ptr<BorinAgentClient> Client() {
        auto client = std::make_unique<BorinAgentClient>();
        ConfigureRepairClient(*client, W(install_), kLoopback);
        return client;
    }
    // Starts a client and waits for its thread to end.
    std::unique_ptr<BorinAgentClient> Run() {
        auto client = Client();
        client->Start();
        // EXPECT rather than ASSERT, so the client is still returned after a 180 s time-out and
        // the caller's checks still run.
        EXPECT_TRUE(WaitFor([&] { return !client->IsRunning(); })) << "the client did not end";
        return client;
    }
    // The content is the same on both sides, so the file yields no segment records.
    void Both(const std::string& name, const std::string& bytes) {
        fixture::WriteFile(install_ + "/" + name, bytes);
        fixture::WriteFile(reference_ + "/" + name, bytes);
    }
    // Read returns 0 on success; tests call this to show that repair.cks exists and can be parsed.
    void LoadCache(FileTreeSummary& cache) {
        BorinDataBufferFile file(W(install_ + "/repair.cks"), BorinDataBufferFile::AccessRead);
        EXPECT_EQ(cache.Read(file), 0);
    }

    static fixture::ScratchDir* shared_;
    static testutil::PeerProcess* server_;
    fixture::ScratchDir dir_;
    std::string install_;
    std::string reference_;
};

fixture::ScratchDir* Repair::shared_ = nullptr;
testutil::PeerProcess* Repair::server_ = nullptr;

TEST_F(Repair, FullRunMakesTheInstallEqualToTheServersTree) {
    // 2 * kSeg + 77 bytes make three segments, and the flipped byte at kSeg + 5 changes only #001.
    const std::string nine = Bytes(2 * kSeg + 77, 1);
    std::string nineOld = nine;
    nineOld[kSeg + 5] ^= 0x40;
    const std::string four = Bytes(kSeg, 2);
    fixture::WriteFile(reference_ + "/changed.bin", nine);
    fixture::WriteFile(install_ + "/changed.bin", nineOld);
    fixture::WriteFile(reference_ + "/trunc.bin", four);
    // The install copy is kSeg + 5 bytes longer than the one-segment reference, so the client must
    // cut it back to kSeg.
    fixture::WriteFile(install_ + "/trunc.bin", four + Bytes(kSeg + 5, 3));
    fixture::WriteFile(reference_ + "/dir/sub/new.bin", Bytes(kSeg + 3, 4));
    fixture::WriteFile(reference_ + "/dir/small.txt", "small");
    // The copies differ in one letter, which gives one segment.
    fixture::WriteFile(install_ + "/dir/small.txt", "smalL");
    fixture::WriteFile(install_ + "/gone.txt", "remove me");
    Both("same.bin", Bytes(300000, 5));
    // Excluded from repair, so it must survive unchanged even though the reference has no such
    // file.
    fixture::WriteFile(install_ + "/unins000.exe", "local uninstaller");

    auto client = Run();
    EXPECT_TRUE(client->Succeeded());
    EXPECT_EQ(client->GetStage(), REPAIR_STAGE_DONE);
    EXPECT_EQ(client->GetError(), 0);
    EXPECT_EQ(client->GetProgress(), 1.0f);
    // changed#001, trunc#001 (cut), new#000, new#001, small#000, gone#000 (delete)
    EXPECT_EQ(client->GetSegmentCount(), 6u);
    EXPECT_EQ(client->GetSegmentsReceived(), 6u);
    // InstallDigests drops repair.cks and unins000.exe, so only repaired content is compared.
    EXPECT_EQ(InstallDigests(install_), fixture::Digests(reference_));
    EXPECT_EQ(fixture::ReadFile(install_ + "/unins000.exe"), "local uninstaller");

    // The saved cache describes the repaired tree: a new run gets nothing.
    FileTreeSummary cache;
    LoadCache(cache);
    SegmentRecord entry;
    ASSERT_TRUE(cache.Find(u"dir\\sub\\new.bin#001", entry));
    // The checksum of new.bin's 3-byte tail: bytes kSeg to kSeg + 2 of the same seed-4 data.
    EXPECT_EQ(entry.checksum, SegmentChecksumOf(Bytes(kSeg + 3, 4).data() + kSeg, 3));
    // A deleted file leaves no entry in the cache.
    EXPECT_FALSE(cache.Find(u"gone.txt#000", entry));
    // The first client is destroyed before the second one starts, so the two never run against the
    // install at the same time.
    client.reset();
    auto again = Run();
    EXPECT_TRUE(again->Succeeded());
    EXPECT_EQ(again->GetSegmentCount(), 0u);
}

TEST_F(Repair, SecondRunOfAnUnchangedTreeReadsNoFileData) {
    Both("a.bin", Bytes(kSeg + 10, 6));
    Both("b/c.txt", "text");
    fixture::WriteFile(reference_ + "/d.bin", Bytes(5000, 7));
    fixture::WriteFile(install_ + "/d.bin", Bytes(5000, 8));
    auto first = Run();
    ASSERT_TRUE(first->Succeeded());
    // Only d.bin differs between the trees, which gives the single record.
    EXPECT_EQ(first->GetSegmentCount(), 1u);
    first.reset();

    // A counter of segment reads; if it does not change during the second run, that run trusted
    // the saved cache instead of reading file data.
    const uint64_t reads = SegmentReadCount();
    auto second = Run();
    EXPECT_TRUE(second->Succeeded());
    EXPECT_EQ(second->GetSegmentCount(), 0u);
    EXPECT_EQ(SegmentReadCount(), reads);
}

TEST_F(Repair, EndsByStageAndErrorWhenTheServerMisbehaves) {
    for (int i = 0; i < 3; ++i)
        fixture::WriteFile(reference_ + "/f" + std::to_string(i) + ".txt",
                           "file " + std::to_string(i));
    // Each row sets a server mode and gives the stage and error at which the client must stop.
    struct Row {
        const char* label;
        const char* mode;
        std::string extra;
        int32_t stage;
        int32_t error;
        bool shortTimeout;
        bool firstWritten;  // f0.txt, the first record
    } rows[] = {
        {"handshake other than 6", "bad-handshake", "", REPAIR_STAGE_CONNECTING,
         BORINRESULT_BAD_DATA, false, false},
        {"no count after the summary", "silent", "", REPAIR_STAGE_SENDING_SUMMARY,
         BORINRESULT_NETWORK_ERROR, true, false},
        {"silence after one record", "stall", ", \"send\": 1", REPAIR_STAGE_RECEIVING,
         BORINRESULT_NETWORK_ERROR, true, true},
        {"a record for an excluded file", "excluded", ", \"name\": \"unins000.exe#000\"",
         REPAIR_STAGE_RECEIVING, BORINRESULT_NETWORK_ERROR, false, true},
        {"a record for the summary cache", "excluded", "", REPAIR_STAGE_RECEIVING,
         BORINRESULT_NETWORK_ERROR, false, true},
        {"a wrong checksum", "bad-checksum", "", REPAIR_STAGE_RECEIVING, BORINRESULT_NETWORK_ERROR,
         false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // Wipes the install so that an f0.txt left by an earlier row cannot satisfy firstWritten.
        stdfs::remove_all(install_);
        fixture::WriteFile(install_ + "/unins000.exe", "local");
        Control(row.mode, row.extra);
        // In the silent and stall modes the server stops sending, so only a short receive time-out
        // ends the client's read quickly.
        SetSocketReceiveTimeout(row.shortTimeout ? std::chrono::seconds(2)
                                                 : std::chrono::seconds(120));
        auto client = Run();
        EXPECT_FALSE(client->Succeeded());
        EXPECT_EQ(client->GetStage(), row.stage);
        EXPECT_EQ(client->GetError(), row.error);
        // The excluded file stays untouched, even in the rows where the server sends a record for
        // it.
        EXPECT_EQ(fixture::ReadFile(install_ + "/unins000.exe"), "local");
        EXPECT_EQ(stdfs::exists(install_ + "/f0.txt"), row.firstWritten);
        // The cache is never a segment target.
        FileTreeSummary cache;
        // Whatever the server sent, the cache must still read back with result 0.
        LoadCache(cache);
    }
}

TEST_F(Repair, FewerRecordsThanAnnouncedKeepsWhatWasApplied) {
    for (int i = 0; i < 5; ++i)
        fixture::WriteFile(reference_ + "/f" + std::to_string(i) + ".txt",
                           "file " + std::to_string(i));
    // The server announces five records but sends only two before it stops.
    Control("short", ", \"send\": 2");
    auto client = Run();
    EXPECT_EQ(client->GetStage(), REPAIR_STAGE_RECEIVING);
    EXPECT_EQ(client->GetError(), BORINRESULT_NETWORK_ERROR);
    // This is the announced count, not the number delivered.
    EXPECT_EQ(client->GetSegmentCount(), 5u);
    EXPECT_EQ(client->GetSegmentsReceived(), 2u);
    EXPECT_EQ(fixture::ReadFile(install_ + "/f0.txt"), "file 0");
    EXPECT_EQ(fixture::ReadFile(install_ + "/f1.txt"), "file 1");
    EXPECT_FALSE(stdfs::exists(install_ + "/f2.txt"));
    FileTreeSummary cache;
    LoadCache(cache);
    SegmentRecord entry;
    // The records that were applied keep their cache entries; f2 was never received, so it has
    // none.
    ASSERT_TRUE(cache.Find(u"f1.txt#000", entry));
    EXPECT_EQ(entry.checksum, SegmentChecksumOf("file 1", 6));
    EXPECT_FALSE(cache.Find(u"f2.txt#000", entry));
}

TEST_F(Repair, CacheIsSavedAfterEvery33rdRecord) {
    // 32 and 33 records sit on either side of the threshold; only 33 gives a save between the one
    // after the scan and the one at the end.
    for (uint32_t records : {32u, 33u}) {
        SCOPED_TRACE(records);
        stdfs::remove_all(install_);
        stdfs::remove_all(reference_);
        stdfs::create_directories(install_);
        for (uint32_t i = 0; i < records; ++i)
            fixture::WriteFile(reference_ + "/f" + std::to_string(100 + i), std::to_string(i));
        auto client = Run();
        EXPECT_TRUE(client->Succeeded());
        EXPECT_EQ(client->GetSegmentsReceived(), records);
        // After the scan, at the end, and once in between only for 33.
        EXPECT_EQ(client->GetCacheSaves(), records == 33 ? 3u : 2u);
    }
}

TEST_F(Repair, ProgressWhileReceivingAndCancelInStage5) {
    for (int i = 0; i < 40; ++i)
        fixture::WriteFile(reference_ + "/f" + std::to_string(100 + i), std::to_string(i));
    // The server stalls after 10 of the 40 records, which keeps the client in the middle of
    // receiving, with progress 10 / 40 = 0.25.
    Control("stall", ", \"send\": 10");
    auto client = Client();
    EXPECT_EQ(client->GetProgress(), 0.0f);
    client->Start();
    ASSERT_TRUE(WaitFor([&] { return client->GetSegmentsReceived() == 10; }));
    EXPECT_EQ(client->GetStage(), REPAIR_STAGE_RECEIVING);
    EXPECT_EQ(client->GetSegmentCount(), 40u);
    EXPECT_FLOAT_EQ(client->GetProgress(), 0.25f);
    EXPECT_TRUE(client->IsRunning());

    // Setters are refused while it runs.
    EXPECT_EQ(client->SetInstallPath(W(install_ + "/other")), BORINRESULT_NOT_OPEN);
    EXPECT_EQ(client->SetSummaryCachePath(u"/tmp/x.cks"), BORINRESULT_NOT_OPEN);
    EXPECT_EQ(client->SetServerAddress(SocketEndpoint{kLoopback, 1}), BORINRESULT_NOT_OPEN);
    EXPECT_EQ(client->SetExcludedFiles({}), BORINRESULT_NOT_OPEN);

    // The client thread waits in a read that only the receive time-out
    // (two minutes) would end; destruction closes the connection at once.
    const auto start = std::chrono::steady_clock::now();
    // The 60 s bound is well under the 120 s receive time-out, so passing shows that destruction
    // closed the connection.
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(Repair, SetInstallPathRefusesPathsThatAreNotPlain) {
    BorinAgentClient client;
    // Sets a baseline path, so the loop can show that a refused call leaves it unchanged.
    ASSERT_EQ(client.SetInstallPath(u"/good/path"), 0);
    // Refused: empty, four characters, a quote at either end, and a non-ASCII character at either
    // end.
    const std::u16string refused[] = {u"",
                                      u"/abc",
                                      u"\"/quoted/path",
                                      u"/quoted/path\"",
                                      u"\u00e9/some/path",
                                      u"/some/path\u00e9"};
    for (const auto& path : refused) {
        EXPECT_EQ(client.SetInstallPath(path), BORINRESULT_BAD_ADDRESS);
        EXPECT_EQ(client.GetInstallPath(), u"/good/path");
    }
    EXPECT_EQ(client.SetInstallPath(u"/abcd"), 0) << "five characters are enough";
    // An empty cache path is refused with the same error.
    EXPECT_EQ(client.SetSummaryCachePath(u""), BORINRESULT_BAD_ADDRESS);
}

TEST_F(Repair, MissingPathsAndRefusedConnection) {
    BorinAgentClient unconfigured;
    // No paths were set, so the client stops at the started stage with BORINRESULT_BAD_ADDRESS.
    unconfigured.Start();
    ASSERT_TRUE(WaitFor([&] { return !unconfigured.IsRunning(); }));
    EXPECT_EQ(unconfigured.GetStage(), REPAIR_STAGE_STARTED);
    EXPECT_EQ(unconfigured.GetError(), BORINRESULT_BAD_ADDRESS);

    // A port that nothing listens on: bound, never listened.
    int error = 0;
    int fd = platform::socket::CreateTcp(&error);
    ASSERT_GE(fd, 0);
    uint32_t address = 0;
    uint16_t port = 0;
    // Port 0 lets the system choose a port, and LocalAddress reads it back; because the socket
    // never listens, a connection to it is refused.
    ASSERT_EQ(platform::socket::Bind(fd, kLoopback, 0, 0), 0);
    ASSERT_EQ(platform::socket::LocalAddress(fd, &address, &port), 0);
    auto client = Client();
    ASSERT_EQ(client->SetServerAddress(SocketEndpoint{kLoopback, port}), 0);
    client->Start();
    ASSERT_TRUE(WaitFor([&] { return !client->IsRunning(); }));
    // Closed only after the client has ended, so the port stays bound for the whole attempt.
    platform::socket::Close(fd);
    EXPECT_EQ(client->GetStage(), REPAIR_STAGE_CONNECTING);
    EXPECT_EQ(client->GetError(), BORINRESULT_REFUSED);
}

}  // namespace

namespace {

// Runs outside the fixture; an empty value, zero, a value over 65535 and a non-numeric value all
// fall back to 6000.
TEST(RepairSettings, PortIs6000UnlessATestSetsIt) {
    struct Row {
        const char* value;  // null: unset
        uint16_t port;
    } rows[] = {{nullptr, 6000}, {"6123", 6123},  {"", 6000},
                {"0", 6000},     {"70000", 6000}, {"12a", 6000}};
    for (const auto& row : rows) {
        if (row.value)
            platform::SetEnvironment("VELMAR_REPAIR_PORT", row.value);
        else
            platform::UnsetEnvironment("VELMAR_REPAIR_PORT");
        EXPECT_EQ(GetRepairServerPort(), row.port) << (row.value ? row.value : "unset");
    }
    // Both variables are cleared, so the default host is the one tested and nothing carries into
    // other tests.
    platform::UnsetEnvironment("VELMAR_REPAIR_PORT");
    platform::UnsetEnvironment("VELMAR_REPAIR_HOST");
    EXPECT_EQ(GetRepairServerHost(), "repair.velmar.example");
    platform::SetEnvironment("VELMAR_REPAIR_HOST", "repair.test");
    EXPECT_EQ(GetRepairServerHost(), "repair.test");
    platform::UnsetEnvironment("VELMAR_REPAIR_HOST");

    BorinAgentClient client;
    ConfigureRepairClient(client, u"/games/velmar", kLoopback);
    // The cache path is the install path plus /repair.cks, and both the cache and the uninstaller
    // become exclusion patterns.
    EXPECT_EQ(client.GetSummaryCachePath(), u"/games/velmar/repair.cks");
    EXPECT_EQ(client.ExclusionPatterns(),
              (std::set<std::u16string>{u"repair.cks", u"unins000.exe"}));
}

}  // namespace
