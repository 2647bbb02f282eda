// The OnlineAccess and OnlineGroup script classes driven from scripts, with
// the one endpoint against the daemon test peer and the server's side
// played in-process: the object per asset, status and message posts, the
// send credit, messages for modified and unmodified assets, the offline
// boxes, groups and their user lists, what a context's end leaves, and the
// bounds on the Soups that these natives and the game object's messages
// copy or write out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "assetdb/install_paths.h"
#include "bindings_fixture.h"
#include "script/bindings/online_access.h"
#include "script/bindings/online_group.h"
#include "script/runtime/context.h"
#include "tags/text_format.h"
#include "tests/online/online_client_support.h"

namespace bindings_test {
namespace {

using onlinetest::Payload;
using Ep = OnlineAccessClientEndpoint;

std::int32_t GetAccess(GSContext* context, GSStack* stack) {
    const auto frame = stack->CurrentFrame();
    GSOOnlineAccess::PushForAsset(stack, context,
                                  KUID(static_cast<std::int32_t>(frame.Variable(1)),
                                       static_cast<std::int32_t>(frame.Variable(2)),
                                       static_cast<std::int32_t>(frame.Variable(3))));
    return 0;
}

constexpr const char* kProbe = R"(
include "soup.gs"
include "OnlineAccess.gs"
class Probe isclass GameObject {
  public native OnlineAccess GetAccess(int user, int content, int version);
  public native Soup NewSoup();
  public OnlineAccess oa;
  public OnlineGroup g1;
  public OnlineGroup g2;
  public Soup got;
  public string from;
  public string log;
  public int status; public int received; public int gstatus; public int users;
  public int added; public int removed; public int changed; public int greceived;
  public void OnStatus(Message m) { status++; }
  public void OnReceive(Message m) { received++; }
  public void OnGroup(Message m) {
    if (m.minor == "StatusChange") gstatus++;
    if (m.minor == "UsersChange") { users++; log = log + "| "; }
    if (m.minor == "ReceiveMessage") greceived++;
  }
  public void OnAdded(Message m) { added++; log = log + "+" + m.minor + " "; }
  public void OnRemoved(Message m) { removed++; log = log + "-" + m.minor + " "; }
  public void OnChanged(Message m) { changed++; log = log + "~" + m.minor + " "; }
  public string TakeLog() { string s = log; log = ""; return s; }
  public int Init(int content) {
    oa = GetAccess(100, content, 0);
    AddHandler(oa, "OnlineAccess", "StatusChange", "OnStatus");
    AddHandler(oa, "OnlineAccess", "ReceiveMessage", "OnReceive");
    got = NewSoup();
    from = "";
    log = "";
    return oa.GetId();
  }
  public int Again(int content) { return GetAccess(100, content, 0).GetId(); }
  public void Connect() { oa.Connect(); }
  public void Disconnect() { oa.Disconnect(); }
  public int Status() { return oa.GetStatus(); }
  public int Post(string user) { return oa.PostMessage(user, NewSoup()); }
  public int Collect() { return oa.CollectMessage(from, got); }
  public string From() { return from; }
  public int CollectOffline() { return oa.CollectOfflineMessage(got); }
  public int PostOffline(int n) { Soup s = NewSoup(); s.SetNamedTag("n", n); return oa.PostOfflineMessage(s); }
  public int GotN() { return got.GetNamedTagAsInt("n", -1); }
  string Chars(int n) {
    string t = "t";
    if (n == 0) return "";
    while (t.size() < n) t = t + t;
    t[0, t.size() - n] = "";
    return t;
  }
  // A text of n characters at 2^levels places, and one of k characters.
  public int PostOfflineShared(int levels, int n, int k) {
    Soup s = NewSoup();
    Soup c = s;
    int i;
    for (i = 0; i < levels; i++) {
      Soup next = NewSoup();
      c.SetNamedTag("a", next);
      c.SetNamedTag("b", next);
      c = next;
    }
    c.SetNamedTag("v", Chars(n));
    s.SetNamedTag("w", Chars(k));
    return oa.PostOfflineMessage(s);
  }
  public string Name() { return oa.GetUsername(); }
  public void Watch(OnlineGroup g) {
    AddHandler(g, "OnlineGroup", "", "OnGroup");
    AddHandler(g, "OnlineGroup.UserAdded", "", "OnAdded");
    AddHandler(g, "OnlineGroup.UserRemoved", "", "OnRemoved");
    AddHandler(g, "OnlineGroup.UserStatus", "", "OnChanged");
  }
  public int Open(string cookie) { g1 = oa.OpenGroup(cookie, 3); if (g1) { Watch(g1); return 1; } return 0; }
  public int Create() { g2 = oa.CreateGroup(5); Watch(g2); return g2.GetStatus(); }
  public string Cookie() { return g1.GetOnlineGroupCookie(); }
  public int G1Status() { return g1.GetStatus(); }
  public int G2Status() { return g2.GetStatus(); }
  public int G1Users() { return g1.CountUsers(); }
  public string G1List() {
    string s = "";
    int i;
    for (i = 0; i < g1.CountUsers(); i++)
      s = s + g1.GetIndexedUser(i) + ":" + g1.GetUserStatus(i) + " ";
    return s;
  }
  public string G1User(int i) { return g1.GetIndexedUser(i); }
  public int G1Find(string u) { return g1.FindUser(u); }
  public int G1Flags(string u) { return g1.GetUserModeFlags(u); }
  public void OpenQuiet(string a, string b) { g1 = oa.OpenGroup(a, 3); g2 = oa.OpenGroup(b, 3); }
  public int G2Users() { return g2.CountUsers(); }
  public void AddUser(string u) { g1.AddUser(u); }
  public void RemoveUser(string u) { g1.RemoveUser(u); }
  public int GroupPost() { return g1.PostMessage(NewSoup()); }
  public int GroupCollect() { return g1.CollectMessage(from, got); }
  public void Drop() { oa = null; g1 = null; g2 = null; }
  public int datas;
  public void OnData(Message m) { datas++; }
  public void ListenData() { AddHandler(me, "Data", "", "OnData"); }
  public int Datas() { return datas; }
  // 0: one tag; 1: a container at 2^40 places (2^42 tags); 2: 32 MiB of
  // text at 2^15 places (a tebibyte in 98302 tags).
  Soup Tree(int kind) {
    Soup s = NewSoup();
    Soup c = s;
    string text = "t";
    int levels = 40;
    int i;
    if (kind == 0) { s.SetNamedTag("n", 1); return s; }
    if (kind == 2) { levels = 15; for (i = 0; i < 25; i++) text = text + text; }
    for (i = 0; i < levels; i++) {
      Soup n = NewSoup();
      c.SetNamedTag("a", n);
      c.SetNamedTag("b", n);
      c = n;
    }
    c.SetNamedTag("v", text);
    return s;
  }
  thread void SendTree(int kind) { SendMessage(me, "Data", "", Tree(kind)); }
  public void PostTree(int kind) { PostMessage(me, "Data", "", Tree(kind), 0.0); }
  public int PostOfflineTree(int kind) { return oa.PostOfflineMessage(Tree(kind)); }
  public void SetLocalTree(int kind) { oa.SetLocalData("tree", Tree(kind)); }
  public int LocalTags() { Soup s = NewSoup(); oa.GetLocalData("tree", s); return s.CountTags(); }
  public int PostTreeTo(int kind) { return oa.PostMessage("bob", Tree(kind)); }
  public int GroupPostTree(int kind) { return g1.PostMessage(Tree(kind)); }
  public int Count(int which) {
    if (which == 0) return status;
    if (which == 1) return received;
    if (which == 2) return gstatus;
    if (which == 3) return users;
    if (which == 4) return added;
    if (which == 5) return removed;
    if (which == 6) return changed;
    return greceived;
  }
};
)";

class OnlineBindingsTest : public onlinetest::ClientRig, public BindingHost {
protected:
    void StartAll(const std::string& account, bool connect = true) {
        ASSERT_NO_FATAL_FAILURE(ClientRig::Start(account));
        cache_ = GetCacheFolderPath().c_str();
        std::filesystem::create_directories(cache_);
        for (const auto& [name, text] : files_)
            std::ofstream(cache_ + "/" + name) << text;
        SetOnlineAccessClientInstance(ep_.get());
        BindingHost::Start();
        GSOOnlineAccess::Register(host_->Machine());
        GSOOnlineGroup::RegisterNatives(host_->Machine());
        host_->Machine().AddNativeFunction(new GSRuntime::GSCNativeFunction(
            "Probe", "$OnlineAccess@Probe::GetAccess(int,int,int)", GetAccess));
        host_->Machine().AddNativeFunction(
            new GSRuntime::GSCNativeFunction("Probe", "$Soup@Probe::NewSoup()", probe::NewSoup));
        host_->CopyShippedSource("OnlineGroup.gs");
        host_->CopyShippedSource("OnlineAccess.gs");
        ASSERT_NE(host_->Load("OnlineGroup"), nullptr) << host_->CompileLog();
        ASSERT_NE(host_->Load("OnlineAccess"), nullptr) << host_->CompileLog();
        ASSERT_TRUE(GSOOnlineAccess::FindClass());
        ASSERT_TRUE(GSOOnlineGroup::FindClass());
        library_ = host_->Load("probe", kProbe);
        ASSERT_NE(library_, nullptr) << host_->CompileLog();
        game_ = host_->NewContext();
        object_ = new GSRuntime::GSGameObject;
        ASSERT_TRUE(object_->SetScriptClass(library_->FindClass("Probe"), game_));
        ASSERT_TRUE(game_->GetRouter()->AddNode(object_));
        (void)connect;
    }

    void TearDown() override {
        if (host_) {
            host_->DestroyContext(game_);
            EXPECT_EQ(GSOOnlineAccess::Count(), 0u);
            EXPECT_EQ(GSOOnlineGroup::Count(), 0u);
            GSOOnlineAccess::Shutdown();
            Stop();
        }
        SetOnlineAccessClientInstance(nullptr);
        ClientRig::TearDown();
    }

    script_host::Outcome Run(const std::string& signature,
                             std::initializer_list<std::uint32_t> args = {}) {
        return host_->Call(object_, signature.c_str(), args);
    }
    int Int(const std::string& signature, std::initializer_list<std::uint32_t> args = {}) {
        const script_host::Outcome out = Run(signature, args);
        EXPECT_TRUE(out.ok) << signature << ": " << out.result;
        return static_cast<int>(out.value);
    }
    // The user name the last CollectMessage left in the probe's holder.
    std::string From() {
        const script_host::Outcome out = Run("$string@Probe::From()");
        EXPECT_TRUE(out.ok) << out.result;
        return host_->TakeString(out.value);
    }
    std::uint32_t Text(const char* text) { return script_host::ScriptHost::String(game_, text); }
    enum Counter {
        kStatus,
        kReceived,
        kGroupStatus,
        kUsersChange,
        kAdded,
        kRemoved,
        kChanged,
        kGroupReceived
    };
    int Count(Counter which) { return Int("$int@Probe::Count(int)", {std::uint32_t(which)}); }
    // Two router ticks: a post made in the first is handled in the second.
    void Tick(float seconds = 0.1f) {
        game_->GetRouter()->Update(seconds);
        game_->GetRouter()->Update(0.0f);
    }

    // The script connects and the server answers the login.
    void ScriptLogIn() {
        ASSERT_EQ(Run("$void@Probe::Connect()").result, "ER_Done");
        ep_->Update();
        ASSERT_EQ(Received().size(), 1u);
        connectionId_ = ep_->GetConnectionId();
        Serve(Payload(1).Str("").Str("k3y-k3y!").Take());
        key_ = "k3y-k3y!";
        ep_->Update();
        ASSERT_EQ(Received().size(), 1u);
        Serve(Payload(3).Str("").I32(0).I32(0).Take());
        ASSERT_EQ(ep_->GetStatus(), Ep::kOnline);
    }

    // The group packets the client sent since the last call.
    std::vector<onlinetest::Bytes> Sent() {
        ep_->Update();
        return Received();
    }

    using Bytes = onlinetest::Bytes;
    // A user list in the stream form: count, then name, status, flags.
    struct UserRow {
        std::string name;
        int status = 0;
        std::int32_t flags = 0;
    };
    Bytes UserRows(const std::vector<UserRow>& users) {
        Payload p(0);
        p.U16(static_cast<std::uint16_t>(users.size()));
        for (const UserRow& u : users)
            p.Str(u.name).U8(static_cast<std::uint8_t>(u.status)).I32(u.flags);
        Bytes b = p.Take();
        b.erase(b.begin());
        return b;
    }
    Bytes Users(std::initializer_list<std::pair<const char*, int>> users) {
        std::vector<UserRow> rows;
        for (const auto& [name, status] : users)
            rows.push_back({name, status, 0});
        return UserRows(rows);
    }
    std::string Str(const std::string& signature, std::initializer_list<std::uint32_t> args = {}) {
        const script_host::Outcome out = Run(signature, args);
        EXPECT_TRUE(out.ok) << signature << ": " << out.result;
        return host_->TakeString(out.value);
    }
    void ServeGroup(std::uint8_t type, const char* name, const Bytes& users) {
        Bytes b = Payload(type).Str(name).Take();
        b.insert(b.end(), users.begin(), users.end());
        Serve(b);
    }

    std::string cache_;
    std::vector<std::pair<std::string, std::string>> files_;
    GSContext* game_ = nullptr;
    GSRuntime::GSGameObject* object_ = nullptr;
};

constexpr const char* kAlice = R"({"account": {"name": "alice", "token": "tok-alice"}})";

TEST_F(OnlineBindingsTest, OneObjectPerAssetAndContext) {
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    const int id = Int("$int@Probe::Init(int)", {1});
    EXPECT_EQ(Int("$int@Probe::Again(int)", {1}), id);
    EXPECT_EQ(GSOOnlineAccess::Count(), 1u);
    EXPECT_NE(Int("$int@Probe::Again(int)", {3}), id);
    EXPECT_EQ(Run("$string@Probe::Name()").ok, true);
}

TEST_F(OnlineBindingsTest, StatusChangesAndConnectWhileOnline) {
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});
    Tick();
    EXPECT_EQ(Int("$int@Probe::Status()"), Ep::kIdle);
    EXPECT_EQ(Count(kStatus), 1);
    ASSERT_NO_FATAL_FAILURE(ScriptLogIn());
    Tick();
    EXPECT_EQ(Int("$int@Probe::Status()"), Ep::kOnline);
    const int before = Count(kStatus);
    EXPECT_GE(before, 2);
    // Connect on an online endpoint reports the status once more.
    ASSERT_TRUE(Run("$void@Probe::Connect()").ok);
    EXPECT_EQ(Int("$int@Probe::Status()"), -1);
    Tick();
    Tick();
    EXPECT_EQ(Count(kStatus), before + 1);
    EXPECT_EQ(Int("$int@Probe::Status()"), Ep::kOnline);
}

// 61 posts without pause, then 4 until the credit is back at 60.
TEST_F(OnlineBindingsTest, SendCredit) {
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});
    EXPECT_EQ(Int("$int@Probe::Post(string)", {Text("bob")}), Ep::kSendNotOnline);
    ASSERT_NO_FATAL_FAILURE(ScriptLogIn());
    for (int i = 1; i < 61; ++i)
        ASSERT_EQ(Int("$int@Probe::Post(string)", {Text("bob")}), Ep::kSendQueued) << i;
    EXPECT_EQ(Int("$int@Probe::Post(string)", {Text("bob")}), Ep::kSendRefused);
    EXPECT_EQ(Int("$int@Probe::Post(string)", {Text("bob")}), Ep::kSendRefused);
    game_->GetRouter()->Update(0.5f);
    EXPECT_EQ(Int("$int@Probe::Post(string)", {Text("bob")}), Ep::kSendRefused);
    game_->GetRouter()->Update(0.6f);
    EXPECT_EQ(Int("$int@Probe::Post(string)", {Text("bob")}), Ep::kSendQueued);
}

TEST_F(OnlineBindingsTest, PlainMessagesReachOnlyUnmodifiedAssets) {
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});  // <kuid:100:1>, not locally modified
    ASSERT_NO_FATAL_FAILURE(ScriptLogIn());
    Tick();
    EXPECT_EQ(Int("$int@Probe::Collect()"), 6);
    Ep::Message plain;
    plain.asset = KUID(100, 1, 0);
    plain.user = "carol";
    plain.soup.EnsureContainer();
    plain.soup.SetNamedInt("n", 9);
    Serve(Payload(10).Record(plain).Take());
    Tick();
    EXPECT_EQ(Count(kReceived), 1);
    EXPECT_EQ(Int("$int@Probe::Collect()"), 0);
    EXPECT_EQ(Int("$int@Probe::GotN()"), 9);
    EXPECT_EQ(From(), "carol");
    // An empty inbox empties the holder.
    EXPECT_EQ(Int("$int@Probe::Collect()"), 6);
    EXPECT_EQ(From(), "");

    // <kuid:100:2> is locally modified: a plain message is dropped, one from
    // a modified sender kept.
    const int modified = Int("$int@Probe::Init(int)", {2});
    (void)modified;
    ASSERT_TRUE(Run("$void@Probe::Connect()").ok);
    plain.asset = KUID(100, 2, 0);
    Serve(Payload(10).Record(plain).Take());
    Tick();
    EXPECT_EQ(Int("$int@Probe::Collect()"), 6);
    Ep::VersionedMessage fromModified;
    fromModified.asset = KUID(100, 2, 0);
    fromModified.user = "dave";
    fromModified.senderModified = true;
    Serve(Payload(11).Record(fromModified).Take());
    EXPECT_EQ(Int("$int@Probe::Collect()"), 0);
}

TEST_F(OnlineBindingsTest, OfflineBoxes) {
    files_ = {{"offline-inbox.vbox", "0\n{\n  n 4\n}\n1\n{\n  n 5\n}\n"}};
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});
    EXPECT_EQ(Int("$int@Probe::CollectOffline()"), 0);
    EXPECT_EQ(Int("$int@Probe::GotN()"), 4);
    EXPECT_EQ(Int("$int@Probe::CollectOffline()"), 0);
    EXPECT_EQ(Int("$int@Probe::GotN()"), 5);
    // Empty: 6, and the soup keeps what it holds.
    EXPECT_EQ(Int("$int@Probe::CollectOffline()"), 6);
    EXPECT_EQ(Int("$int@Probe::GotN()"), 5);
    EXPECT_EQ(Int("$int@Probe::PostOffline(int)", {7}), 0);
    EXPECT_EQ(Int("$int@Probe::PostOffline(int)", {8}), 0);
    host_->DestroyContext(game_);
    game_ = nullptr;
    GSOOnlineAccess::Shutdown();
    // The empty inbox file is deleted, the outbox written as a text tag file.
    EXPECT_FALSE(std::filesystem::exists(cache_ + "/offline-inbox.vbox"));
    Soup outbox;
    ASSERT_TRUE(outbox.LoadFromFile(nullptr, cache_ + "/offline-outbox.vbox", "txt"));
    ASSERT_EQ(outbox.CountTags(), 2u);
    EXPECT_EQ(outbox.GetNamedSoup(TagName::Intern("0")).GetNamedInt(TagName::Intern("n"), 0), 7);
    EXPECT_EQ(outbox.GetNamedSoup(TagName::Intern("1")).GetNamedInt(TagName::Intern("n"), 0), 8);
    EXPECT_TRUE(std::filesystem::exists(cache_ + "/oa_messages.dat"));
    Stop();
    host_.reset();
}

TEST_F(OnlineBindingsTest, StoredMessagesSurviveThroughTheCacheFile) {
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});
    ASSERT_NO_FATAL_FAILURE(ScriptLogIn());
    Ep::VersionedMessage m;
    m.asset = KUID(100, 7, 0);
    m.user = "erin";
    Serve(Payload(11).Record(m).Take());
    ASSERT_EQ(ep_->StoredMessageCount(), 1u);
    GSOOnlineAccess::SaveStoredMessages();
    std::ifstream in(cache_ + "/oa_messages.dat", std::ios::binary);
    char head[8] = {};
    in.read(head, 8);
    EXPECT_EQ(std::string(head, 8), std::string("\1\0\0\0\1\0\0\0", 8));
    OnlineAccessClientEndpoint other("unused.test");
    SetOnlineAccessClientInstance(&other);
    GSOOnlineAccess::LoadStoredMessages();
    SetOnlineAccessClientInstance(ep_.get());
    ASSERT_EQ(other.StoredMessageCount(), 1u);
    EXPECT_EQ(other.StoredMessage(0).user, "erin");
}

TEST_F(OnlineBindingsTest, OpenGroupWithAnEmptyNameMakesNoGroup) {
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});
    host_->ClearOutput();
    const script_host::Outcome out = Run("$int@Probe::Open(string)", {Text("")});
    EXPECT_FALSE(out.ok);
    ASSERT_FALSE(host_->Errors().empty());
    EXPECT_NE(host_->Errors()[0].find("empty string at parameter 1"), std::string::npos)
        << host_->Errors()[0];
    EXPECT_EQ(GSOOnlineGroup::Count(), 0u);
    EXPECT_EQ(ep_->GroupCount(), 0u);
}

TEST_F(OnlineBindingsTest, GroupJoinUsersAndClose) {
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});
    ASSERT_NO_FATAL_FAILURE(ScriptLogIn());
    ASSERT_EQ(Int("$int@Probe::Open(string)", {Text("cookie-1")}), 1);
    EXPECT_EQ(Int("$int@Probe::Create()"), GSOOnlineGroup::kJoining);
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Payload(28).Str("cookie-1").I32(3).Take());
    EXPECT_EQ(sent[1], Payload(29).I32(1).I32(5).Take());
    // Still joining: no cookie, even when opened by name.
    EXPECT_EQ(Int("$int@Probe::G1Status()"), GSOOnlineGroup::kJoining);
    EXPECT_EQ(host_->TakeString(Run("$string@Probe::Cookie()").value), "");

    ServeGroup(21, "cookie-1", Users({{"Bob", 0}, {"Eve", 1}}));
    Tick();
    EXPECT_EQ(Int("$int@Probe::G1Status()"), GSOOnlineGroup::kJoined);
    EXPECT_EQ(host_->TakeString(Run("$string@Probe::Cookie()").value), "cookie-1");
    EXPECT_EQ(Count(kAdded), 2);
    EXPECT_EQ(Count(kUsersChange), 1);
    // The created group opens under the request id.
    Bytes created = Payload(29).I32(1).Str("new-7").Take();
    const Bytes users = Users({});
    created.insert(created.end(), users.begin(), users.end());
    Serve(created);
    EXPECT_EQ(Int("$int@Probe::G2Status()"), GSOOnlineGroup::kJoined);

    // A listed name in another case: nothing sent.
    ASSERT_TRUE(Run("$void@Probe::AddUser(string)", {Text("bob")}).ok);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Int("$int@Probe::G1Users()"), 2);
    // Update mode, 255 for a user not listed: nothing posted.
    ServeGroup(23, "cookie-1", Users({{"Zed", 255}}));
    Tick();
    EXPECT_EQ(Count(kUsersChange), 1);
    EXPECT_EQ(Count(kRemoved), 0);
    // Update mode: a change and a removal.
    ServeGroup(23, "cookie-1", Users({{"eve", 2}, {"BOB", 255}}));
    Tick();
    EXPECT_EQ(Count(kChanged), 1);
    EXPECT_EQ(Count(kRemoved), 1);
    EXPECT_EQ(Count(kUsersChange), 2);
    // Replace mode with the same list: emptied and every user added again.
    ServeGroup(21, "cookie-1", Users({{"Eve", 2}}));
    Tick();
    EXPECT_EQ(Count(kUsersChange), 3);
    EXPECT_EQ(Count(kAdded), 3);
    // Traffic for a group the client does not have is answered with a leave.
    ServeGroup(23, "gone", Users({}));
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Payload(22).Str("gone").Take());
    // Group messages: collected once online.
    OnlineGroupMessage gm;
    gm.group = Nimb::PString("cookie-1");
    gm.user = "eve";
    gm.asset = KUID(100, 1, 0);
    Serve(Payload(24).Record(gm).Take());
    Tick();
    EXPECT_EQ(Count(kGroupReceived), 1);
    EXPECT_EQ(Int("$int@Probe::GroupCollect()"), 0);
    EXPECT_EQ(From(), "eve");
    // A group without messages leaves the holder alone.
    EXPECT_EQ(Int("$int@Probe::GroupCollect()"), 6);
    EXPECT_EQ(From(), "eve");
    EXPECT_EQ(Int("$int@Probe::GroupPost()"), Ep::kSendQueued);

    // The owner's Disconnect closes both groups.
    ASSERT_TRUE(Run("$void@Probe::Disconnect()").ok);
    EXPECT_EQ(Int("$int@Probe::G1Status()"), GSOOnlineGroup::kClosed);
    EXPECT_EQ(Int("$int@Probe::G2Status()"), GSOOnlineGroup::kClosed);
    EXPECT_EQ(ep_->GroupCount(), 0u);
    EXPECT_EQ(Int("$int@Probe::GroupPost()"), Ep::kSendNotOnline);
}

// The user list through the server's packets: the server's order kept over
// removals and re-additions, names matched without regard to ASCII case
// (only A to Z fold), and one script message per user in packet order.
TEST_F(OnlineBindingsTest, GroupUserListFollowsThePackets) {
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});
    ASSERT_NO_FATAL_FAILURE(ScriptLogIn());
    ASSERT_EQ(Int("$int@Probe::Open(string)", {Text("cookie-1")}), 1);
    Tick();
    Sent();
    Str("$string@Probe::TakeLog()");
    const struct {
        const char* what;
        std::uint8_t type;
        std::vector<UserRow> users;
        const char* list;
        const char* log;
    } steps[] = {
        {"opened", 21, {{"Bob"}, {"Eve", 1}, {"Dan"}}, "Bob:0 Eve:1 Dan:0 ", "+Bob +Eve +Dan | "},
        {"another case: the listed entry, its name kept",
         23,
         {{"eve", 255}, {"CAROL"}, {"bob"}, {"dan", 3}},
         "Bob:0 Dan:3 CAROL:0 ",
         "-eve +CAROL ~dan | "},
        {"removed then added in one message: to the end",
         23,
         {{"EVE", 2}, {"Carol", 255}, {"Carol"}},
         "Bob:0 Dan:3 EVE:2 Carol:0 ",
         "+EVE -Carol +Carol | "},
        {"only A to Z fold",
         23,
         {{"Émile"}, {"émile"}, {"ÉMILE"}},
         "Bob:0 Dan:3 EVE:2 Carol:0 Émile:0 émile:0 ",
         "+Émile +émile | "},
        {"flags alone are a change",
         23,
         {{"DAN", 3, 7}},
         "Bob:0 Dan:3 EVE:2 Carol:0 Émile:0 émile:0 ",
         "~DAN | "},
        {"nothing new: no message",
         23,
         {{"bob"}, {"zed", 255}},
         "Bob:0 Dan:3 EVE:2 Carol:0 Émile:0 émile:0 ",
         ""},
        {"emptied from the middle",
         23,
         {{"Dan", 255}, {"eve", 255}, {"Émile", 255}},
         "Bob:0 Carol:0 émile:0 ",
         "-Dan -eve -Émile | "},
    };
    for (const auto& step : steps) {
        ServeGroup(step.type, "cookie-1", UserRows(step.users));
        Tick();
        EXPECT_EQ(Str("$string@Probe::G1List()"), step.list) << step.what;
        EXPECT_EQ(Str("$string@Probe::TakeLog()"), step.log) << step.what;
    }

    // The natives find the entries in any case, at their place in the list.
    EXPECT_EQ(Int("$int@Probe::G1Find(string)", {Text("CAROL")}), 1);
    EXPECT_EQ(Int("$int@Probe::G1Find(string)", {Text("Émile")}), -1);
    EXPECT_EQ(Int("$int@Probe::G1Find(string)", {Text("")}), -1);
    ServeGroup(23, "cookie-1", UserRows({{"bob", 0, 9}}));
    EXPECT_EQ(Int("$int@Probe::G1Flags(string)", {Text("BOB")}), 9);
    // A script's removal and the server's re-addition: to the end; a
    // script's addition of a listed name does nothing.
    ASSERT_TRUE(Run("$void@Probe::RemoveUser(string)", {Text("bOB")}).ok);
    ASSERT_TRUE(Run("$void@Probe::AddUser(string)", {Text("carol")}).ok);
    ServeGroup(23, "cookie-1", UserRows({{"Bob", 1}}));
    EXPECT_EQ(Str("$string@Probe::G1List()"), "Carol:0 émile:0 Bob:1 ");
    EXPECT_EQ(Int("$int@Probe::G1Find(string)", {Text("bob")}), 2);
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Payload(23).Str("cookie-1").U8(255).Str("bOB").Take());
    // Replace mode starts the list afresh.
    ServeGroup(21, "cookie-1", UserRows({{"carol", 4}}));
    Tick();
    EXPECT_EQ(Str("$string@Probe::G1List()"), "carol:4 ");
    EXPECT_EQ(Str("$string@Probe::TakeLog()"), "~bob | +Bob | +carol | ");
}

// A message's cost does not grow with the list: the twelve messages of 3,447
// new names that grow a list to 41,364 users, then one more, a status
// change of each and a removal of each, compare each name with a few listed
// names at most, as in a group with no users.
TEST_F(OnlineBindingsTest, GroupUserMessagesDoNotWalkTheList) {
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});
    ASSERT_NO_FATAL_FAILURE(ScriptLogIn());
    ASSERT_TRUE(Run("$void@Probe::OpenQuiet(string,string)", {Text("big"), Text("small")}).ok);
    ServeGroup(21, "big", UserRows({}));
    ServeGroup(21, "small", UserRows({}));
    constexpr int kPerMessage = 3447;
    auto batch = [&](int first, int status) {
        std::vector<UserRow> rows;
        for (int i = first; i < first + kPerMessage; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "u%06d", i);
            rows.push_back({name, status});
        }
        Bytes users = UserRows(rows);
        EXPECT_LE(users.size() + 16, online::TMEEndpoint::kMaxPayload);
        return users;
    };
    // Name comparisons for one message, per name.
    auto perName = [&](const char* group, const Bytes& users) {
        const std::uint64_t before = GSOOnlineGroup::NameComparisons();
        ServeGroup(23, group, users);
        return static_cast<double>(GSOOnlineGroup::NameComparisons() - before) / kPerMessage;
    };
    constexpr double kFew = 4;
    EXPECT_LE(perName("small", batch(0, 0)), kFew);
    EXPECT_EQ(Int("$int@Probe::G2Users()"), kPerMessage);
    for (int m = 0; m < 12; ++m)
        ServeGroup(23, "big", batch(m * kPerMessage, 0));
    ASSERT_EQ(Int("$int@Probe::G1Users()"), 12 * kPerMessage);
    EXPECT_LE(perName("big", batch(12 * kPerMessage, 0)), kFew);
    EXPECT_LE(perName("big", batch(12 * kPerMessage, 1)), kFew);
    EXPECT_LE(perName("big", batch(kPerMessage, 255)), kFew);
    // Order and places after the removal in the middle.
    EXPECT_EQ(Int("$int@Probe::G1Users()"), 12 * kPerMessage);
    EXPECT_EQ(Str("$string@Probe::G1User(int)", {0}), "u000000");
    EXPECT_EQ(Str("$string@Probe::G1User(int)", {kPerMessage}), "u006894");
    EXPECT_EQ(Str("$string@Probe::G1User(int)", {12 * kPerMessage - 1}), "u044810");
    EXPECT_EQ(Int("$int@Probe::G1Find(string)", {Text("U041363")}), 11 * kPerMessage - 1);
    EXPECT_EQ(Int("$int@Probe::G1Find(string)", {Text("u006893")}), -1);
}

// A context whose scripts hold an OnlineAccess object and two groups: its
// end gives everything back.
TEST_F(OnlineBindingsTest, ContextEndReleasesObjectsAndEndpointLists) {
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});
    ASSERT_NO_FATAL_FAILURE(ScriptLogIn());
    ASSERT_EQ(Int("$int@Probe::Open(string)", {Text("cookie-1")}), 1);
    Int("$int@Probe::Create()");
    Tick();
    EXPECT_EQ(GSOOnlineAccess::Count(), 1u);
    EXPECT_EQ(GSOOnlineGroup::Count(), 2u);
    EXPECT_EQ(ep_->ClientCount(), 1u);
    EXPECT_EQ(ep_->GroupCount(), 2u);
    host_->DestroyContext(game_);
    game_ = host_->NewContext();
    EXPECT_EQ(GSOOnlineAccess::Count(), 0u);
    EXPECT_EQ(GSOOnlineGroup::Count(), 0u);
    EXPECT_EQ(ep_->ClientCount(), 0u);
    EXPECT_EQ(ep_->GroupCount(), 0u);
    EXPECT_EQ(ep_->GetStatus(), Ep::kIdle);
}

// The natives that copy a script's Soup or write it out. A container shared
// at n places is copied and written n times: each native counts first and
// refuses a tree that expands past 2^24 tags, and one that writes refuses
// past the bound of what it writes too (64 MiB for the outbox's text and
// the daemon, one online message's 64 KiB), leaving everything as it was.
// An ordinary Soup goes through.
class SharedSoupTest : public OnlineBindingsTest {
public:
    // What the natives of a row have done so far, counted over the test.
    int Datas() { return Int("$int@Probe::Datas()"); }
    int LocalTags() { return Int("$int@Probe::LocalTags()"); }
    int Packets() {
        packets_ += static_cast<int>(Sent().size());
        return packets_;
    }
    // The boxes are saved (the outbox file deleted when empty) and emptied.
    int OutboxPosts() {
        GSOOnlineAccess::Shutdown();
        Soup box;
        if (box.LoadFromFile(nullptr, cache_ + "/offline-outbox.vbox", "txt"))
            posts_ += static_cast<int>(box.CountTags());
        return posts_;
    }

protected:
    int packets_ = 0;
    int posts_ = 0;
};

struct SharedSoupRow {
    const char* native;
    const char* call;     // takes the kind of tree (Probe::Tree)
    const char* written;  // the bound of what it writes; null for a copy
    int (SharedSoupTest::*done)();
};

void PrintTo(const SharedSoupRow& row, std::ostream* out) { *out << row.native; }

class SharedSoupParameter : public SharedSoupTest,
                            public ::testing::WithParamInterface<SharedSoupRow> {};

TEST_P(SharedSoupParameter, IsRefusedPastTheBoundsBeforeAnythingIsCopiedOrWritten) {
    const SharedSoupRow& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});
    ASSERT_TRUE(Run("$void@Probe::ListenData()").ok);
    ASSERT_NO_FATAL_FAILURE(ScriptLogIn());
    ASSERT_EQ(Int("$int@Probe::Open(string)", {Text("cookie-1")}), 1);
    Tick();
    (void)Sent();
    const std::string refused = std::string(row.native) + "> soup parameter holds more than ";
    const struct {
        std::uint32_t kind;
        const char* refusal;  // null when the tree goes through
    } kinds[] = {
        {1, "16777216 tags"},
        {2, row.written},
        {0, nullptr},
    };
    int passed = 0;
    for (const auto& k : kinds) {
        host_->ClearOutput();
        (void)Run(row.call, {k.kind});
        Tick();
        if (k.refusal) {
            ASSERT_EQ(host_->Errors().size(), 1u) << k.kind;
            EXPECT_EQ(host_->Errors()[0], refused + k.refusal + " (file probe.gsl)");
        } else {
            EXPECT_TRUE(host_->Errors().empty()) << k.kind << ": " << host_->Errors()[0];
            ++passed;
        }
        EXPECT_EQ((this->*row.done)(), passed) << k.kind;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Natives, SharedSoupParameter,
    ::testing::Values(SharedSoupRow{"GameObject.SendMessage", "$void@Probe::SendTree(int)", nullptr,
                                    &SharedSoupTest::Datas},
                      SharedSoupRow{"GameObject.PostMessage", "$void@Probe::PostTree(int)", nullptr,
                                    &SharedSoupTest::Datas},
                      SharedSoupRow{"OnlineAccess.PostOfflineMessage",
                                    "$int@Probe::PostOfflineTree(int)", "67108864 bytes",
                                    &SharedSoupTest::OutboxPosts},
                      SharedSoupRow{"OnlineAccess.SetLocalData", "$void@Probe::SetLocalTree(int)",
                                    "67108864 bytes", &SharedSoupTest::LocalTags},
                      SharedSoupRow{"OnlineAccess.PostMessage", "$int@Probe::PostTreeTo(int)",
                                    "65536 bytes", &SharedSoupTest::Packets},
                      SharedSoupRow{"OnlineGroup.PostMessage", "$int@Probe::GroupPostTree(int)",
                                    "65536 bytes", &SharedSoupTest::Packets}),
    [](const ::testing::TestParamInfo<SharedSoupRow>& row) {
        std::string name = row.param.native;
        name.erase(std::remove(name.begin(), name.end(), '.'), name.end());
        return name;
    });

// The outbox is saved as one text file: its bound holds for the file in all,
// to the byte, the messages read from it at start included. Once saved the
// box is empty and its bound free again.
TEST_F(OnlineBindingsTest, TheOfflineOutboxIsBoundedInAllAcrossPosts) {
    Soup box;
    Soup first;
    first.SetNamedInt(TagName::Intern("n"), 4);
    box.SetNamedSoup(TagName::Intern("0"), first);
    std::string saved;
    WriteTextSoup(box, saved);
    files_ = {{"offline-outbox.vbox", saved}};
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    Int("$int@Probe::Init(int)", {1});

    // The post's entry in the file, as PostOfflineShared(5, n, k) makes its
    // tree, with one character of k: k - 1 more bytes for k characters.
    const std::uint32_t n = (1u << 21) - (1u << 16);
    Soup post;
    post.EnsureContainer();
    {
        Soup at = post;
        for (int i = 0; i < 5; ++i) {
            Soup next;
            next.EnsureContainer();
            at.SetNamedSoup(TagName::Intern("a"), next);
            at.SetNamedSoup(TagName::Intern("b"), next);
            at = next;
        }
        at.SetNamedText(TagName::Intern("v"), std::string(n, 't'));
        post.SetNamedText(TagName::Intern("w"), "t");
    }
    Soup entry;
    entry.SetNamedSoup(TagName::Intern("1"), post);
    // A blank line parts it from the message before.
    const std::uint64_t rest = 2 + TextTagsSize(*entry.Chunk(), 0, UINT64_MAX - 1) - 1;
    const std::uint64_t bound = std::uint64_t{1} << 26;
    const auto fits = static_cast<std::uint32_t>(bound - saved.size() - rest);

    const std::string refused =
        "OnlineAccess.PostOfflineMessage> soup parameter holds more than 67108864 bytes "
        "(file probe.gsl)";
    const auto postShared = [&](std::uint32_t k) {
        host_->ClearOutput();
        return Run("$int@Probe::PostOfflineShared(int,int,int)", {5, n, k});
    };
    EXPECT_EQ(postShared(fits + 1).result, "ER_Exception");
    EXPECT_EQ(host_->Errors(), std::vector<std::string>{refused});
    EXPECT_TRUE(postShared(fits).ok);
    EXPECT_EQ(Run("$int@Probe::PostOffline(int)", {7}).result, "ER_Exception");
    EXPECT_EQ(host_->Errors(), std::vector<std::string>{refused});

    GSOOnlineAccess::Shutdown();
    EXPECT_EQ(std::filesystem::file_size(cache_ + "/offline-outbox.vbox"), bound);
    EXPECT_EQ(Int("$int@Probe::PostOffline(int)", {8}), 0);
}

// Scripts dropping their references: the objects go at the router's update.
TEST_F(OnlineBindingsTest, DroppedObjectsGoAtTheNextUpdate) {
    ASSERT_NO_FATAL_FAILURE(StartAll(kAlice));
    const int first = Int("$int@Probe::Init(int)", {1});
    ASSERT_EQ(Int("$int@Probe::Open(string)", {Text("cookie-1")}), 1);
    ASSERT_TRUE(Run("$void@Probe::Drop()").ok);
    Tick();
    Tick();
    EXPECT_EQ(GSOOnlineGroup::Count(), 0u);
    EXPECT_EQ(GSOOnlineAccess::Count(), 0u);
    EXPECT_NE(Int("$int@Probe::Init(int)", {1}), first);
}

}  // namespace
}  // namespace bindings_test
