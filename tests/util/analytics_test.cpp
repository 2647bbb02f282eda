// Usage page views against the daemon test peer: the pixel request's URL,
// the referrer chain, the visitor number and the calls that send nothing.
#include "util/analytics.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "assetdb/daemon_link.h"
#include "assetdb/http_request.h"
#include "assetdb/visitor_id.h"
#include "engine/display.h"
#include "engine/os.h"
#include "tests/assetdb/vad_peer_fixture.h"
#include "util/online_client.h"

namespace {

const char kConfigured[] = R"({"settings": {"internet": {
    "analytics-host": "http://analytics.invalid",
    "analytics-page-host": "www.velmar.example",
    "analytics-account": "UA-1234-5",
    "analytics-domain-hash": "123456789"}}})";

// One pixel request as the peer recorded it.
struct Sent {
    std::string url;
    int mode = 0;
    int limit = 0;
};

std::vector<Sent> SentRequests(const VADPeer& peer) {
    static const std::regex re(
        R"re("http_start": \{"url": "([^"]*)", "mode": (-?\d+), "limit": (-?\d+)\})re");
    std::vector<Sent> sent;
    for (const std::string& line : peer.Lines()) {
        std::smatch m;
        if (std::regex_search(line, m, re))
            sent.push_back({m[1], std::stoi(m[2]), std::stoi(m[3])});
    }
    return sent;
}

bool AskedForVisitorId(const VADPeer& peer) {
    for (const RecordedFrame& frame : peer.Frames())
        if (frame.code == kVADGetVisitorId)
            return true;
    return false;
}

// The fields of one request URL; the whole URL must match.
struct Fields {
    std::string hit, pageLoad, referrer, page, visitor, first, previous, now, count, nowZ;
};

bool Parse(const std::string& url, Fields& f, const std::string& size = "0x0") {
    static const std::string pattern =
        R"(http://analytics\.invalid/__utm\.gif\?utmwv=5\.3\.9&utms=1&utmn=(\d+))"
        R"(&utmhn=www\.velmar\.example&utmcs=ISO-8859-1&utmsr=SIZE&utmvp=SIZE)"
        R"(&utmsc=24-bit&utmul=en-us&utmje=0&utmfl=-&utmhid=(\d+)&utmr=([^&]*)&utmp=([^&]*))"
        R"(&utmac=UA-1234-5&utmcc=__utma%3D123456789\.(\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+)%3B)"
        R"(%2B__utmz%3D123456789\.(\d+)\.1\.1\.utmcsr%3D\(direct\)%7Cutmccn%3D\(direct\))"
        R"(%7Cutmcmd%3D\(none\)%3B&utmu=qB~)";
    const std::regex re(std::regex_replace(pattern, std::regex("SIZE"), size));
    std::smatch m;
    if (!std::regex_match(url, m, re))
        return false;
    f = {m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10]};
    return true;
}

// Each ask of the visitor id comes after the last one's 5 s are over.
uint64_t SteppingClock() {
    static uint64_t now = 0;
    return now += 10000;
}

class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetAnalyticsForTest();
        VADSetVisitorIdClockForTest(SteppingClock);
    }
    void TearDown() override {
        VADDestroyHttpService();
        VADCloseDatabase();
        VADSetVisitorIdClockForTest(nullptr);
        Nimb::SetToolRenderKernel(nullptr);
    }
};

}  // namespace

TEST(Analytics, PercentEncode) {
    const struct {
        const char* text;
        const char* encoded;
    } rows[] = {
        {"velnet-online", "velnet-online"}, {"my section", "my%20section"},
        {"~_.-AZaz09", "~_.-AZaz09"},       {"a/b?c=d&e%", "a%2fb%3fc%3dd%26e%25"},
        {"\xe9\x7f\x01", "%e9%7f%01"},      {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(PercentEncode(row.text).Text(), row.encoded) << row.text;
    EXPECT_EQ(PercentEncode(nullptr).Block(), nullptr) << "null stays null";
}

TEST_F(AnalyticsTest, PageViewsFormTheRequestAndTheReferrerChain) {
    VADPeer peer(std::string(kConfigured).insert(1, R"("visitor_ids": ["0102030405060708"], )"));
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    Nimb::Display display;
    display.SetTargetSize(1024, 768);
    Nimb::RenderKernel kernel(nullptr, 8.0f);
    kernel.SetDisplay(&display);
    Nimb::SetToolRenderKernel(&kernel);

    // Without the HTTP service nothing is sent and nothing is counted.
    SendAnalyticsPageView("velnet-online", nullptr);
    EXPECT_TRUE(SentRequests(peer).empty());
    EXPECT_FALSE(AskedForVisitorId(peer));

    VADCreateHttpService();
    SendAnalyticsPageView("velnet-online", nullptr);
    SendAnalyticsPageView("my section", "p~_");
    const std::vector<Sent> sent = SentRequests(peer);
    ASSERT_EQ(sent.size(), 2u);
    Fields one, two;
    ASSERT_TRUE(Parse(sent[0].url, one, "1024x768")) << sent[0].url;
    ASSERT_TRUE(Parse(sent[1].url, two, "1024x768")) << sent[1].url;
    for (const Sent& s : sent) {
        EXPECT_EQ(s.mode, 2);
        EXPECT_EQ(s.limit, -1);
    }

    EXPECT_EQ(one.referrer, "-");
    EXPECT_EQ(one.page, "%2fvelnet-online%2e");
    EXPECT_EQ(two.referrer, one.page);
    EXPECT_EQ(two.page, "%2fmy%20section%2ep~_");

    // The bytes 01 02 03 04 read little-endian.
    EXPECT_EQ(one.visitor, "67305985");
    // Hit and page-load numbers are drawn once, 31 bits each.
    EXPECT_EQ(two.hit, one.hit);
    EXPECT_EQ(two.pageLoad, one.pageLoad);
    EXPECT_LE(std::stoull(one.hit), 0x7FFFFFFFull);
    EXPECT_LE(std::stoull(one.pageLoad), 0x7FFFFFFFull);
    // First visit, previous visit and now agree on the first view; the
    // second keeps the first visit, takes the first view's time as the
    // previous one and counts 2.
    EXPECT_EQ(one.first, one.now);
    EXPECT_EQ(one.previous, one.now);
    EXPECT_EQ(one.nowZ, one.now);
    EXPECT_EQ(one.count, "1");
    EXPECT_EQ(two.first, one.first);
    EXPECT_EQ(two.previous, one.now);
    EXPECT_GE(std::stoull(two.now), std::stoull(one.now));
    EXPECT_EQ(two.count, "2");
}

TEST_F(AnalyticsTest, VisitorNumbers) {
    const struct {
        const char* id;
        const char* number;
    } rows[] = {
        {"1a2b", "0"},  // padded to 0000000000001a2b: the first four bytes are zero
        {"0102030405060708", "67305985"},
        {"ffffffff00000000", "2147483647"},  // top bit cleared
        {"123456789", "16777216"},           // 0000000123456789: 00 00 00 01 read little-endian
        {"01020304050607080910", "0"},       // ten bytes
        {"", "0"},
        {"not hex", "0"},
    };
    std::string ids = R"("visitor_ids": [)";
    for (const auto& row : rows)
        ids += std::string(&row == rows ? "" : ", ") + "\"" + row.id + "\"";
    VADPeer peer(std::string(kConfigured).insert(1, ids + "], "));
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    VADCreateHttpService();
    for (std::size_t i = 0; i < std::size(rows); ++i)
        SendAnalyticsPageView("s", "p");
    const std::vector<Sent> sent = SentRequests(peer);
    ASSERT_EQ(sent.size(), std::size(rows));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        Fields f;
        ASSERT_TRUE(Parse(sent[i].url, f)) << sent[i].url;
        EXPECT_EQ(f.visitor, rows[i].number) << rows[i].id;
    }
}

// Without an analytics host in the deployment's settings no request goes
// out and the visitor id is not even asked for.
TEST_F(AnalyticsTest, NothingIsSentWithoutAnAnalyticsHost) {
    VADPeer peer(R"({"visitor_ids": ["0102030405060708"]})");
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    VADCreateHttpService();
    SendAnalyticsPageView("velnet-online", nullptr);
    EXPECT_TRUE(SentRequests(peer).empty());
    EXPECT_FALSE(AskedForVisitorId(peer));
}

// The online client reports a completed login as a view of the section
// "velnet-online"; later packets report nothing.
TEST_F(AnalyticsTest, ACompletedOnlineLoginCountsAsAPageView) {
    VADPeer peer(kConfigured);
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    VADCreateHttpService();
    online::TMEPacket login;
    login.WriteUInt8(OnlineAccessClientEndpoint::kLoginAnswer);
    login.WriteInt32(0);  // no error text
    login.WriteInt32(0);
    login.WriteInt32(0);
    login.Seek(0, TStream::kFromStart);
    OnlineAccessClient().HandlePacket(login);
    EXPECT_EQ(OnlineAccessClient().GetStatus(), OnlineAccessClientEndpoint::kOnline);
    online::TMEPacket other;
    other.WriteUInt8(OnlineAccessClientEndpoint::kPlainMessage);
    other.Seek(0, TStream::kFromStart);
    OnlineAccessClient().HandlePacket(other);
    const std::vector<Sent> sent = SentRequests(peer);
    ASSERT_EQ(sent.size(), 1u);
    Fields f;
    ASSERT_TRUE(Parse(sent[0].url, f)) << sent[0].url;
    EXPECT_EQ(f.page, "%2fvelnet-online%2e");
    EXPECT_EQ(f.visitor, "0") << "the peer hands out no visitor id";
}
