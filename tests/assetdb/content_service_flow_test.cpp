// The content-service install end to end: the daemon test peer fetches the
// search and the packages from a loopback HTTP peer, the download choice
// goes out as request 74 and each package is installed through request 40.
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "assetdb/asset_requests.h"
#include "assetdb/content_service.h"
#include "assetdb/daemon_link.h"
#include "assetdb/http_request.h"
#include "assetdb/service_settings.h"
#include "assetdb/settings_requests.h"
#include "foundation/data/results_log.h"
#include "tests/assetdb/vad_peer_fixture.h"
#include "tests/assetdb/wire_bytes.h"
#include "tests/patcher/support/peer_process.h"

using namespace wire;

namespace {

namespace stdfs = std::filesystem;

// Reads the whole file as raw bytes.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parent folders are made first, so nested paths such as pkg/a.cdp can be served.
void WriteAll(const std::string& path, const std::string& bytes) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The KUID's tag text, as it appears in the search text and in the log messages.
std::string Tag(const KUID& kuid) { return kuid.GetTagString().c_str(); }

// Each test gets a scratch root under /tmp named by process id and test name, so separate runs and
// tests do not share files. The HTTP peer serves the root's www folder.
class ContentServiceFlow : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = "/tmp/velmar-crp-" + std::to_string(platform::CurrentProcessId()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Clears anything a previous run of the same test left at that path.
        stdfs::remove_all(root_);
        stdfs::create_directories(root_ + "/www");
        http_ = std::make_unique<testutil::PeerProcess>(
            VELMAR_PYTHON, "http_peer.py", std::vector<std::string>{"--root", root_ + "/www"});
        // A port of 0 or less means the peer did not start.
        ASSERT_GT(http_->port(), 0);
    }
    void TearDown() override {
        // The HTTP service and the database go before the peer stops. The wait timeout goes back
        // to the default, so the next test does not inherit 10000 ms.
        VADDestroyHttpService();
        VADCloseDatabase();
        VADSetHttpWaitTimeoutMs(kVADDefaultHttpWaitMs);
        http_.reset();
        stdfs::remove_all(root_);
    }

    // Opens the link and points the content-service host at the HTTP peer
    // through the daemon's "internet" settings.
    void Open(VADPeer& peer) {
        ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
        VADCreateHttpService();
        VADSetHttpWaitTimeoutMs(10000);
        // The service settings soup is loaded, its content-service host is set to the loopback
        // peer and it is saved back, so later content-service calls address that peer.
        Soup internet = VADLoadSettings(Nimb::PString(kVADServiceSettingsSoup));
        ASSERT_FALSE(internet.IsNull());
        internet.SetNamedText(kVADContentServiceHostKey, Host().c_str());
        ASSERT_TRUE(VADSaveSettings(Nimb::PString(kVADServiceSettingsSoup), internet));
    }

    // The loopback address and port of the HTTP peer. Url puts plain http in front of it.
    std::string Host() const { return "127.0.0.1:" + std::to_string(http_->port()); }
    std::string Url(const std::string& path) const { return "http://" + Host() + "/" + path; }
    // A file under www is what the peer serves at that path.
    void Serve(const std::string& path, const std::string& bytes) const {
        WriteAll(root_ + "/www/" + path, bytes);
    }
    void ServeSearch(const std::string& text) const { Serve("velmar/CRPT_Search_Text.php", text); }
    // The request log in the scratch root, where the flow test looks for the search query.
    std::string HttpLog() const { return ReadAll(root_ + "/http_requests.log"); }

    // The transfers the client asked the daemon for: {url, mode}.
    static std::vector<std::pair<std::string, int>> Transfers(VADPeer& peer) {
        // Matches each recorded http_start object and captures its url, mode and limit. Every
        // limit must be -1, and the pairs keep request order.
        static const std::regex re(
            R"re("http_start": \{"url": "([^"]*)", "mode": (-?\d+), "limit": (-?\d+))re");
        std::vector<std::pair<std::string, int>> out;
        for (const std::string& line : peer.Lines()) {
            std::smatch m;
            if (std::regex_search(line, m, re)) {
                EXPECT_EQ(m[3], "-1") << line;
                out.emplace_back(m[1], std::stoi(m[2]));
            }
        }
        return out;
    }
    static std::vector<std::string> Sent(VADPeer& peer, int code) {
        // Checks that the link is still ready, then gives the hex payload of every frame with the
        // code, in order.
        EXPECT_TRUE(VADIsReady());
        std::vector<std::string> out;
        for (const auto& f : peer.Frames())
            if (f.code == code)
                out.push_back(f.payload);
        return out;
    }
    // Every message must be an error. The texts are returned in log order.
    static std::vector<std::string> Texts(ResultsLog& log) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < log.GetMessageCount(); ++i) {
            ResultsLog::Message m = log.GetMessage(i);
            EXPECT_EQ(m.severity, ResultsLog::kError) << m.text.Text();
            out.push_back(m.text.Text());
        }
        return out;
    }

    std::string root_;
    std::unique_ptr<testutil::PeerProcess> http_;
};

}  // namespace

TEST_F(ContentServiceFlow, SearchChoiceDownloadAndInstall) {
    // The install is asked for version 0, while the search and the messages use the resolved
    // version 5.
    const KUID requested(600, 1, 0);
    const KUID resolved(600, 1, 5);  // the peer resolves every version to 5
    Serve("pkg/a.cdp", "package A bytes");
    Serve("pkg/d.cdp", "package D bytes");
    // Entry 1's package is not on the server, entry 2's path is no URL; entry 4
    // is never read, as entry 3 is missing.
    ServeSearch("0 {\n requires " + Tag(resolved) + "\n latest-version " + Tag(resolved) +
                "\n latest-version-size 15\n latest-version-path \"" + Url("pkg/a.cdp") +
                "\"\n banner-uri \"" + Url("b.jpg") +
                "\"\n asset-name \"Shed\"\n result \"ok\"\n}\n" + "1 {\n requires " +
                Tag(resolved) + "\n latest-version " + Tag(KUID(600, 2, 0)) +
                "\n latest-version-size 7\n latest-version-path \"" + Url("pkg/missing.cdp") +
                "\"\n}\n" + "2 {\n requires " + Tag(KUID(600, 2, 0)) + "\n latest-version " +
                Tag(KUID(600, 3, 0)) + "\n latest-version-path \"pkg/c.cdp\"\n}\n" +
                "4 {\n requires " + Tag(KUID(600, 4, 0)) + "\n latest-version " +
                Tag(KUID(600, 4, 0)) + "\n latest-version-path \"" + Url("pkg/d.cdp") + "\"\n}\n");
    // The daemon picks every entry sent and one that does not exist, which
    // gives a record of defaults and no download.
    Bytes choice;
    // The reply is a count followed by that many entry indexes, and 7 names no entry.
    Put32(choice, 4);
    for (int32_t index : {0, 1, 2, 7})
        Put32(choice, uint32_t(index));
    // The peer's script answers request 74 with the choice and request 40 with a fixed reply.
    VADPeer peer("{\"requests\": {\"74\": [{\"reply\": \"" + Hex(choice) +
                 "\"}], \"40\": [{\"reply\": \"0100000001\"}]}}");
    Open(peer);

    ResultsLog log;
    // The call succeeds although one chosen package failed; that failure only reaches the log.
    EXPECT_TRUE(VADInstallFromCrateport(requested, &log));

    // The search went to the configured host with the resolved KUID.
    EXPECT_NE(HttpLog().find(
                  "/velmar/CRPT_Search_Text.php?Banners=1&SearchCriteria=600:1:5&textsearchID=1&"
                  "DependencyLevel=5 -"),
              std::string::npos)
        << HttpLog();
    // There is one transfer for the search and one for each chosen entry with a URL. Entry 2's
    // relative path makes none.
    const auto transfers = Transfers(peer);
    ASSERT_EQ(transfers.size(), 3u);
    // The search goes out as https with mode 2, and the packages go out as their plain http URLs
    // with mode 0.
    EXPECT_EQ(transfers[0].first,
              "https://" + Host() +
                  "/velmar/CRPT_Search_Text.php?Banners=1&SearchCriteria=600:1:5&textsearchID=1&"
                  "DependencyLevel=5");
    EXPECT_EQ(transfers[0].second, 2);
    EXPECT_EQ(transfers[1], std::make_pair(Url("pkg/a.cdp"), 0));
    EXPECT_EQ(transfers[2], std::make_pair(Url("pkg/missing.cdp"), 0));

    // Request 74: the three entries before the gap, in order.
    Bytes body;
    // Each entry gives requires, latest version and size. Entry 2 had no latest-version-size, so
    // its size is 0.
    Put32(body, 3);
    PutKUID(body, 600, 1, 5);
    PutKUID(body, 600, 1, 5);
    Put32(body, 15);
    PutKUID(body, 600, 1, 5);
    PutKUID(body, 600, 2, 0);
    Put32(body, 7);
    PutKUID(body, 600, 2, 0);
    PutKUID(body, 600, 3, 0);
    Put32(body, 0);
    EXPECT_EQ(Sent(peer, 74), std::vector<std::string>{Hex(body)});

    // One install, of the file the daemon downloaded, with flags 6 and no
    // prompt handler.
    const auto installs = Sent(peer, 40);
    ASSERT_EQ(installs.size(), 1u);
    // Only package A reached an install. missing.cdp was not on the server, so nothing was
    // installed for it.
    const std::string downloaded = peer.folder() + "/downloads/download-2";
    Bytes install;
    PutText(install, downloaded);
    Put32(install, 6);
    Put8(install, 0);
    EXPECT_EQ(installs[0], Hex(install));
    EXPECT_EQ(ReadAll(downloaded), "package A bytes");

    EXPECT_EQ(Texts(log), std::vector<std::string>{"Failed to resolve download path for " +
                                                   Tag(KUID(600, 2, 0))});
}

// Each case starts from a www folder holding only pkg/x.cdp, and the daemon's reply to 74 chooses
// nothing, so no case may install.
TEST_F(ContentServiceFlow, OutcomesWithoutInstall) {
    const std::string entry =
        "0 {\n requires <kuid:600:9>\n latest-version <kuid:600:9>\n latest-version-path \"" +
        Url("pkg/x.cdp") + "\"\n}\n";
    // searched means exactly one transfer and choiceSent means exactly one request 74. messages
    // are the exact log texts expected.
    struct Case {
        const char* name;
        KUID kuid;
        const char* search;  // null: the server has no search page
        bool searched;
        bool choiceSent;
        std::vector<std::string> messages;
    } cases[] = {
        {"no results", KUID(600, 1, 0), "none 1\n", true, false, {}},
        {"daemon chooses nothing", KUID(600, 1, 0), entry.c_str(), true, true, {}},
        {"empty search page", KUID(600, 1, 0), "", true, false, {}},
        {"search failed",
         KUID(600, 1, 0),
         nullptr,
         true,
         false,
         {"Failed to query CRP for " + Tag(KUID(600, 1, 5))}},
        {"already local", KUID(500, 3, 0), "none 1\n", false, false, {}},
    };
    Bytes nothing;
    Put32(nothing, 0);
    for (const auto& c : cases) {
        // www is rebuilt for each case, so a search page from an earlier case is not served.
        stdfs::remove_all(root_ + "/www");
        stdfs::create_directories(root_ + "/www");
        Serve("pkg/x.cdp", "package X");
        if (c.search)
            ServeSearch(c.search);
        VADPeer peer("{\"requests\": {\"74\": [{\"reply\": \"" + Hex(nothing) + "\"}]}}");
        Open(peer);
        ResultsLog log;
        EXPECT_FALSE(VADInstallFromCrateport(c.kuid, &log)) << c.name;
        // A failed search is logged with the resolved KUID 600:1:5. The case named already local
        // makes no transfer at all.
        EXPECT_EQ(Texts(log), c.messages) << c.name;
        EXPECT_EQ(Transfers(peer).size(), c.searched ? 1u : 0u) << c.name;
        EXPECT_EQ(Sent(peer, 74).size(), c.choiceSent ? 1u : 0u) << c.name;
        EXPECT_TRUE(Sent(peer, 40).empty()) << c.name;
        // Service and database close before the case's peer goes out of scope, so the next Open
        // starts a fresh link.
        VADDestroyHttpService();
        VADCloseDatabase();
    }
}
