// The message router: type ids, the clock and its delay queue, delivery
// order, Info and Done reports, the Router natives, and message parameters
// carried as script Soup objects.
#include <bit>
#include <cstdio>

#include "game_fixture.h"
#include "tags/soup.h"

namespace runtime_test {
namespace {

const char* const kRouting = R"(
class Soup { };
class Shown isclass GameObject { };
secured class Hidden isclass GameObject { };
class Carrier isclass GameObject {
  public GSObject param;
  public int got;
  public void OnData(Message m) { param = m.paramSoup; got++; }
  public void Listen() { AddHandler(me, "Data", "", "OnData"); }
  thread void Carry(GameObject to, GSObject p) { SendMessage(to, "Data", "", p); }
};
class Tool {
  public void Post(float s) { Router.PostMessage(0, 0, "X", "", s); }
  public void Info() { Router.Info(); }
  public int Visible(int id) {
    GameObject g = Router.GetGameObject(id);
    if (g) return 1;
    return 0;
  }
};
)";

// The script Soup object of the bindings, as far as messages need it.
class TestSoup : public GSObject {
public:
    // The chunk this object wraps, held through a Ref so the soup and the script object share it;
    // GetSoup hands this same Ref back out.
    Ref<OCSChunk> soup;
    // Set in SetUp from the loaded library's Soup class, so CreateSoup can bind to it; it is
    // static because CreateSoup and GetSoup are plain functions with no fixture to reach.
    static GSClass* cls;
};
GSClass* TestSoup::cls = nullptr;

// Wraps the chunk in a new TestSoup and binds it to the Soup script class in context. If the
// binding fails, the object is deleted and 0 comes back as the handle; otherwise the caller gets
// the object's script handle.
GSHandle CreateSoup(GSContext* context, const Ref<OCSChunk>& soup) {
    auto* object = new TestSoup;
    object->soup = soup;
    if (!object->SetScriptClass(TestSoup::cls, context)) {
        delete object;
        return 0;
    }
    return object->GetScriptData();
}

// Any object that is not a TestSoup returns false and leaves *soup as it was, so only objects made
// by CreateSoup yield a chunk.
bool GetSoup(GSObjectReference* object, Ref<OCSChunk>* soup) {
    auto* s = dynamic_cast<TestSoup*>(object);
    if (!s)
        return false;
    *soup = s->soup;
    return true;
}

// Static storage, so the pointer SetUp installs stays valid until TearDown clears it.
const GSSoupBinding kSoupBinding = {CreateSoup, GetSoup};

// A node that records what reaches it through its queue.
class Recorder : public GSNode {
public:
    // Keeps only the minor type of each message, in arrival order, which lets tests compare
    // delivery order against the order of posting.
    bool DispatchMessage(GSMessage* m) override {
        seen.push_back(m->minor);
        return true;
    }
    std::vector<std::uint16_t> seen;
};

class RouterTest : public ScriptGameTest {
protected:
    // The order matters: the Soup class and the binding need the loaded library, and the Tool
    // object needs both tool_ and the context, so it is created last.
    void SetUp() override {
        ScriptGameTest::SetUp();
        library_ = Load("routing", kRouting);
        ASSERT_NE(library_, nullptr);
        tool_ = library_->FindClass("Tool");
        carrier_ = library_->FindClass("Carrier");
        TestSoup::cls = library_->FindClass("Soup");
        SetSoupBinding(&kSoupBinding);
        context_ = std::make_unique<GSContext>();
        router_ = context_->GetRouter();
        object_ = NewObject(tool_, context_.get());
    }

    // Releases in reverse: the object before its context, and the binding only after the context
    // is gone. The base TearDown then checks that the object and arena counts are back to where
    // they started.
    void TearDown() override {
        delete object_;
        context_.reset();
        SetSoupBinding(nullptr);
        ScriptGameTest::TearDown();
    }

    // CallFunction passes arguments as 32-bit cells, so the float travels as its bit pattern (1.0f
    // goes as 0x3F800000). Returns whether the script call succeeded.
    bool Post(float seconds) {
        return GSClass::CallFunction(tool_, HeaderOf(object_), context_.get(),
                                     "$void@Tool::Post(float)",
                                     std::bit_cast<std::uint32_t>(seconds));
    }

    std::unique_ptr<GSContext> context_;
    GSRouter* router_ = nullptr;
    GSClass* tool_ = nullptr;
    GSClass* carrier_ = nullptr;
    GSLibrary* library_ = nullptr;
    GSObject* object_ = nullptr;
};

// The two system names take 101 and 102, so the first new name gets 103. Both empty and null map
// to 1, interning a name again returns its first id, and an unknown id has an empty name.
TEST_F(RouterTest, TypeIdsStartAfterTheTwoSystemNames) {
    EXPECT_EQ(router_->InternType("system"), 101);
    EXPECT_EQ(router_->InternType("dumpstack"), 102);
    EXPECT_EQ(router_->InternType("Train"), 103);
    EXPECT_EQ(router_->InternType(""), 1);
    EXPECT_EQ(router_->InternType(nullptr), 1);
    EXPECT_EQ(router_->InternType("Train"), 103);
    EXPECT_EQ(router_->TypeName(103), "Train");
    EXPECT_EQ(router_->TypeName(104), "");
}

// 0.0005 s is half a millisecond, which counts as no delay, so the message goes straight to the
// posted queue. A negative delay lands in the delay queue instead. A 100 s update then empties the
// posted queue but does not reach that delayed message.
TEST_F(RouterTest, DelaysBelowAMillisecondPostAtOnceAndNegativeOnesWaitLong) {
    ASSERT_TRUE(Post(0.0005f));
    EXPECT_EQ(router_->PostedCount(), 1u);
    EXPECT_EQ(router_->DelayedCount(), 0u);
    ASSERT_TRUE(Post(-1.0f));
    EXPECT_EQ(router_->DelayedCount(), 1u);
    router_->Update(100.0f);
    EXPECT_EQ(router_->PostedCount(), 0u);
    EXPECT_EQ(router_->DelayedCount(), 1u);  // due near 2^30 ms
}

// Time below a millisecond carries over between updates instead of being dropped; otherwise six
// 0.4 ms steps would leave the clock at 0. The test expects the fifth step to read 1, because the
// float sum falls just short of 2 ms. A 1.5 ms step then brings the sum from about 2.4 to 3.9 ms,
// which reads 3.
TEST_F(RouterTest, TheClockCountsWholeMilliseconds) {
    const std::uint32_t expected[] = {0, 0, 1, 1, 1, 2};
    for (std::uint32_t want : expected) {
        router_->Update(0.0004f);
        EXPECT_EQ(router_->Clock(), want);
    }
    router_->Update(0.0015f);
    EXPECT_EQ(router_->Clock(), 3u);
}

// The clock first goes to 5000 ms, so the delay of 1000 makes message 9 due at 6000. Release right
// after posting drops the test's own reference, and the final LiveCount check shows every message
// was freed after delivery.
TEST_F(RouterTest, DelayedMessagesArriveWhenTheClockReachesThem) {
    auto* recorder = new Recorder;
    ASSERT_TRUE(router_->AddNode(recorder));
    const std::uint16_t major = router_->InternType("Tick");
    ASSERT_TRUE(recorder->Subscribe(major));
    router_->Update(5.0f);
    ASSERT_EQ(router_->Clock(), 5000u);
    auto* late = new GSMessage(major, 9, 0, 0, 1000);
    router_->PostMessage(late);
    late->Release();
    // Undelayed messages arrive in posting order.
    for (std::uint16_t minor : {3, 1, 2}) {
        auto* m = new GSMessage(major, minor, 0, 0);
        router_->PostMessage(m);
        m->Release();
    }
    router_->Update(0.5f);
    EXPECT_EQ(recorder->seen, (std::vector<std::uint16_t>{3, 1, 2}));
    EXPECT_EQ(router_->DelayedCount(), 1u);
    router_->Update(0.4995f);
    EXPECT_EQ(router_->Clock(), 5999u);
    EXPECT_EQ(recorder->seen.size(), 3u);
    router_->Update(0.0015f);
    EXPECT_EQ(router_->Clock(), 6000u);
    EXPECT_EQ(recorder->seen, (std::vector<std::uint16_t>{3, 1, 2, 9}));
    delete recorder;
    EXPECT_EQ(GSMessage::LiveCount(), 0u);
}

// Trace is a static switch, so it is turned off before the checks to keep it from reaching later
// tests. Only the Go message shows in the output, and its sender id is printed as four zero-padded
// digits.
TEST_F(RouterTest, TheTraceNamesEachMessageButTicksAndThrottles) {
    GSNode a;
    ASSERT_TRUE(router_->AddNode(&a));
    GSRouter::SetTrace(true);
    const std::uint16_t train = router_->InternType("Train");
    for (const char* minor : {"Go", "Tick", "ThrottleChanged"}) {
        auto* m = new GSMessage(train, router_->InternType(minor), a.GetId(), 0);
        router_->SendMessage(m);
        m->Release();
    }
    GSRouter::SetTrace(false);
    char line[100];
    std::snprintf(line, sizeof line, "router message from %04d '' to 0000 '', message Train, Go",
                  a.GetId());
    EXPECT_EQ(Printed(), std::vector<std::string>{line});
    // a lives on the stack, so it has to leave the router before the fixture's context is dropped.
    router_->RemoveNode(&a);
}

// With no nodes or messages, the report already counts 102 major types.
TEST_F(RouterTest, InfoOnAFreshContext) {
    ASSERT_TRUE(
        GSClass::CallFunction(tool_, HeaderOf(object_), context_.get(), "$void@Tool::Info()"));
    EXPECT_EQ(PrintedLines(),
              (std::vector<std::string>{"ROUTER INFO", "===========", "0 Node(s)",
                                        "0 Message(s) in the delay queue", "102 Major types",
                                        "0 Posted messages", "0 Subscription AVL trees"}));
}

// The nodes are declared before the inner context, so they still exist when it is destroyed at the
// closing brace.
TEST_F(RouterTest, DoneReportsTheNodesLeft) {
    GSNode a;
    GSNode b;
    {
        GSContext context;
        ASSERT_TRUE(context.GetRouter()->AddNode(&a));
        ASSERT_TRUE(context.GetRouter()->AddNode(&b));
    }
    // The nodes outlived their router's end: a and b were detached, not deleted.
    EXPECT_EQ(Printed(), std::vector<std::string>{"GSRouter::Done(), 2 outstanding node(s)"});
}

// Each object is registered with the router and then looked up by id through the script. found
// starts at 9 so that a result the call never wrote cannot pass as 0 or 1. The secured Hidden
// class reads as 0 through Router.GetGameObject, while FindForeignGameObject with true still finds
// both objects.
TEST_F(RouterTest, GetGameObjectByIdHidesSecuredClasses) {
    GSLibrary* library = tool_->GetLibrary();
    for (const char* name : {"Shown", "Hidden"}) {
        auto* object = new GSGameObject;
        ASSERT_TRUE(object->SetScriptClass(library->FindClass(name), context_.get()));
        ASSERT_TRUE(router_->AddNode(object));
        std::uint32_t found = 9;
        ASSERT_TRUE(GSClass::CallFunction(tool_, HeaderOf(object_), context_.get(),
                                          "$int@Tool::Visible(int)", &found,
                                          static_cast<std::uint32_t>(object->GetId())));
        EXPECT_EQ(found, std::string(name) == "Shown" ? 1u : 0u) << name;
        EXPECT_EQ(GSRouter::FindForeignGameObject(object->GetId(), true), object);
    }
}

// Both objects are Carriers, but only to listens for Data. The first loop sends the soup and then
// a plain Tool object; the last send repeats the soup alone.
TEST_F(RouterTest, AParameterTravelsOnlyAsASoupWithoutItsHiddenTags) {
    auto* to = new GSGameObject;
    auto* from = new GSGameObject;
    for (GSGameObject* g : {to, from}) {
        ASSERT_TRUE(g->SetScriptClass(carrier_, context_.get()));
        ASSERT_TRUE(router_->AddNode(g));
    }
    ASSERT_TRUE(
        GSClass::CallFunction(carrier_, HeaderOf(to), context_.get(), "$void@Carrier::Listen()"));
    Soup soup;
    soup.EnsureContainer();
    soup.SetNamedInt("speed", 5);
    soup.SetNamedInt("__secret", 1);
    soup.SetNamedInt("__more", 2);
    const GSHandle param = CreateSoup(context_.get(), soup.Chunk());
    auto* plain = new GSObject;
    ASSERT_TRUE(plain->SetScriptClass(tool_, context_.get()));
    // param and got are Carrier's first two members, so got sits in the cell after param.
    const int paramCell = FirstOwnCell(carrier_);
    const int gotCell = paramCell + 1;
    for (GSHandle p : {param, plain->GetScriptData()}) {
        // Each handle argument gets an added reference before it goes into the call.
        GSScriptInstance::AddRefHandle(to->GetScriptData());
        GSScriptInstance::AddRefHandle(p);
        ASSERT_TRUE(GSClass::CallFunction(carrier_, HeaderOf(from), context_.get(),
                                          "$void@Carrier::Carry(GameObject,GSObject)",
                                          to->GetScriptData(), p));
        router_->Update(0.01f);
    }
    const std::uint32_t* cells = HandleCell(to->GetScriptData());
    // Two deliveries. The second carried no parameter, and OnData assigns m.paramSoup
    // unconditionally, so it overwrote the soup from the first send with null.
    EXPECT_EQ(cells[gotCell], 2u);
    // The other object was ignored with a warning; the message went without it.
    EXPECT_EQ(cells[paramCell], 0u);
    // The warning names the script that sent, not the built-in library.
    EXPECT_EQ(Printed(), std::vector<std::string>{
                             "GameObject::SendMessage() parameter is not a Soup, ignored (file " +
                             library_->Path() + ")"});

    GSScriptInstance::AddRefHandle(to->GetScriptData());
    GSScriptInstance::AddRefHandle(param);
    ASSERT_TRUE(GSClass::CallFunction(carrier_, HeaderOf(from), context_.get(),
                                      "$void@Carrier::Carry(GameObject,GSObject)",
                                      to->GetScriptData(), param));
    router_->Update(0.01f);
    // A TestSoup can only come from CreateSoup, so the cast shows the received parameter was
    // rebuilt through the binding.
    auto* got = dynamic_cast<TestSoup*>(GSScriptInstance::GetObject(cells[paramCell]));
    ASSERT_NE(got, nullptr);
    EXPECT_NE(got->soup.get(), soup.Chunk().get());  // a copy
    const Soup received(got->soup);
    EXPECT_EQ(received.GetNamedInt("speed", 0), 5);
    EXPECT_FALSE(received.HasNamedTag("__secret"));
    EXPECT_FALSE(received.HasNamedTag("__more"));
    EXPECT_TRUE(soup.HasNamedTag("__secret"));
    // Drops the reference CreateSoup returned to the test.
    GSScriptInstance::ReleaseHandle(param);
    delete plain;
}

}  // namespace
}  // namespace runtime_test
