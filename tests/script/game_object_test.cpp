// Game objects in compiled scripts: handler and sniff entries, message
// dispatch to handlers, sniffers and waiting threads, thread starts, Sleep,
// Exception and the send and post natives.
#include <bit>
#include <cstdio>

#include "game_fixture.h"
#include "script/runtime/vm.h"

namespace runtime_test {
namespace {

// Pinger's public members are declared in the order that the Cell enum below follows, so CellOf
// can read each one by index. Functions marked thread start a script thread, while public ones run
// on the static thread when native code calls them. Handlers take one Message, and the Relay
// handlers call SendMessage and PostMessage from inside a handler.
const char* const kGame = R"(
class Token isclass GameObject { public int got; };
class Pinger isclass GameObject {
  public int got;
  public int echoes;
  public int phase;
  public string lastMinor;
  public Pinger held;
  public Token kept;
  public void OnPing(Message m) { got++; lastMinor = m.minor; }
  public void OnEcho(Message m) { echoes++; }
  public void RelaySend(Message m) { SendMessage(me, "Echo", ""); phase = 5; }
  public void RelayPost(Message m) { PostMessage(me, "Echo", "", 0.0); }
  public void Handle(GameObject target, string minor, string name) {
    AddHandler(target, "Ping", minor, name);
  }
  public void HandleEcho() { AddHandler(me, "Echo", "", "OnEcho"); }
  public void SniffPing(GameObject target, bool state) { Sniff(target, "Ping", "", state); }
  thread void Send(GameObject to, string major, string minor) { SendMessage(to, major, minor); }
  thread void Idle() { wait() { on "Never", "": { phase = 0; } } }
  public void StartIdle() { Idle(); }
  thread void Nap(float s) { phase = 1; Sleep(s); phase = 2; }
  public void NapNow() { Sleep(1.0); phase = 3; }
  public void Warn() { Exception("careful"); phase = 4; }
  thread void Waiter() {
    Message msg;
    phase = 6;
    wait() {
      on "Ping", "B", msg: { lastMinor = msg.minor; held = cast<Pinger>(msg.src); }
    }
    phase = 7;
  }
  public void Clear(string major, string minor) { ClearMessages(major, minor); }
  thread void Delayed(GameObject to) {
    PostMessage(to, "Ping", "A", 1.0);
    PostMessage(to, "Ping", "B", 1.0);
    PostMessage(to, "Pong", "A", 1.0);
  }
  public int CurrentId() {
    GameObject g = Router.GetCurrentThreadGameObject();
    if (g) return g.GetId();
    return -1;
  }
  thread void Current() { phase = CurrentId(); }
  public void DumpAll() { Router.PostMessage(0, 0, "system", "dumpstack", 0.0); }
  public void Keep() { kept = new Token(); kept.got = 8; }
  public int KeptId() { return kept.GetId(); }
  public int KeptGot() { return kept.got; }
};
)";

// Pinger's own members, after the parts of its bases (which have no members).
enum Cell { kGot, kEchoes, kPhase, kLastMinor, kHeld, kKept };

// Each test gets a freshly loaded library and a new context, whose router holds every game object
// the test makes.
class GameObjects : public ScriptGameTest {
protected:
    void SetUp() override {
        ScriptGameTest::SetUp();
        // A null library means the source did not load, and the ASSERT ends SetUp before pinger_
        // is looked up.
        library_ = Load("game", kGame);
        ASSERT_NE(library_, nullptr);
        pinger_ = library_->FindClass("Pinger");
        ASSERT_NE(pinger_, nullptr);
        context_ = std::make_unique<GSContext>();
        // router_ is borrowed from context_ and is valid only while context_ lives.
        router_ = context_->GetRouter();
    }

    // The context goes first, so the game objects it holds are gone before the base fixture's
    // teardown runs.
    void TearDown() override {
        context_.reset();  // takes the game objects down
        ScriptGameTest::TearDown();
    }

    // The object is bound to Pinger in this context and then added to the router, which gives it
    // the id that GetId and the messages use. A failed step is only an EXPECT, so the object is
    // returned either way.
    GSGameObject* NewPinger() {
        auto* object = new GSGameObject;
        EXPECT_TRUE(object->SetScriptClass(pinger_, context_.get()));
        EXPECT_TRUE(router_->AddNode(object));
        return object;
    }

    // Arguments own one reference each, which the call's frame releases.
    GSHandle Arg(GSObject* object) {
        // The extra reference is what the frame releases, so the object keeps its own reference
        // after the call.
        GSScriptInstance::AddRefHandle(object->GetScriptData());
        return object->GetScriptData();
    }
    // No extra reference is taken here: the new string's only reference passes to the call's
    // frame.
    GSHandle Arg(const char* text) { return (new GSString(context_.get(), text))->GetScriptData(); }
    // A float argument travels as its raw bit pattern in one 32-bit cell; for example, 0.5f
    // becomes 0x3F000000.
    static std::uint32_t Arg(float f) { return std::bit_cast<std::uint32_t>(f); }

    template <typename... Args>
    bool Call(GSGameObject* self, const char* signature, Args... args) {
        // The signature string picks the function. The result is false when the call fails, which
        // the thread-limit and KeptId checks rely on.
        return GSClass::CallFunction(pinger_, HeaderOf(self), context_.get(), signature, args...);
    }

    std::uint32_t CellOf(GSObject* object, int member) const {
        // Reads a member as a raw cell. For example, kPhase is 2, so it reads the cell two past
        // Pinger's first own cell.
        return HandleCell(object->GetScriptData())[FirstOwnCell(pinger_) + member];
    }

    void Handle(GSGameObject* self, GSGameObject* target, const char* minor, const char* name) {
        // Handle forwards to AddHandler(target, "Ping", minor, name). As the tests below show, an
        // empty name removes entries for that minor instead of adding one.
        ASSERT_TRUE(Call(self, "$void@Pinger::Handle(GameObject,string,string)", Arg(target),
                         Arg(minor), Arg(name)));
    }

    // Sends from a script thread of self, which runs at the router's next update.
    void Send(GSGameObject* self, GSGameObject* to, const char* major, const char* minor) {
        // This call only starts the thread; the update below runs it, so the message has gone out
        // by the time Send returns.
        ASSERT_TRUE(Call(self, "$void@Pinger::Send(GameObject,string,string)", Arg(to), Arg(major),
                         Arg(minor)));
        router_->Update(0.01f);
    }

    // Declared before router_, which points into it.
    std::unique_ptr<GSContext> context_;
    GSRouter* router_ = nullptr;
    // Both pointers are set in SetUp and are never released by the fixture.
    GSLibrary* library_ = nullptr;
    GSClass* pinger_ = nullptr;
};

// Two identical AddHandler calls share one entry with count 2, and the router counts entries, not
// adds. A "B" entry makes the interest count 2.
TEST_F(GameObjects, HandlersCountAddsAndRemoveEveryEntryAtOnce) {
    GSGameObject* a = NewPinger();
    GSGameObject* target = NewPinger();
    Handle(a, target, "", "OnPing");
    Handle(a, target, "", "OnPing");
    const std::uint16_t ping = router_->InternType("Ping");
    ASSERT_EQ(target->Handlers().size(), 1u);
    EXPECT_EQ(target->Handlers()[0].count, 2);
    EXPECT_EQ(router_->InterestCount(ping, target), 1);
    Handle(a, target, "B", "OnPing");
    EXPECT_EQ(router_->InterestCount(ping, target), 2);

    // An empty minor takes every minor; "B" only its own.
    Send(a, target, "Ping", "A");
    // Only the "" entry matches "A", and it calls OnPing once even though its count is 2.
    EXPECT_EQ(CellOf(a, kGot), 1u);
    Send(a, target, "Ping", "B");
    // "B" matches both the "" entry and the "B" entry, so got goes from 1 to 3.
    EXPECT_EQ(CellOf(a, kGot), 3u);
    EXPECT_EQ(Text(CellOf(a, kLastMinor)), "B");

    // An empty name drops the "" entry whole, even though its count was 2.
    Handle(a, target, "", "");
    ASSERT_EQ(target->Handlers().size(), 1u);
    EXPECT_EQ(router_->InterestCount(ping, target), 1);
    Handle(a, target, "B", "");
    EXPECT_TRUE(target->Handlers().empty());
    EXPECT_EQ(router_->InterestCount(ping, target), 0);

    // An unknown handler name prints a report and leaves the entries as they were.
    Handle(a, target, "", "Missing");
    EXPECT_EQ(Printed().back(),
              "Could not find handler $void@Pinger::Missing(Message) for native "
              "GameObject::AddHandler()");
    // 0u is a null handle. The native reports it but does not fail the script call, so Call still
    // returns true.
    EXPECT_TRUE(
        Call(a, "$void@Pinger::Handle(GameObject,string,string)", 0u, Arg("A"), Arg("OnPing")));
    EXPECT_EQ(Printed().back(), "target object is null for GameObject::AddHandler()");
    EXPECT_TRUE(target->Handlers().empty());
}

// Sniff on adds to one kSniff entry's count and off subtracts, so on, on, off leaves count 1.
TEST_F(GameObjects, SniffEntriesCountAndForwardedCopiesGoNoFurther) {
    GSGameObject* target = NewPinger();
    GSGameObject* sniffer = NewPinger();
    GSGameObject* second = NewPinger();
    const char* sniff = "$void@Pinger::SniffPing(GameObject,bool)";
    ASSERT_TRUE(Call(sniffer, sniff, Arg(target), 1u));
    ASSERT_TRUE(Call(sniffer, sniff, Arg(target), 1u));
    ASSERT_TRUE(Call(sniffer, sniff, Arg(target), 0u));
    ASSERT_EQ(target->Handlers().size(), 1u);
    EXPECT_EQ(target->Handlers()[0].count, 1);
    EXPECT_EQ(target->Handlers()[0].kind, GSHandler::kSniff);

    // The sniffer handles its own Ping messages and is sniffed in turn.
    Handle(sniffer, sniffer, "", "OnPing");
    Handle(second, second, "", "OnPing");
    ASSERT_TRUE(Call(second, sniff, Arg(sniffer), 1u));
    // The message to target is forwarded to its sniffer, whose own Ping handler runs. second
    // sniffs the sniffer but gets nothing from the copy.
    Send(target, target, "Ping", "A");
    EXPECT_EQ(CellOf(sniffer, kGot), 1u);
    EXPECT_EQ(CellOf(second, kGot), 0u);  // a forwarded copy is not forwarded again
    // A message sent straight to the sniffer is an original, so second's sniff does forward it.
    Send(target, sniffer, "Ping", "A");
    EXPECT_EQ(CellOf(sniffer, kGot), 2u);
    EXPECT_EQ(CellOf(second, kGot), 1u);

    // With the count back at 1, this last off removes the entry and the router's Ping interest
    // with it.
    ASSERT_TRUE(Call(sniffer, sniff, Arg(target), 0u));
    EXPECT_TRUE(target->Handlers().empty());
    EXPECT_EQ(router_->InterestCount(router_->InternType("Ping"), target), 0);
}

// Counted records its destructor run in deleted, so the test can see when the object really goes.
TEST_F(GameObjects, AMessageOfMajorThreeThatNobodyTakesDeletesTheObject) {
    int deleted = 0;
    struct Counted : GSGameObject {
        explicit Counted(int* d) : d_(d) {}
        ~Counted() override { ++*d_; }
        int* d_;
    };
    auto* object = new Counted(&deleted);
    ASSERT_TRUE(object->SetScriptClass(pinger_, context_.get()));
    ASSERT_TRUE(router_->AddNode(object));
    // Major 3 is the case named in the test title; the other arguments are left as they stand.
    auto* message = new GSMessage(3, 1, 0, object->GetId());
    router_->SendMessage(message);
    // The test gives up its own reference once the message has been sent.
    message->Release();
    // Deletion is deferred: the flag is set now, and the destructor runs only at the router's next
    // update.
    EXPECT_TRUE(object->GetFlags() & GSNode::kDeleteRequested);
    EXPECT_EQ(deleted, 0);
    router_->Update(0.01f);
    EXPECT_EQ(deleted, 1);
}

// Each StartIdle call starts one Idle thread. Up to kMaxThreads of them succeed silently.
TEST_F(GameObjects, TheSixtyFifthThreadIsNotStarted) {
    GSGameObject* object = NewPinger();
    for (int i = 0; i < GSGameObject::kMaxThreads; ++i)
        ASSERT_TRUE(Call(object, "$void@Pinger::StartIdle()")) << i;
    EXPECT_EQ(object->Threads().size(), std::size_t(GSGameObject::kMaxThreads));
    EXPECT_TRUE(Printed().empty());
    // The extra start fails its call with ER_ThreadError, and the thread count stays at
    // kMaxThreads.
    EXPECT_FALSE(Call(object, "$void@Pinger::StartIdle()"));
    ASSERT_FALSE(Printed().empty());
    EXPECT_EQ(Printed()[0].rfind("Thread Exception: ER_ThreadError", 0), 0u) << Printed()[0];
    // Started threads run first at the next update, and wait there.
    router_->Update(0.01f);
    EXPECT_EQ(object->Threads().size(), std::size_t(GSGameObject::kMaxThreads));
    // Each of the 64 threads blocks in its wait on "Never", so every one of them registers
    // interest in that type.
    EXPECT_EQ(router_->InterestCount(router_->InternType("Never"), object), 64);
}

TEST_F(GameObjects, AThreadStartCostsNoBudget) {
    GSGameObject* object = NewPinger();
    ASSERT_TRUE(Call(object, "$void@Pinger::StartIdle()"));
    // The new thread first runs at the router's next update, so the run
    // counted only its own straight line, up to and including the return
    // (the loader's guard byte follows it).
    const GSFunction* start =
        pinger_->GetFunction(pinger_->FindFunctionIndex("$void@Pinger::StartIdle()"));
    // The 1 subtracted is the guard byte, so none of Idle's code was counted.
    EXPECT_EQ(GetRunBytes(), start->code.size() - 1);
    EXPECT_EQ(object->Threads().size(), 1u);
}

// Each row gives the Nap argument, the phase after one 0.01 s update, and how many threads remain.
// A zero or negative time runs straight through to phase 2 and the thread ends. 0.5 s blocks the
// thread after phase 1.
TEST_F(GameObjects, SleepBlocksOnlyAScriptThreadForAPositiveTime) {
    const struct {
        float seconds;
        std::uint32_t phase;
        std::size_t threads;
    } rows[] = {{0.0f, 2, 0}, {-1.0f, 2, 0}, {0.5f, 1, 1}};
    for (const auto& row : rows) {
        GSGameObject* object = NewPinger();
        ASSERT_TRUE(Call(object, "$void@Pinger::Nap(float)", Arg(row.seconds)));
        router_->Update(0.01f);
        EXPECT_EQ(CellOf(object, kPhase), row.phase) << row.seconds;
        EXPECT_EQ(object->Threads().size(), row.threads) << row.seconds;
    }
    // On the static thread Sleep does nothing and the function goes on.
    GSGameObject* object = NewPinger();
    // NapNow runs on the static thread, so Sleep returns at once and phase reaches 3 within the
    // call.
    ASSERT_TRUE(Call(object, "$void@Pinger::NapNow()"));
    EXPECT_EQ(CellOf(object, kPhase), 3u);
}

TEST_F(GameObjects, ExceptionWarnsWithTheFileAndTheThreadGoesOn) {
    GSGameObject* object = NewPinger();
    ASSERT_TRUE(Call(object, "$void@Pinger::Warn()"));
    // Phase 4 shows the code after Exception still ran.
    EXPECT_EQ(CellOf(object, kPhase), 4u);
    // The report names the script that called the native, not the built-in
    // library that declares it.
    EXPECT_EQ(Printed(), std::vector<std::string>{"careful (file " + library_->Path() + ")"});
}

// Echo goes to OnEcho, Ping "A" to RelaySend and Ping "B" to RelayPost, all on the same object.
TEST_F(GameObjects, HandlersCannotSendButCanPost) {
    GSGameObject* object = NewPinger();
    ASSERT_TRUE(Call(object, "$void@Pinger::HandleEcho()"));
    Handle(object, object, "A", "RelaySend");
    Handle(object, object, "B", "RelayPost");
    // RelaySend's SendMessage is refused on the static thread and its run stops, so neither the
    // Echo nor phase = 5 happens.
    Send(object, object, "Ping", "A");
    EXPECT_EQ(CellOf(object, kEchoes), 0u);
    EXPECT_EQ(CellOf(object, kPhase), 0u);  // the handler's run stopped
    ASSERT_FALSE(Printed().empty());
    EXPECT_EQ(Printed()[0],
              "Static Thread cannot call SendMessage (file " + library_->Path() + ")");

    // RelayPost queues the Echo with zero delay, so it arrives only at the next update, not during
    // this send.
    Send(object, object, "Ping", "B");
    EXPECT_EQ(CellOf(object, kEchoes), 0u);
    router_->Update(0.01f);
    EXPECT_EQ(CellOf(object, kEchoes), 1u);
}

// Waiter sets phase 6 and blocks in a wait with one clause, for Ping with minor "B".
TEST_F(GameObjects, AWaitingThreadResumesAtItsClauseWithTheMessage) {
    GSGameObject* waiter = NewPinger();
    GSGameObject* sender = NewPinger();
    ASSERT_TRUE(Call(waiter, "$void@Pinger::Waiter()"));
    router_->Update(0.01f);
    EXPECT_EQ(CellOf(waiter, kPhase), 6u);
    ASSERT_EQ(waiter->Threads().size(), 1u);
    EXPECT_EQ(waiter->Threads()[0]->GetState(), GSThread::kBlocked);

    // A Ping with minor "A" matches no clause, so the thread stays blocked at phase 6.
    Send(sender, waiter, "Ping", "A");  // another minor: still waiting
    router_->Update(0.01f);
    EXPECT_EQ(CellOf(waiter, kPhase), 6u);
    Send(sender, waiter, "Ping", "B");
    router_->Update(0.01f);
    // The "B" message resumes the thread at its clause, which copies the minor and the sender into
    // members; the thread then reaches phase 7 and ends.
    EXPECT_EQ(CellOf(waiter, kPhase), 7u);
    EXPECT_EQ(Text(CellOf(waiter, kLastMinor)), "B");
    EXPECT_TRUE(GSScriptInstance::FromHandle(CellOf(waiter, kHeld)) == HeaderOf(sender));
    EXPECT_TRUE(waiter->Threads().empty());
    // A finished waiter leaves no Ping interest behind.
    EXPECT_EQ(router_->InterestCount(router_->InternType("Ping"), waiter), 0);
}

// Keep makes a Token from script code, and kept holds the only script reference to it.
TEST_F(GameObjects, ARoutedDeletionLeavesAScriptReferenceUsable) {
    GSGameObject* keeper = NewPinger();
    ASSERT_TRUE(Call(keeper, "$void@Pinger::Keep()"));
    std::uint32_t id = 0;
    ASSERT_TRUE(Call(keeper, "$int@Pinger::KeptId()", &id));
    GSNode* node = router_->FindNode(static_cast<std::int32_t>(id));
    ASSERT_NE(node, nullptr);
    // The same major-3 deletion as above, aimed at the Token's id.
    auto* message = new GSMessage(3, 1, 0, static_cast<std::int32_t>(id));
    router_->SendMessage(message);
    message->Release();
    router_->Update(0.01f);
    // The node is gone from the router, but kept's handle still has count 1 and no bound object.
    EXPECT_EQ(router_->FindNode(static_cast<std::int32_t>(id)), nullptr);
    // The instance lives on unbound: members read, natives fail.
    const GSHandle kept = CellOf(keeper, kKept);
    ASSERT_NE(kept, 0u);
    EXPECT_EQ(GSScriptInstance::GetObject(kept), nullptr);
    EXPECT_EQ(GSScriptInstance::FromHandle(kept)->count, 1);
    std::uint32_t got = 99;
    EXPECT_TRUE(Call(keeper, "$int@Pinger::KeptGot()", &got));
    EXPECT_EQ(got, 8u);
    // GetId needs a bound object, so the KeptId call fails.
    EXPECT_FALSE(Call(keeper, "$int@Pinger::KeptId()", &id));
}

// Unbinding drops the object's own reference only. A game object that a
// script made belongs to the script, whose reference is the instance's
// only one: unbinding it leaves that reference, and the instance lives on
// unbound while the script holds it. The unbound object is then its
// unbinder's to delete.
TEST_F(GameObjects, UnbindingDropsOnlyTheObjectsOwnReference) {
    GSGameObject* keeper = NewPinger();
    ASSERT_TRUE(Call(keeper, "$void@Pinger::Keep()"));
    const GSHandle kept = CellOf(keeper, kKept);
    ASSERT_NE(kept, 0u);
    GSObject* token = GSObject::FromReference(GSScriptInstance::GetObject(kept));
    ASSERT_NE(token, nullptr);
    ASSERT_TRUE(token->IsScriptOwned());
    EXPECT_EQ(GSScriptInstance::FromHandle(kept)->count, 1);
    // Unbinding returns false and clears the object's script data. The script-owned instance keeps
    // its count of 1 because only the object's own reference would be dropped, and this object had
    // none.
    EXPECT_FALSE(token->SetScriptClass(nullptr, nullptr));
    EXPECT_EQ(token->GetScriptData(), 0u);
    EXPECT_EQ(GSScriptInstance::GetObject(kept), nullptr);
    EXPECT_EQ(GSScriptInstance::FromHandle(kept)->count, 1);
    std::uint32_t got = 0;
    EXPECT_TRUE(Call(keeper, "$int@Pinger::KeptGot()", &got));
    EXPECT_EQ(got, 8u);
    std::uint32_t id = 0;
    EXPECT_FALSE(Call(keeper, "$int@Pinger::KeptId()", &id));  // its natives fail
    // The unbound object is deleted by hand, and the instance it left behind still reads 8.
    delete token;
    EXPECT_TRUE(Call(keeper, "$int@Pinger::KeptGot()", &got));
    EXPECT_EQ(got, 8u);

    // An object made by native code holds the creation reference itself:
    // unbinding drops it, and a script's reference stays.
    GSGameObject* made = NewPinger();
    // A natively made object holds the creation reference itself. After the extra AddRef the count
    // is 2, unbinding brings it to 1, and the final release frees the instance.
    const GSHandle held = made->GetScriptData();
    GSScriptInstance::AddRefHandle(held);
    EXPECT_EQ(GSScriptInstance::FromHandle(held)->count, 2);
    EXPECT_FALSE(made->SetScriptClass(nullptr, nullptr));
    EXPECT_EQ(GSScriptInstance::FromHandle(held)->count, 1);
    EXPECT_EQ(GSScriptInstance::GetObject(held), nullptr);
    GSScriptInstance::ReleaseHandle(held);
    delete made;
}

// Delayed posts three messages to `to`, each with a 1.0 s delay: Ping "A", Ping "B" and Pong "A".
// After one 0.01 s update all three are still waiting.
TEST_F(GameObjects, ClearMessagesDropsTheObjectsDelayedMessagesOfAType) {
    GSGameObject* from = NewPinger();
    GSGameObject* to = NewPinger();
    ASSERT_TRUE(Call(from, "$void@Pinger::Delayed(GameObject)", Arg(to)));
    router_->Update(0.01f);
    EXPECT_EQ(router_->DelayedCount(), 3u);
    // ClearMessages affects only the caller's own delayed messages, so clearing on `from` removes
    // none and prints nothing.
    ASSERT_TRUE(Call(from, "$void@Pinger::Clear(string,string)", Arg("Ping"), Arg("")));
    EXPECT_EQ(router_->DelayedCount(), 3u);  // none were for from
    EXPECT_TRUE(Printed().empty());
    // Clearing on `to` removes both Ping messages, whatever their minor, and leaves the Pong, so 3
    // becomes 1. The report shows the id padded to four digits.
    ASSERT_TRUE(Call(to, "$void@Pinger::Clear(string,string)", Arg("Ping"), Arg("")));
    EXPECT_EQ(router_->DelayedCount(), 1u);
    char line[100];
    std::snprintf(line, sizeof line, "2 queued router messages cleared for %04d '', message Ping, ",
                  to->GetId());
    EXPECT_EQ(Printed(), std::vector<std::string>{line});
}

TEST_F(GameObjects, TheCurrentThreadsGameObjectAndTheStackDump) {
    GSGameObject* object = NewPinger();
    std::uint32_t id = 0;
    ASSERT_TRUE(Call(object, "$int@Pinger::CurrentId()", &id));
    // Read as signed, the result is -1, since the static thread has no game object.
    EXPECT_EQ(static_cast<std::int32_t>(id), -1);  // the static thread has none
    // On a script thread of object the same function returns the object's id, which Current stores
    // in phase.
    ASSERT_TRUE(Call(object, "$void@Pinger::Current()"));
    router_->Update(0.01f);
    EXPECT_EQ(static_cast<std::int32_t>(CellOf(object, kPhase)), object->GetId());

    // The Idle thread is left waiting, so the stack dump has a thread to show.
    ASSERT_TRUE(Call(object, "$void@Pinger::StartIdle()"));
    router_->Update(0.01f);
    ASSERT_TRUE(Call(object, "$void@Pinger::DumpAll()"));
    // DumpAll only posts the request. Clearing Printed here keeps only the dump's own lines from
    // the next update.
    Printed().clear();
    router_->Update(0.01f);
    const std::vector<std::string> lines = PrintedLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "*** DUMPING ALL THREAD STACKS ***");
    EXPECT_EQ(lines[1], "*** STACK DUMP OF THREAD 0 ON GAME OBJECT , id " +
                            std::to_string(object->GetId()) + " ***");
    EXPECT_EQ(lines[2].rfind("function $void@Pinger::Idle(), line ", 0), 0u) << lines[2];
}

}  // namespace
}  // namespace runtime_test
