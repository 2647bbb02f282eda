// The online access client over real loopback UDP against the service side
// of tests/peers/tme_peer.py: login with key and token, a message to the
// client's own asset coming back, and a group opened with its users.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/daemon_link.h"
#include "foundation/workers/worker_pool.h"
#include "online/online_access_client.h"
#include "tests/assetdb/vad_peer_fixture.h"
#include "tests/online/tme_test_support.h"
#include "tests/patcher/support/peer_process.h"

namespace {

using Ep = OnlineAccessClientEndpoint;

// Counts page views reported through the online page-view hook. SetUp zeroes it before installing
// the hook, so each test sees only its own views: one after a successful login, none after a
// refused one.
int gPageViews = 0;
void CountPageView(const char*) { ++gPageViews; }

// Collects every message the endpoint hands to this client, in arrival order, so the test can read
// the first one that came back.
class Inbox : public OnlineAccessClientBase {
public:
    using OnlineAccessClientBase::OnlineAccessClientBase;
    void ReceiveMessage(std::unique_ptr<Ep::Message> message) override {
        got.push_back(std::move(message));
    }
    std::vector<std::unique_ptr<Ep::Message>> got;
};

// Records the name it was opened with and the user names read from the open stream. MatchesRequest
// answers false for every id, while MatchesName compares against `wanted`, which is the name the
// test passes to OpenGroup.
class Group : public Ep::OnlineGroup {
public:
    bool MatchesRequest(int32_t) override { return false; }
    void OnOpened(const Nimb::PString& name, TStream& stream) override {
        opened = name.c_str();
        for (const OnlineGroupUser& user : ReadOnlineGroupUsers(stream))
            users.push_back(user.name.c_str());
    }
    void OnUsers(TStream&) override {}
    void OnClosed() override {}
    void OnClientRemoved(OnlineAccessClientBase*) override {}
    bool MatchesName(const Nimb::PString& name) override { return name == wanted; }
    void OnGroupMessage(std::unique_ptr<OnlineGroupMessage>) override {}
    Nimb::PString wanted{"lobby"};
    std::string opened;
    std::vector<std::string> users;
};

class OnlineLoopbackTest : public ::testing::Test {
protected:
    // The account record holding name "alice" and token "tok-1" is opened before the server
    // starts. The server is given the same token and the users "alice,bob", which the tests later
    // expect to see. The count is reset before the hook is installed, and the endpoint is pointed
    // at the server's port and driven by the manual clock.
    void SetUp() override {
        InitialiseApplication("VelmarUtil");
        vad_ = std::make_unique<VADPeer>(R"({"account": {"name": "alice", "token": "tok-1"}})");
        ASSERT_NO_FATAL_FAILURE(OpenPeerLink(*vad_));
        server_ = std::make_unique<testutil::PeerProcess>(
            VELMAR_PYTHON, "tme_peer.py",
            std::vector<std::string>{"--mode", "piece", "--server", "--key", "k3y-k3y!", "--token",
                                     "tok-1", "--users", "alice,bob"});
        // A port of 0 fails setup here, before Connect is ever tried.
        ASSERT_NE(server_->port(), 0);
        gPageViews = 0;
        SetOnlinePageViewHook(CountPageView);
        ep_ = std::make_unique<Ep>("localhost");
        ep_->SetServiceForTest("localhost", server_->port());
        ep_->SetClock(tmetest::ManualClock::Read, &clock_);
    }

    // Undoes SetUp in reverse order: the endpoint goes before the hook is cleared and host lookup
    // is stopped, and the server goes before the database and account peer.
    void TearDown() override {
        ep_.reset();
        SetOnlinePageViewHook(nullptr);
        online::StopHostLookup();
        online::SetHostLookupEnabled(false);
        server_.reset();
        VADCloseDatabase();
        vad_.reset();
    }

    // Updates until `done`, waiting on the socket between rounds.
    bool Pump(const std::function<bool()>& done) {
        // The 60-second deadline is wall-clock time, while the endpoint's own clock is the manual
        // one. Because `done` is checked right after Update, a condition met by the first update
        // returns without waiting on the socket.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // Every round advances the endpoint's time by 0.01, however much real time has passed.
            clock_.now += 0.01;
            ep_->Update();
            if (done())
                return true;
            platform::udp::WaitReadable(ep_->ClientSocket().Handle(), 5);
        }
        return false;
    }

    tmetest::ManualClock clock_;
    std::unique_ptr<VADPeer> vad_;
    std::unique_ptr<testutil::PeerProcess> server_;
    std::unique_ptr<Ep> ep_;
};

TEST_F(OnlineLoopbackTest, LoginMessageAndGroup) {
    // Any status other than kConnecting ends the pump; only then is the outcome checked to be
    // kOnline.
    ASSERT_TRUE(ep_->Connect(false));
    ASSERT_TRUE(Pump([&] { return ep_->GetStatus() != Ep::kConnecting; }));
    ASSERT_EQ(ep_->GetStatus(), Ep::kOnline);
    EXPECT_EQ(gPageViews, 1);

    // The inbox is registered under the same asset id the message is sent to, and the reply is
    // expected from "bob" carrying n = 3.
    Inbox inbox(KUID(100, 1, 0));
    ep_->AddClient(&inbox);
    Soup soup;
    soup.EnsureContainer();
    soup.SetNamedInt("n", 3);
    ASSERT_EQ(ep_->SendMessage(KUID(100, 1, 0), "bob", soup, false), Ep::kSendQueued);
    ASSERT_TRUE(Pump([&] { return !inbox.got.empty(); }));
    EXPECT_EQ(inbox.got[0]->user, "bob");
    EXPECT_EQ(inbox.got[0]->soup.GetNamedInt("n", 0), 3);

    Group group;
    ep_->AddGroup(&group);
    // Opening succeeds only once OnOpened has filled `opened`. The expected users match the
    // server's `--users` list in order.
    ASSERT_TRUE(ep_->OpenGroup(group.wanted, 0));
    ASSERT_TRUE(Pump([&] { return !group.opened.empty(); }));
    EXPECT_EQ(group.opened, "lobby");
    EXPECT_EQ(group.users, (std::vector<std::string>{"alice", "bob"}));
    // Both are removed while they are still alive, since the endpoint was given their addresses.
    ep_->RemoveGroup(&group);
    ep_->RemoveClient(&inbox);
    // Neither messaging nor the group open adds a page view beyond the one from login.
    EXPECT_EQ(gPageViews, 1);
}

TEST_F(OnlineLoopbackTest, AWrongTokenIsRefused) {
    // The account peer is replaced by one holding the token "stale", while the server still
    // expects "tok-1". The database is closed in between, just as TearDown does. The login
    // therefore ends kRefused, leaves no account token and records no page view.
    vad_.reset();
    VADCloseDatabase();
    vad_ = std::make_unique<VADPeer>(R"({"account": {"name": "alice", "token": "stale"}})");
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(*vad_));
    ASSERT_TRUE(ep_->Connect(false));
    ASSERT_TRUE(Pump([&] { return ep_->GetStatus() != Ep::kConnecting; }));
    EXPECT_EQ(ep_->GetStatus(), Ep::kRefused);
    EXPECT_FALSE(ep_->HasAccountToken());
    EXPECT_EQ(gPageViews, 0);
}

}  // namespace
