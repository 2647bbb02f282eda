// The online access client against the daemon test peer (the account) and
// the server's side played in-process: the login and its answers, the
// budgets, routed and stored messages, the stored-message stream and the
// group packets.
#include "online/online_access_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/account_requests.h"
#include "tests/online/online_client_support.h"

namespace {

using namespace onlinetest;
using Ep = OnlineAccessClientEndpoint;

// Daemon script for an account with a name and a token; the name goes into the login packet and
// the token is sent after the key.
constexpr const char* kAlice =
    R"({"account": {"name": "alice", "second": "s", "token": "tok-alice"}})";

// A token or key may appear in no log line.
void ExpectNoSecret(const std::string& log) {
    // Checks both the account token and the key these tests serve.
    EXPECT_EQ(log.find("tok-alice"), std::string::npos) << log;
    EXPECT_EQ(log.find("k3y-k3y!"), std::string::npos) << log;
}

// Uses the rig unchanged; each test calls Start with its own account script.
class OnlineClientTest : public ClientRig {};

TEST_F(OnlineClientTest, LoginPacketKeyTokenAndAllowances) {
    ASSERT_NO_FATAL_FAILURE(Start(kAlice));
    std::string log = LogOf([&] {
        // Connect prepares the login and this Update sends it as one datagram.
        ASSERT_TRUE(ep_->Connect(false));
        ep_->Update();
    });
    // Status stays connecting until the server answers.
    EXPECT_EQ(ep_->GetStatus(), Ep::kConnecting);
    ASSERT_EQ(wire_->sent.size(), 1u);
    const std::string id = ep_->GetConnectionId();
    ASSERT_EQ(id.size(), 8u);
    // Header: sequence 1, a zero, and 0x80 for a single last piece; then the login type and
    // strings, each led by a 4-byte little-endian length that counts the trailing zero, as 6 for
    // "alice".
    Bytes expected = {0x01, 0x00, 0x80, 0x1F, 0x06, 0,    0, 0, 'a',
                      'l',  'i',  'c',  'e',  0,    0x0B, 0, 0, 0};
    const std::string app = "VelmarUtil";
    // The application name passed to InitialiseApplication in Start: 10 letters plus its zero,
    // matching the length 11 above.
    expected.insert(expected.end(), app.begin(), app.end());
    expected.push_back(0);
    expected.insert(expected.end(), 9, 0);
    // Length 9: the 8-character connection id and its zero byte.
    expected.insert(expected.end(), {0x09, 0, 0, 0});
    for (char c : id) {
        EXPECT_NE(c, 0);
        expected.push_back(static_cast<uint8_t>(c));
    }
    expected.insert(expected.end(), {0x00, 0x04});
    // 3 header bytes plus a 49-byte payload.
    ASSERT_EQ(expected.size(), 52u);
    EXPECT_EQ(wire_->sent[0], expected);
    // key_ is still empty, so Received unscrambles nothing and just moves past the login datagram.
    ASSERT_EQ(Received().size(), 1u);

    // Type 1 with an 8-character key: the token goes back scrambled with
    // the connection id, then the key.
    connectionId_ = id;
    log += LogOf([&] {
        // First string empty means no error; the second is the 8-character key.
        Serve(Payload(1).Str("").Str("k3y-k3y!").Take());
        ep_->Update();
    });
    // Set only after serving type 1, so that answer went out in the clear and all later traffic is
    // scrambled with the key.
    key_ = "k3y-k3y!";
    const std::vector<Bytes> token = Received();
    ASSERT_EQ(token.size(), 1u);
    // Unscrambled with the connection id and key, the client's answer is type 2 carrying the
    // account token.
    EXPECT_EQ(token[0], Payload(2).Str("tok-alice").Take());
    EXPECT_NE(wire_->sent.back(), Bytes({2, 0, 0x80}) /* not in the clear */);

    // Type 4: allowance words above 2^31 read as large positive numbers.
    EXPECT_EQ(PageViews(), 0);
    Serve(Payload(4).Str("").U8(1).I32(int32_t(0x80000010u)).I32(5).I32(-2).Take());
    EXPECT_EQ(ep_->GetStatus(), Ep::kOnline);
    // The first word 0x80000010 is read unsigned as 2147483664, not as a negative number.
    EXPECT_EQ(ep_->MinuteAllowance(), 2147483664.0);
    // The third word, -2, read unsigned is 4294967294; the second word, 5, is not checked here.
    EXPECT_EQ(ep_->HourAllowance(), 4294967294.0);
    // Reaching online counts exactly one page view.
    EXPECT_EQ(PageViews(), 1);

    // Delivered messages and a second answer count no further page view.
    Ep::VersionedMessage m;
    m.asset = KUID(7, 8, 0);
    // Type 11 carries a versioned message record.
    Serve(Payload(11).Record(m).Take());
    Serve(Payload(3).Str("").I32(0).I32(0).Take());
    EXPECT_EQ(PageViews(), 1);
    // Neither the token nor the key may appear in anything logged during the login.
    ExpectNoSecret(log);
}

TEST_F(OnlineClientTest, ShortKeyOrNoTokenFailsTheLoginAndSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(Start(kAlice));
    ASSERT_TRUE(ep_->Connect(false));
    ep_->Update();
    ASSERT_EQ(Received().size(), 1u);
    // A 7-character key, one short of the 8 characters served elsewhere.
    Serve(Payload(1).Str("").Str("1234567").Take());
    ep_->Update();
    EXPECT_EQ(ep_->GetStatus(), Ep::kLoginFailed);
    // After the failure nothing is sent, not even the token.
    EXPECT_TRUE(Received().empty());

    // An error text in type 1 is a refusal.
    ResetServer();
    ASSERT_TRUE(ep_->Connect(true));
    ep_->Update();
    ASSERT_EQ(Received().size(), 1u);
    // A nonempty first string is an error text.
    Serve(Payload(1).Str("busy").Str("k3y-k3y!").Take());
    EXPECT_EQ(ep_->GetStatus(), Ep::kRefused);
}

TEST_F(OnlineClientTest, RefusedLoginReportsAndForgetsTheToken) {
    ASSERT_NO_FATAL_FAILURE(Start(kAlice));
    ASSERT_TRUE(ep_->Connect(false));
    ep_->Update();
    // Discards the login datagram so the next Received sees only the token answer.
    Received();
    connectionId_ = ep_->GetConnectionId();
    Serve(Payload(1).Str("").Str("k3y-k3y!").Take());
    key_ = "k3y-k3y!";
    ep_->Update();
    ASSERT_EQ(Received().size(), 1u);
    // Type 3 with an error text, arriving after the token was sent.
    const std::string log = LogOf([&] { Serve(Payload(3).Str("bad token").I32(0).I32(0).Take()); });
    EXPECT_EQ(ep_->GetStatus(), Ep::kRefused);
    EXPECT_FALSE(ep_->HasAccountToken());
    // A refused login counts no page view.
    EXPECT_EQ(PageViews(), 0);
    int reports = 0;
    for (const RecordedFrame& f : vad_->Frames())
        if (f.code == 245) {
            ++reports;
            EXPECT_EQ(f.payload, HexInts({10}) + "746f6b2d616c69636500");
        }
    // The one-way report may still be on its way.
    for (size_t n = 1; reports == 0 && n < 64; ++n)
        for (const RecordedFrame& f : vad_->Frames(vad_->Frames().size() + 1))
            reports += f.code == 245;
    // Exactly one report, whichever pass found it.
    EXPECT_EQ(reports, 1);
    ExpectNoSecret(log);
}

TEST_F(OnlineClientTest, NoProfileNameSendsNothing) {
    // Empty script: no account name, so the online user name falls back to "@localhost".
    ASSERT_NO_FATAL_FAILURE(Start(""));
    EXPECT_EQ(GetOnlineUsername(), "@localhost");
    const std::string log = LogOf([&] { EXPECT_FALSE(ep_->Connect(false)); });
    ep_->Update();
    // After the update the status is no-profile and the wire stays empty.
    EXPECT_EQ(ep_->GetStatus(), Ep::kNoProfile);
    EXPECT_TRUE(wire_->sent.empty());
    EXPECT_NE(log.find("OnlineAccessClientEndpoint::Connect> empty profile name"),
              std::string::npos)
        << log;
}

TEST_F(OnlineClientTest, ConnectWhileOnlineOnlyWhenForced) {
    ASSERT_NO_FATAL_FAILURE(Start(kAlice));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    const size_t before = wire_->sent.size();
    // An unforced Connect while online is refused, keeps the status and sends nothing.
    EXPECT_FALSE(ep_->Connect(false));
    ep_->Update();
    EXPECT_EQ(ep_->GetStatus(), Ep::kOnline);
    EXPECT_EQ(wire_->sent.size(), before);

    // A forced Connect drops the status back to connecting at once.
    ASSERT_TRUE(ep_->Connect(true));
    EXPECT_EQ(ep_->GetStatus(), Ep::kConnecting);
    ep_->Update();
    // The old link's close notice, then a fresh login as message 1.
    ASSERT_GT(wire_->sent.size(), before + 1);
    // The close notice has zero bytes around one copied byte whose value is not checked.
    EXPECT_EQ(wire_->sent[before], Bytes({0, wire_->sent[before][1], 0}));
    // The fresh login restarts at sequence 1, with the login type as the first payload byte.
    EXPECT_EQ(wire_->sent.back()[0], 1);
    EXPECT_EQ(wire_->sent.back()[3], Ep::kLogin);
}

TEST_F(OnlineClientTest, DefaultHostSendsNothingAndTheLinkIsLost) {
    // A host the rig's resolver does not know, so the peer gets no address and every send fails.
    ASSERT_NO_FATAL_FAILURE(Start(kAlice, "online.velmar.example"));
    ASSERT_TRUE(ep_->Connect(false));
    // Advances the manual clock half a second per update, for at most 200 seconds, until the
    // status leaves connecting.
    for (int i = 0; i < 400 && ep_->GetStatus() == Ep::kConnecting; ++i) {
        clock_.now += 0.5;
        ep_->Update();
    }
    EXPECT_EQ(ep_->GetStatus(), Ep::kLinkLost);
    EXPECT_TRUE(wire_->sent.empty());
}

// No token yet: the daemon logs the account in on the login thread, and the
// update that sees it done logs in.
TEST_F(OnlineClientTest, LoginAttemptThenLogin) {
    // The account has no token; the daemon's login answers with one.
    ASSERT_NO_FATAL_FAILURE(Start(R"({"account": {"name": "alice"},
                  "login_account": {"name": "alice", "token": "tok-alice"}})"));
    const std::string log = LogOf([&] { EXPECT_FALSE(ep_->Connect(false)); });
    EXPECT_NE(log.find("OnlineAccessClientEndpoint::Connect> not yet authenticated with ostiknet"),
              std::string::npos);
    EXPECT_EQ(ep_->GetStatus(), Ep::kConnecting);
    // Non-zero id of the daemon login attempt the endpoint waits for.
    ASSERT_NE(ep_->LoginAttemptAwaited(), 0);
    EXPECT_TRUE(wire_->sent.empty());
    const int32_t attempt = ep_->LoginAttemptAwaited();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The login runs on the daemon's login thread; yield-poll with a 30-second deadline.
    while (!IsLoginAttemptComplete(attempt) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(IsLoginAttemptComplete(attempt));
    // This update sees the attempt done and clears it; the login packet goes out on the next one.
    ep_->Update();
    EXPECT_EQ(ep_->LoginAttemptAwaited(), 0);
    EXPECT_EQ(ep_->GetStatus(), Ep::kConnecting);
    ep_->Update();
    const std::vector<Bytes> sent = Received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], Ep::kLogin);
}

TEST_F(OnlineClientTest, MinuteBudget) {
    ASSERT_NO_FATAL_FAILURE(Start(kAlice));
    // Before login a send reports not-online.
    EXPECT_EQ(ep_->SendMessage(KUID(1, 2, 0), "bob", Soup(), false), Ep::kSendNotOnline);
    ASSERT_NO_FATAL_FAILURE(LogIn());
    Soup soup;
    soup.EnsureContainer();
    // A 30000-character text makes each send cost more than 30000 bytes.
    soup.SetNamedText("blob", std::string(30000, 'x').c_str());
    int sent = 0;
    std::string log = LogOf([&] {
        while (ep_->SendMessage(KUID(1, 2, 0), "bob", soup, false) == Ep::kSendQueued)
            ++sent;
    });
    // Sends are allowed while the budget is at most 300000 bytes.
    EXPECT_EQ(sent, 10);
    EXPECT_GT(ep_->MinuteBudget(), 300000.0);
    EXPECT_NE(log.find("OnlineAccessClientEndpoint::SendMessage> Velnet rate limit hit, ignoring "
                       "send attempt by asset <kuid:1:2> to user bob"),
              std::string::npos)
        << log;
    // 0.05 seconds drains only 250 bytes at 300000 a minute, so the budget is still over the
    // allowance.
    clock_.now += 0.05;
    ep_->Update();
    EXPECT_EQ(ep_->SendMessage(KUID(1, 2, 0), "bob", soup, false), Ep::kSendRefused);
    // Drained by 300000 bytes a minute: back under the allowance.
    clock_.now += 60.0 * (ep_->MinuteBudget() - 300000.0) / 300000.0 + 0.01;
    ep_->Update();
    EXPECT_LE(ep_->MinuteBudget(), 300000.0);
    EXPECT_EQ(ep_->SendMessage(KUID(1, 2, 0), "bob", soup, false), Ep::kSendQueued);
    ExpectNoSecret(log);
}

TEST_F(OnlineClientTest, ASendTheQueueRefusesIsNotCharged) {
    ASSERT_NO_FATAL_FAILURE(Start(kAlice));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    int queued = 0;
    int32_t result = Ep::kSendQueued;
    double budget = 0;
    // The 5000 cap ends the loop if the queue never refuses.
    while (result == Ep::kSendQueued && queued < 5000) {
        budget = ep_->MinuteBudget();
        result = ep_->SendMessage(KUID(1, 2, 0), "bob", Soup(), false);
        queued += result == Ep::kSendQueued;
    }
    EXPECT_EQ(result, Ep::kSendRefused);
    // The queue takes kMaxQueued+1 empty messages before it refuses one.
    EXPECT_EQ(queued, online::TMEEndpoint::kMaxQueued + 1);
    // The budget equals its value before the refused send, so the refusal was not charged.
    EXPECT_EQ(ep_->MinuteBudget(), budget);
    // A group send is refused as well and leaves the budget untouched.
    EXPECT_EQ(ep_->SendGroupMessage(KUID(1, 2, 0), Nimb::PString("g"), Soup()), Ep::kSendRefused);
    EXPECT_EQ(ep_->MinuteBudget(), budget);
}

class Receiver : public OnlineAccessClientBase {
public:
    using OnlineAccessClientBase::OnlineAccessClientBase;
    // Keeps each routed message, taking ownership, for the test to inspect.
    void ReceiveMessage(std::unique_ptr<Ep::Message> message) override {
        got.push_back(std::move(message));
    }
    std::vector<std::unique_ptr<Ep::Message>> got;
};

TEST_F(OnlineClientTest, MessagesGoToTheirClientOrAreStoredUntilItRegisters) {
    ASSERT_NO_FATAL_FAILURE(Start(kAlice));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    // Two clients of asset 5:6, parts 1 and 2; only v1 is registered when the message arrives.
    Receiver v1(KUID(5, 6, 1)), v2(KUID(5, 6, 2));
    ep_->AddClient(&v1);
    Ep::VersionedMessage m;
    m.asset = KUID(5, 6, 2);
    m.user = "bob";
    m.version = 3;
    // The message for 5:6:2 finds no registered client and is stored.
    std::string log = LogOf([&] { Serve(Payload(11).Record(m).Take()); });
    EXPECT_TRUE(v1.got.empty());
    ASSERT_EQ(ep_->StoredMessageCount(), 1u);
    EXPECT_NE(log.find("OnlineAccessClientEndpoint::HandlePacket> Storing Velnet message for "
                       "<kuid2:5:6:2>"),
              std::string::npos)
        << log;
    // A plain message for v1 reaches it at once.
    Ep::Message plain;
    plain.asset = KUID(5, 6, 1);
    plain.user = "carol";
    Serve(Payload(10).Record(plain).Take());
    ASSERT_EQ(v1.got.size(), 1u);
    EXPECT_EQ(v1.got[0]->user, "carol");
    // A type 10 message arrives as a plain message, not a versioned one.
    EXPECT_EQ(dynamic_cast<Ep::VersionedMessage*>(v1.got[0].get()), nullptr);

    // Registration ignores the version: the stored message goes to whichever
    // client of 5:6 registers next, v1 again or v2.
    log = LogOf([&] { ep_->AddClient(&v2); });
    // Registering v2 replays the stored message to it and empties the store.
    ASSERT_EQ(v2.got.size(), 1u);
    EXPECT_EQ(v2.got[0]->user, "bob");
    EXPECT_EQ(static_cast<Ep::VersionedMessage&>(*v2.got[0]).version, 3);
    EXPECT_EQ(ep_->StoredMessageCount(), 0u);
    EXPECT_NE(log.find("OnlineAccessClientEndpoint::AddClient> replaying stored message for "
                       "<kuid2:5:6:2>"),
              std::string::npos);
    ep_->RemoveClient(&v1);
    ep_->RemoveClient(&v2);
    // Removing both clients leaves none registered.
    EXPECT_FALSE(ep_->HasClients());
}

TEST_F(OnlineClientTest, StoredMessageStream) {
    ASSERT_NO_FATAL_FAILURE(Start(kAlice));
    ASSERT_NO_FATAL_FAILURE(LogIn());
    Ep::Message plain;
    plain.asset = KUID(9, 9, 0);
    plain.user = "dave";
    plain.soup.EnsureContainer();
    plain.soup.SetNamedInt("n", 5);
    // No client is registered, so this and the next message are both stored.
    Serve(Payload(10).Record(plain).Take());
    Ep::VersionedMessage v;
    v.asset = KUID(9, 10, 4);
    v.user = "erin";
    v.version = 4;
    v.senderModified = true;
    Serve(Payload(11).Record(v).Take());
    ASSERT_EQ(ep_->StoredMessageCount(), 2u);

    online::TMEPacket file;
    // Writes format word 1, the count, then each message as a versioned record.
    ep_->SaveStoredMessages(file);
    Payload expected(0);
    expected.I32(1).I32(2);
    // The plain message is saved as a versioned record with default version fields.
    Ep::VersionedMessage asSaved;
    asSaved.asset = plain.asset;
    asSaved.user = plain.user;
    asSaved.soup = plain.soup;
    expected.Record(asSaved).Record(v);
    Bytes want = expected.Take();
    // Drops the type byte the Payload constructor wrote; the file has none.
    want.erase(want.begin());
    EXPECT_EQ(Bytes(file.Data(), file.Data() + file.Size()), want);

    // A fresh endpoint reads the stream back.
    OnlineAccessClientEndpoint other("unused.test");
    file.Rewind();
    ASSERT_TRUE(other.LoadStoredMessages(file));
    ASSERT_EQ(other.StoredMessageCount(), 2u);
    EXPECT_EQ(other.StoredMessage(0).user, "dave");
    EXPECT_EQ(other.StoredMessage(0).soup.GetNamedInt("n", 0), 5);
    // The second record comes back as a versioned message.
    const auto& second = dynamic_cast<const Ep::VersionedMessage&>(other.StoredMessage(1));
    EXPECT_EQ(second.asset, KUID(9, 10, 4));
    EXPECT_EQ(second.version, 4);
    EXPECT_TRUE(second.senderModified);

    // Damaged files: another format word loads nothing and keeps the store;
    // a count the file cannot hold and a cut record stop the read.
    struct Case {
        const char* what;
        int32_t format, count;
        size_t cut;  // bytes cut from the end
        bool loads;
        size_t left;
    } cases[] = {
        {"format 2", 2, 2, 0, false, 2},
        {"count beyond the file", 1, 0x7fffffff, 0, false, 0},
        {"negative count", 1, -1, 0, false, 0},
        {"second message cut", 1, 2, 3, true, 1},
    };
    for (const Case& c : cases) {
        online::TMEPacket damaged;
        // Header words, then the two records, then the cut.
        damaged.WriteInt32(c.format);
        damaged.WriteInt32(c.count);
        asSaved.Write(damaged);
        v.Write(damaged);
        // Cutting 3 bytes damages only the second record.
        Bytes bytes(damaged.Data(), damaged.Data() + damaged.Size() - c.cut);
        online::TMEPacket input(bytes.data(), bytes.size());
        OnlineAccessClientEndpoint target("unused.test");
        file.Rewind();
        // The target first holds the two good messages, so left shows whether a bad load keeps,
        // clears or partly replaces them.
        ASSERT_TRUE(target.LoadStoredMessages(file));
        // A cut second record still loads true, keeping only the first message.
        EXPECT_EQ(target.LoadStoredMessages(input), c.loads) << c.what;
        EXPECT_EQ(target.StoredMessageCount(), c.left) << c.what;
    }
}

}  // namespace
