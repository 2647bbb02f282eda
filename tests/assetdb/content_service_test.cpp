// Content-service search: the search URL, the download-choice request and
// its reply, and the calls that send nothing.
#include "assetdb/content_service.h"

#include "assetdb/asset_requests.h"
#include "assetdb/daemon_link.h"
#include "assetdb/http_request.h"
#include "foundation/data/results_log.h"
#include "tags/text_format.h"
#include "tests/assetdb/vad_peer_fixture.h"
#include "tests/assetdb/wire_bytes.h"
#include "tests/tags/soup_text.h"

using namespace wire;

namespace {

using souptest::FromText;

class ContentServiceTest : public ::testing::Test {
protected:
    // Open asserts that the peer link opens; TearDown closes the database after each test.
    void Open(VADPeer& peer) { ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer)); }
    void TearDown() override { VADCloseDatabase(); }
};

}  // namespace

TEST(ContentService, SearchURL) {
    // A version of 0 is left out of SearchCriteria, giving 12:34, while version 2 is appended as
    // 12:34:2.
    EXPECT_NE(CrateportSearchURL(KUID(12, 34, 0))
                  .find("/velmar/CRPT_Search_Text.php?Banners=1&SearchCriteria=12:34&"
                        "textsearchID=1&DependencyLevel=5"),
              std::string::npos);
    EXPECT_NE(CrateportSearchURL(KUID(12, 34, 2)).find("SearchCriteria=12:34:2&"),
              std::string::npos);
    EXPECT_EQ(CrateportSearchURL(KUID(1, 2, 0)).rfind("https://", 0), 0u);
}

// Without an HTTP service or an open link, the call fails and logs nothing.
TEST(ContentService, NothingIsSentWithoutServiceOrLink) {
    ResultsLog log;
    EXPECT_FALSE(VADInstallFromCrateport(KUID(7, 7, 0), &log));
    EXPECT_EQ(log.GetMessageCount(), 0u);
    EXPECT_FALSE(VADCheckAssetFolder(Nimb::PString("assets"), Nimb::String("/x"), nullptr));
}

TEST_F(ContentServiceTest, DownloadChoice) {
    // The daemon names entry 0 twice and entry 1, whose latest version equals entry 0's.
    Bytes reply;
    Put32(reply, 3);
    Put32(reply, 0);
    Put32(reply, 0);
    Put32(reply, 1);
    VADPeer peer("{\"requests\": {\"74\": [{\"reply\": \"" + Hex(reply) + "\"}]}}");
    Open(peer);

    CrateportSearchList none;
    // A search answering none yields an empty list.
    VADSelectCrateportDownloads(FromText("none 1\n"), none);
    EXPECT_TRUE(none.IsEmpty());

    // Entry 3 follows a gap, so only entries 0 and 1 are read. Entry 1 carries no size, so it is
    // sent as 0.
    Soup search = FromText(
        "0 { requires <kuid:1:1>\n latest-version <kuid:2:2>\n latest-version-size 10\n"
        "    latest-version-path \"http://host/a.cdp\"\n asset-name \"A\"\n }\n"
        "1 { requires <kuid:1:2>\n latest-version <kuid:2:2>\n }\n"
        "3 { requires <kuid:1:3>\n latest-version <kuid:2:3>\n }\n");
    CrateportSearchList list;
    VADSelectCrateportDownloads(search, list);
    // One item is left from the three indexes. Its URL is parsed, so the host field holds just
    // host.
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Begin()->latestVersion, KUID(2, 2, 0));
    EXPECT_STREQ(list.Begin()->downloadURL.host, "host");
    EXPECT_EQ(list.Begin()->size, 10);
    EXPECT_STREQ(list.Begin()->assetName.c_str(), "A");

    ASSERT_TRUE(VADIsReady());
    Bytes body;
    // The request lists the two entries read, each as requires, latest version and size.
    Put32(body, 2);
    PutKUID(body, 1, 1, 0);
    PutKUID(body, 2, 2, 0);
    Put32(body, 10);
    PutKUID(body, 1, 2, 0);
    PutKUID(body, 2, 2, 0);
    Put32(body, 0);
    std::vector<std::string> sent;
    for (const auto& f : peer.Frames())
        if (f.code == 74)
            sent.push_back(f.payload);
    ASSERT_EQ(sent.size(), 1u);  // the "none" reply sent nothing
    EXPECT_EQ(sent[0], Hex(body));
}
