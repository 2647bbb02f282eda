// Content-folder ingestion and crpdeleteall against the daemon test peer's
// content database, and the description texts of crpparse.
#include "util/content_preparation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "assetdb/archive_requests.h"
#include "assetdb/daemon_link.h"
#include "assetdb/http_request.h"
#include "assetdb/service_settings.h"
#include "assetdb/settings_requests.h"
#include "foundation/data/property.h"
#include "foundation/data/results_log.h"
#include "platform/process_info.h"
#include "tags/soup.h"
#include "tags/text_format.h"
#include "tests/assetdb/vad_peer_fixture.h"
#include "tests/patcher/support/peer_process.h"
#include "util/asset_parse_root.h"
#include "util/sql_export.h"

namespace {

namespace fs = std::filesystem;

// Each row pairs an input with its expected escaped form. Traced from the rows: CR LF, LF CR, a
// lone LF and a lone CR each become one two-character "\n" escape, so "a\r\n\r\nb" gives two
// escapes and "a\n\rb" gives one. A backslash is doubled, bytes above 0x7F pass unchanged, and an
// empty input stays empty.
TEST(ContentPreparationText, EscapeDescriptionText) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"plain", "plain"},
        {"a\r\nb", "a\\nb"},
        {"a\n\rb", "a\\nb"},
        {"a\n\nb", "a\\n\\nb"},
        {"a\r\rb", "a\\n\\nb"},
        {"a\r\n\r\nb", "a\\n\\nb"},
        {"end\n", "end\\n"},
        {"back\\slash", "back\\\\slash"},
        {"\xC3\xA9\x80", "\xC3\xA9\x80"},
        {"", ""},
    };
    // The input is streamed as the failure message, so a failing row names itself.
    for (const auto& row : rows)
        EXPECT_STREQ(EscapeDescriptionText(row.in).Text(), row.out) << row.in;
    // A null pointer is expected to give an empty text, the same as "".
    EXPECT_STREQ(EscapeDescriptionText(nullptr).Text(), "");
}

// The expected format, traced from the rows: version 0 prints as "<kuid:a:b>", a nonzero version
// as "<kuid2:a:b:v>", NULL_KUID as "<NULL>", and entries are separated by ", ". KUID(-5, 7, 127)
// is expected in the short form, without its 127.
TEST(ContentPreparationText, JoinKUIDTags) {
    EXPECT_STREQ(JoinKUIDTags({}).Text(), "");
    EXPECT_STREQ(JoinKUIDTags({KUID(1, 2, 0)}).Text(), "<kuid:1:2>");
    EXPECT_STREQ(JoinKUIDTags({KUID(1, 2, 0), KUID(1, 2, 3), NULL_KUID, KUID(-5, 7, 127)}).Text(),
                 "<kuid:1:2>, <kuid2:1:2:3>, <NULL>, <kuid:-5:7>");
}

// The record counts of every batch written, by batch index.
std::vector<std::pair<uint32_t, uint32_t>> gBatches;

// SetUp installs this as the batch writer through SetSQLBatchWriterForTest. It writes no SQL; it
// only records how many records each batch holds.
void CountBatch(const Soup& batch, uint32_t index) {
    uint32_t n = 0;
    // Counts consecutive tags named "0", "1", ... and stops at the first gap. Comparing that count
    // with CountTags then shows the batch holds only those records, numbered without gaps.
    while (batch.HasNamedTag(TagName(std::to_string(n).c_str())))
        ++n;
    EXPECT_EQ(n, batch.CountTags()) << "records named 0 to n - 1";
    // Appends to the global list, so tests can compare the whole ordered list of (index, count)
    // pairs. SetUp clears it before each test.
    gBatches.push_back({index, n});
}

// Each test starts from an empty output root with CountBatch as the batch writer. TearDown undoes
// both.
class ContentIngestionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The output root is read once per process.
        static const std::string root =
            "/tmp/velmar-crp-root-" + std::to_string(platform::CurrentProcessId()) + "/";
        ::setenv("VELMAR_ASSET_PARSE_ROOT", root.c_str(), 1);
        // Checks that AssetParseRoot reports exactly this root, including the trailing slash that
        // Out relies on when it appends the status folder.
        ASSERT_EQ(AssetParseRoot(), root);
    }

    void SetUp() override {
        // Removes leftovers from earlier tests, so the file existence checks only see this test's
        // output.
        fs::remove_all(AssetParseRoot());
        gBatches.clear();
        SetSQLBatchWriterForTest(CountBatch);
    }

    void TearDown() override {
        // Restores the default writer so tests outside this fixture get the real one, then closes
        // the database that the test opened through OpenPeerLink.
        SetSQLBatchWriterForTest(nullptr);
        VADCloseDatabase();
        fs::remove_all(AssetParseRoot());
    }

    static void Write(const std::string& path, const std::string& text) {
        // Creates the parent folders first, because ofstream creates no directories. Binary mode
        // keeps the bytes unchanged.
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    static std::string Out(const char* status, const std::string& name) {
        // Builds root + status + "/" + type folder + "/" + name. For example, Out("CRP",
        // "124_1.cdp") gives root + "CRP/" + AssetTypeFolderName(21) + "/124_1.cdp".
        return AssetParseRoot() + status + "/" + AssetTypeFolderName(21) + "/" + name;
    }

    static size_t Count(const std::vector<std::string>& lines, const std::string& text) {
        // Counts matching lines, not matches: a line that contains the text twice counts once.
        size_t n = 0;
        for (const std::string& line : lines)
            n += line.find(text) != std::string::npos;
        return n;
    }

    // The messages of the log as "severity|property|text".
    static std::vector<std::string> Messages(ResultsLog& log) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < log.GetMessageCount(); ++i) {
            const ResultsLog::Message m = log.GetMessage(i);
            Nimb::PString property;
            // The property is turned into its string value. An empty property leaves nothing
            // between the bars, as in "3||Failed to install asset from: ...".
            m.property.GetValueString(property);
            out.push_back(std::to_string(m.severity) + "|" + property.c_str() + "|" +
                          m.text.Text());
        }
        return out;
    }
};

TEST_F(ContentIngestionTest, IngestsEveryAssetFolderIntoItsStatusAndTypeFolder) {
    // The expectations below send 124:1:0 to the "CRP" folder and out of the batch, send 124:2:0
    // to the "Faulty" folder, and give 124:3:0 a failed delete.
    VADPeer peer(R"({"content": {"service": ["124:1:0"], "faulty": ["124:2:0"],
                                 "undeletable": ["124:3:0"]}})");
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    const std::string tree = peer.folder() + "/tree";
    // Folder a's jpg thumbnail is expected to be copied as 123_456.jpg.
    Write(tree + "/a/config.txt", "kuid <kuid:123:456>\nusername \"A\"\n");
    Write(tree + "/a/thumbnail.jpg", "jpeg bytes");
    Write(tree + "/b/deep/er/config.txt", "kuid <kuid2:123:456:2>\n");
    // A bmp thumbnail in an ingested folder is expected to give no jpg in the output.
    Write(tree + "/b/deep/er/thumbnail.bmp", "not copied");
    // Both configurations: the folder is installed once (the peer, like the
    // daemon, reads config.chump first).
    Soup chump;
    const std::string text = "kuid <kuid:-5:77>\n";
    // The text is parsed into a soup and saved as config.chump, so folder c holds a binary config
    // whose KUID differs from its config.txt.
    ReadTextSoup(chump, text.data(), text.size(), true);
    fs::create_directories(tree + "/c");
    ASSERT_TRUE(chump.SaveToFile(nullptr, tree + "/c/config.chump"));
    Write(tree + "/c/config.txt", "kuid <kuid:1:1>\n");
    // Only /c appears in the install list below, not /c/sub.
    Write(tree + "/c/sub/config.txt", "kuid <kuid:1:2>\n");  // inside an asset folder
    // Folders whose names start with a dot are expected to be skipped, together with their
    // subfolders, as the next line shows.
    Write(tree + "/.hidden/config.txt", "kuid <kuid:9:9>\n");
    Write(tree + "/.dot/x/config.txt", "kuid <kuid:9:10>\n");
    // A config.txt lying directly in the walked folder is never installed itself.
    Write(tree + "/config.txt", "kuid <kuid:9:11>\n");  // a file of the walked folder
    Write(tree + "/d/config.txt", "kuid <kuid:124:1>\n");
    Write(tree + "/d/thumbnail.jpg", "service jpeg");
    Write(tree + "/e/config.txt", "kuid <kuid:124:2>\n");
    // With no kuid, the install of f fails and gives the first log message.
    Write(tree + "/f/config.txt", "username \"no kuid\"\n");
    Write(tree + "/g/config.txt", "kuid <kuid:124:3>\n");
    // The package for h cannot be written, because a directory is created at its output path just
    // below.
    Write(tree + "/h/config.txt", "kuid <kuid:124:4>\n");
    // A folder where the package should go makes its write fail.
    fs::create_directories(Out("VELMAR2010-Builtin", "124_4.cdp"));

    ResultsLog log;
    // Results are read from four places: the files under the output root, the peer's lines,
    // gBatches and the log. The single batch should hold six records (a, b, c, e, g and h),
    // because f never installs and d is on the download service.
    CommandCrpParseFolder(tree, log);

    // Output names join the KUID fields with underscores, and the version is appended only when it
    // is nonzero: 123_456 for kuid, 123_456_2 for kuid2 version 2.
    EXPECT_TRUE(fs::is_regular_file(Out("VELMAR2010-Builtin", "123_456.cdp")));
    std::stringstream thumb;
    thumb << std::ifstream(Out("VELMAR2010-Builtin", "123_456.jpg"), std::ios::binary).rdbuf();
    EXPECT_EQ(thumb.str(), "jpeg bytes");
    EXPECT_TRUE(fs::is_regular_file(Out("VELMAR2010-Builtin", "123_456_2.cdp")));
    EXPECT_FALSE(fs::exists(Out("VELMAR2010-Builtin", "123_456_2.jpg")));
    // -5_77 rather than 1_1 shows that c was installed from config.chump.
    EXPECT_TRUE(fs::is_regular_file(Out("VELMAR2010-Builtin", "-5_77.cdp")));
    EXPECT_TRUE(fs::is_regular_file(Out("CRP", "124_1.cdp")));
    EXPECT_TRUE(fs::is_regular_file(Out("CRP", "124_1.jpg")));
    EXPECT_TRUE(fs::is_regular_file(Out("Faulty", "124_2.cdp")));
    // 124:3 still gets its package, although its delete failed.
    EXPECT_TRUE(fs::is_regular_file(Out("VELMAR2010-Builtin", "124_3.cdp")));

    const std::vector<std::string> lines = peer.Lines();
    // Each of the eight asset folders is installed exactly once. The next line shows that nothing
    // else, such as .hidden, .dot, c/sub or the root config.txt, is installed.
    for (const char* folder : {"/a", "/b/deep/er", "/c", "/d", "/e", "/f", "/g", "/h"})
        EXPECT_EQ(Count(lines, "\"install_from_path\": {\"path\": \"" + tree + folder + "\""), 1u)
            << folder;
    EXPECT_EQ(Count(lines, "\"install_from_path\""), 8u);
    // All eight installs carry the same flags value, with prompts off.
    EXPECT_EQ(Count(lines, "\"flags\": 6, \"prompts\": false"), 8u);
    // Five deletes, for a, b, c, d and e. g's delete failed, and h, whose package save failed, is
    // not deleted either. The chump asset is reported as [-5, 77, 127].
    for (const char* deleted :
         {"[123, 456, 0]", "[123, 456, 2]", "[-5, 77, 127]", "[124, 1, 0]", "[124, 2, 0]"})
        EXPECT_EQ(Count(lines, std::string("{\"deleted\": ") + deleted + "}"), 1u) << deleted;
    EXPECT_EQ(Count(lines, "{\"deleted\""), 5u);
    EXPECT_EQ(Count(lines, "\"error\""), 0u);

    // Every asset but the one on the download service, the failed write's
    // included, is in the one batch.
    EXPECT_EQ(gBatches, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 6}}));

    const std::vector<std::string> messages = Messages(log);
    ASSERT_EQ(messages.size(), 3u);
    // The messages are expected in the order f, g, h, each with severity 3. Only g and h carry a
    // KUID property.
    EXPECT_EQ(messages[0], "3||Failed to install asset from: " + tree + "/f");
    EXPECT_EQ(messages[1], "3|<kuid:124:3>|Failed to delete asset : <kuid:124:3>");
    // Only the prefix is compared, because the rest of the message is the reason the write over a
    // directory failed.
    EXPECT_EQ(messages[2].rfind("3|<kuid:124:4>|Failed to save asset cdp : ", 0), 0u)
        << messages[2];
}

// Through the real batch writer: the SQL files and the KUID list hold the
// built-in asset and never the one on the download service.
TEST_F(ContentIngestionTest, WritesTheBatchAsSQLBelowTheOutputRoot) {
    // Puts back the real writer that SetUp replaced, so this test gets actual SQL files. TearDown
    // resets it again.
    SetSQLBatchWriterForTest(nullptr);
    VADPeer peer(R"({"content": {"service": ["124:1:0"]}})");
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    const std::string tree = peer.folder() + "/tree";
    // A kuid2 with version 3. The AssetChild check below looks for '123:456:2', one version lower.
    Write(tree + "/a/config.txt", "kuid <kuid2:123:456:3>\nusername \"O'Brien\"\n");
    Write(tree + "/d/config.txt", "kuid <kuid:124:1>\n");

    ResultsLog log;
    CommandCrpParseFolder(tree, log);

    const auto read = [](const std::string& path) {
        std::stringstream text;
        text << std::ifstream(path, std::ios::binary).rdbuf();
        return text.str();
    };
    // kuids.txt lists only the built-in asset, with CRLF line ends. 124:1 on the download service
    // is absent.
    EXPECT_EQ(read(AssetParseRoot() + "kuids.txt"), "123:456:3\r\n");
    const std::string update = read(AssetParseRoot() + "SQL_Asset_0.txt");
    // Matched literally, including the "; " and the CRLF that end the statement.
    EXPECT_NE(update.find("WHERE KUID='123:456:3' AND AssetStatusID='FAK'; \r\n"),
              std::string::npos)
        << update;
    EXPECT_EQ(update.find("124:1"), std::string::npos) << update;
    EXPECT_NE(read(AssetParseRoot() + "SQL_AssetChild_0.txt").find("'123:456:2'"),
              std::string::npos);
    // Each of the three files must begin with an INSERT statement. rfind at position 0 works as a
    // prefix test.
    for (const char* name : {"SQL_AssetDependencies_0.txt", "SQL_AssetCategories_0.txt",
                             "SQL_AssetCategoryElements_0.txt"})
        EXPECT_EQ(read(AssetParseRoot() + name).rfind("INSERT INTO ", 0), 0u) << name;
}

TEST_F(ContentIngestionTest, TwoThousandFiveHundredAssetsGiveThreeBatches) {
    VADPeer peer(R"({"content": {"service": ["601:7:0"]}})");
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    const std::string tree = peer.folder() + "/tree";
    // 2500 assets, 100 under each of the 25 parent folders named i / 100, plus one asset on the
    // download service.
    for (int i = 0; i < 2500; ++i)
        Write(tree + "/" + std::to_string(i / 100) + "/" + std::to_string(i) + "/config.txt",
              "kuid <kuid:600:" + std::to_string(i) + ">\n");
    Write(tree + "/service/config.txt", "kuid <kuid:601:7>\n");

    ResultsLog log;
    CommandCrpParseFolder(tree, log);
    // 1001 + 1001 + 498 = 2500, so the service asset is again left out of every batch. The
    // expected split shows a batch closing after 1001 records.
    EXPECT_EQ(gBatches,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1001}, {1, 1001}, {2, 498}}));
    EXPECT_EQ(log.GetMessageCount(), 0u);
    // The service asset still gets its package in the CRP folder, though no batch holds it.
    EXPECT_TRUE(fs::is_regular_file(Out("CRP", "601_7.cdp")));
}

TEST_F(ContentIngestionTest, DeleteAllDeletesEveryLocalAsset) {
    VADPeer peer(R"({"content": {}})");
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    ResultsLog log;
    // On an empty content database, delete-all is expected to search once and delete nothing.
    EXPECT_TRUE(CommandCrpDeleteAll(log));
    size_t searches = 0, deletes = 0;
    for (const RecordedFrame& f : peer.Frames(1)) {
        // Frames are told apart only by their code. The counts below expect one search frame and
        // no delete frames.
        searches += f.code == 2;
        deletes += f.code == 36;
    }
    EXPECT_EQ(searches, 1u);
    EXPECT_EQ(deletes, 0u);

    const std::string tree = peer.folder() + "/tree";
    for (const char* name : {"x", "y"}) {
        Write(tree + "/" + name + "/config.txt",
              std::string("kuid <kuid:7:") + (name[0] == 'x' ? "1" : "2") + ">\n");
        bool ok = false;
        ResultsLog installLog;
        // Installs directly with flags 6. A result other than NULL_KUID means the install
        // succeeded, so the second delete-all has two local assets to remove.
        EXPECT_NE(VADInstallFromPath(Nimb::String((tree + "/" + name).c_str()), &installLog, 6, ok,
                                     nullptr),
                  NULL_KUID);
    }
    // The same log is reused, so zero messages covers both delete-all runs.
    EXPECT_TRUE(CommandCrpDeleteAll(log));
    const std::vector<std::string> lines = peer.Lines();
    EXPECT_EQ(Count(lines, "{\"deleted\": [7, 1, 0]}"), 1u);
    EXPECT_EQ(Count(lines, "{\"deleted\": [7, 2, 0]}"), 1u);
    EXPECT_EQ(log.GetMessageCount(), 0u);
}

// Dependencies come from the download service pass after pass while a pass
// installs any: here the first pass installs its package, the second none.
TEST(ContentDependencies, FetchesAgainAfterAPassThatInstalled) {
    // The peer answers from scripted reply lists. Code 40 has two queued replies, matching the two
    // install frames expected after the HTTP service starts.
    VADPeer peer(R"({"content": {}, "requests": {"74": [{"reply": "0100000000000000"}],
                     "40": [{"reply": "0100000001"}, {"reply": "0000000000"}]}})");
    // The HTTP peer logs beside its root: both go with the daemon peer's folder.
    const std::string www = peer.folder() + "/www";
    // Starts an HTTP peer that serves www; its port is read back next.
    testutil::PeerProcess http(VELMAR_PYTHON, "http_peer.py", {"--root", www});
    ASSERT_GT(http.port(), 0);
    const std::string host = "127.0.0.1:" + std::to_string(http.port());
    fs::create_directories(www + "/velmar");
    fs::create_directories(www + "/pkg");
    std::ofstream(www + "/pkg/d.cdp") << "package bytes";
    // The search page returns a soup that names 900:1:5 as the latest version, with the URL of the
    // package served from this host.
    std::ofstream(www + "/velmar/CRPT_Search_Text.php")
        << "0 {\n requires <kuid2:900:1:5>\n latest-version <kuid2:900:1:5>\n"
           " latest-version-path \"http://"
        << host << "/pkg/d.cdp\"\n}\n";
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    VADSetHttpWaitTimeoutMs(10000);
    Soup internet = VADLoadSettings(Nimb::PString(kVADServiceSettingsSoup));
    // Points the content service host at the local HTTP peer and saves it, so the dependency fetch
    // asks this server.
    internet.SetNamedText(kVADContentServiceHostKey, host.c_str());
    ASSERT_TRUE(VADSaveSettings(Nimb::PString(kVADServiceSettingsSoup), internet));

    const std::string folder = peer.folder() + "/asset";
    fs::create_directories(folder);
    // The asset depends on 900:1 through its kuid-table; that is the dependency fetched below.
    std::ofstream(folder + "/config.txt") << "kuid <kuid:123:1>\nkuid-table {\n0 <kuid:900:1>\n}\n";
    bool ok = false;
    ResultsLog log;
    const KUID kuid = VADInstallFromPath(Nimb::String(folder.c_str()), &log, 6, ok, nullptr);
    ASSERT_EQ(kuid, KUID(123, 1, 0));

    FetchMissingDependencies(kuid);  // the HTTP service is off: nothing asked
    size_t lists = 0, installs = 0;
    for (const RecordedFrame& f : peer.Frames())
        lists += f.code == 42;
    EXPECT_EQ(lists, 0u);

    // With the service running, one call is expected to make two passes, each giving one list
    // frame and one install frame.
    VADCreateHttpService();
    FetchMissingDependencies(kuid);
    // Frames() is read again from the start, so lists also counts the earlier frames. Since there
    // were none, the totals come from the second call alone.
    for (const RecordedFrame& f : peer.Frames()) {
        lists += f.code == 42;
        installs += f.code == 40;
    }
    EXPECT_EQ(lists, 2u);
    EXPECT_EQ(installs, 2u);
    // This test has no fixture, so it restores the HTTP service, the wait timeout and the database
    // itself.
    VADDestroyHttpService();
    VADSetHttpWaitTimeoutMs(kVADDefaultHttpWaitMs);
    VADCloseDatabase();
}

}  // namespace
