// Contexts and threads: static instances, message offers and the queue of a
// busy thread, exceptions, and what a context takes down with it.
#include <sstream>

#include "runtime_fixture.h"
#include "script/runtime/script_string.h"

namespace runtime_test {
namespace {

// Test game object that adds one to the int it was given when it is destroyed. This lets a test
// see whether the router or the context deleted it. GetName supplies the names that appear in the
// router's message dumps, such as 'Loco 1' and 'Signal'.
class Node : public GSGameObject {
public:
    Node(const char* name, int* deleted) : name_(name), deleted_(deleted) {}
    // The counter pointer must outlive the node. NewNode passes the fixture's deleted_, which
    // lives as long as the test.
    ~Node() override { ++*deleted_; }
    std::string GetName() const override { return name_; }

private:
    std::string name_;
    int* deleted_;
};

// Builds the gs.gs library once per test: GameObject, Loco derived from it with the thread
// function Run(int), and the static class Config. Every test binds its objects to these classes.
class ContextTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        gs_ = NewLibrary("gs.gs", 0x5555, 0x6666);
        gameObject_ = gs_->AddClass("GameObject");
        loco_ = gs_->AddClass("Loco");
        // The last test expects a Loco's GameObject handle to be its script data plus 2, which
        // matches the 2 given here.
        loco_->AddAncestor(gs_->AddClassReference(gs_, "GameObject"), 2, 1);
        loco_->SetMemberCount(4);
        loco_->AddInitialiser(0, 2, -2);
        // NF_Thread makes a call of Run start a thread on the game object instead of running
        // inline. The frame holds two variables, me and the int argument, which the
        // thread-function test reads back. The body is a single return, so the thread stops on its
        // first run.
        GSFunction& run = loco_->AddFunction("$void@Loco::Run(int)", NF_Thread);
        SetFrame(run, 2, 0);
        run.code = {OP_Return};
        SetFrame(loco_->AddFunction("$void@Loco::Loco()", NF_ClassInit), 1, 0);
        const int locoRef = gs_->AddClassReference(gs_, "Loco");
        // The dispatch entry points at Run through a reference to Loco itself.
        loco_->AddDispatchEntry(gs_->AddFunctionReference(locoRef, "$void@Loco::Run(int)", 0), 0);
        loco_->AddInitialiser(1, 1, 0);
        config_ = gs_->AddClass("Config");
        // NF_Static is what lets GetStaticInstance build a Config. Loco lacks the flag and gets
        // null.
        config_->SetFlags(NF_Static);
        config_->SetMemberCount(3);
        // Puts 7 into cell 2 of each Config instance; the static-instance test reads that value
        // back.
        config_->AddInitialiser(0, 2, 7);
        SetFrame(config_->AddFunction("$void@Config::Config()", NF_ClassInit), 1, 0);
        // ASSERT here aborts SetUp, so no test runs against an unlinked library.
        ASSERT_TRUE(gs_->Link());
    }

    // A game object of class Loco, registered with context's router.
    Node* NewNode(GSContext& context, const char* name) {
        // The node is not deleted by the test. The context or the router's update ends it, as the
        // tests that count deleted_ show. EXPECT rather than ASSERT lets the helper still return
        // the node.
        auto* node = new Node(name, &deleted_);
        EXPECT_TRUE(node->SetScriptClass(loco_, &context));
        EXPECT_TRUE(context.GetRouter()->AddNode(node));
        return node;
    }

    GSLibrary* gs_ = nullptr;
    GSClass* gameObject_ = nullptr;
    GSClass* loco_ = nullptr;
    GSClass* config_ = nullptr;
    int deleted_ = 0;
};

// Splits text at newlines. A final line without a newline is still returned, and empty text gives
// no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST_F(ContextTest, StaticInstancesExistOncePerContext) {
    GSContext first;
    GSContext second;
    GSContext::SetCurrent(&first);
    // Asking for a non-static class creates nothing, so no pool slot is used.
    EXPECT_EQ(GSContext::GetStaticInstance(loco_), nullptr);
    EXPECT_EQ(first.Pool().UsedSlots(), 0u);

    GSObject* a = GSContext::GetStaticInstance(config_);
    ASSERT_NE(a, nullptr);
    // A second request in the same context returns the cached instance instead of building a new
    // one.
    EXPECT_EQ(GSContext::GetStaticInstance(config_), a);
    EXPECT_EQ(HandleCell(a->GetScriptData())[2], 7u);
    EXPECT_EQ(a->GetContext(), &first);
    GSContext::SetCurrent(&second);
    // Each context keeps its own static instance, bound to that context.
    GSObject* b = GSContext::GetStaticInstance(config_);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(b->GetContext(), &second);
    GSContext::SetCurrent(nullptr);
    // With no current context there is nothing to attach an instance to, so the result is null.
    EXPECT_EQ(GSContext::GetStaticInstance(config_), nullptr);
}

TEST_F(ContextTest, AFailedStaticClassIsReportedAndTriedAgain) {
    GSContext context;
    GSContext::SetCurrent(&context);
    // A single 0xFF byte, which the fused-code tests treat as illegal, makes the class-init
    // function fail.
    config_->GetFunction(0)->code = {255};
    EXPECT_EQ(GSContext::GetStaticInstance(config_), nullptr);
    ASSERT_FALSE(Printed().empty());
    EXPECT_EQ(Printed().back(), "Could not construct static class Config for context");
    // The failed construction gives its pool slot back.
    EXPECT_EQ(context.Pool().UsedSlots(), 0u);
    config_->GetFunction(0)->code = {OP_Return};
    // The failure is not cached: once the init code is restored, the next request builds the
    // instance.
    EXPECT_NE(GSContext::GetStaticInstance(config_), nullptr);
}

TEST_F(ContextTest, TheMessageAfterAFullQueueReportsTheQueueAndEmptiesIt) {
    GSContext context;
    GSRouter* router = context.GetRouter();
    Node* node = NewNode(context, "Loco 1");
    Node* other = NewNode(context, "Signal");
    GSThread* thread = node->CreateThread();
    const std::uint16_t ping = router->InternType("Ping");
    const std::uint16_t now = router->InternType("Now");
    // A clause minor of 1 matches messages of any minor; here it takes Ping/Now. The last field is
    // the resume position.
    const GSThread::Block clause{ping, 1, 0};
    thread->SetClauses(&clause, 1);
    EXPECT_EQ(thread->Clauses().capacity(), 4u);

    // The new thread is not blocked, so each matching offer is queued. This fills the queue to
    // exactly kMaxQueued without any report.
    for (std::size_t i = 0; i < GSThread::kMaxQueued; ++i) {
        auto* m = new GSMessage(ping, now, other->GetId(), node->GetId());
        EXPECT_TRUE(thread->OfferMessage(m, true));
        m->Release();
    }
    EXPECT_EQ(thread->Queue().size(), GSThread::kMaxQueued);
    EXPECT_TRUE(Printed().empty());
    auto* last = new GSMessage(ping, 1, node->GetId(), 0);
    // An offer into a full queue still returns true. It prints one overflow report, then empties
    // the queue rather than keeping the newest message.
    EXPECT_TRUE(thread->OfferMessage(last, true));
    last->Release();
    EXPECT_TRUE(thread->Queue().empty());
    // The overflow only warns, so the thread keeps running.
    EXPECT_EQ(thread->GetState(), GSThread::kRunnable);  // a warning only
    ASSERT_EQ(Printed().size(), 1u);
    const std::vector<std::string> lines = Lines(Printed()[0]);
    // Four header lines, then one line for each queued message. With kMaxQueued messages that is 4
    // + kMaxQueued lines.
    ASSERT_EQ(lines.size(), 4 + GSThread::kMaxQueued);
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "Message Queue Overflow for node %d (discarded message follows)", node->GetId());
    EXPECT_EQ(lines[0], expected);
    std::snprintf(expected, sizeof expected,
                  "router message from %04d 'Loco 1' to 0000 '', message Ping, ", node->GetId());
    EXPECT_EQ(lines[1], expected);
    EXPECT_EQ(lines[2], " thread state is 0");
    EXPECT_EQ(lines[3], " messages already in queue follow:");
    std::snprintf(expected, sizeof expected,
                  "router message from %04d 'Signal' to %04d 'Loco 1', message Ping, Now",
                  other->GetId(), node->GetId());
    EXPECT_EQ(lines[4], expected);
    EXPECT_EQ(lines.back(), expected);
    // Both the queue and the test released their references, so no message is left alive.
    EXPECT_EQ(GSMessage::LiveCount(), 0u);
}

TEST_F(ContextTest, OffersWakeABlockedThreadAndQueueForABusyOne) {
    GSContext context;
    GSRouter* router = context.GetRouter();
    Node* node = NewNode(context, "Loco");
    GSThread* thread = node->CreateThread();
    const std::uint16_t ping = router->InternType("Ping");
    const std::uint16_t pong = router->InternType("Pong");
    const std::uint16_t a = router->InternType("A");
    const std::uint16_t b = router->InternType("B");
    // Pong/B resumes at 30. Ping with any minor resumes at 20. Pong/A matches neither clause.
    const GSThread::Block clauses[] = {{pong, b, 30}, {ping, 1, 20}};
    thread->SetClauses(clauses, 2);
    auto message = [&](std::uint16_t major, std::uint16_t minor) {
        return new GSMessage(major, minor, node->GetId(), node->GetId());
    };

    // Busy: matching messages queue, others do not; without the queue flag
    // a match is only reported.
    GSMessage* first = message(ping, a);
    // stray is Pong/A. Its minor is not B, so neither clause takes it.
    GSMessage* stray = message(pong, a);
    GSMessage* second = message(pong, b);
    EXPECT_TRUE(thread->OfferMessage(first, true));
    EXPECT_FALSE(thread->OfferMessage(stray, true));
    // Without the queue flag a match returns true but is not queued. Only first and the second
    // offer of `second` end up in the queue, so its size is 2.
    EXPECT_TRUE(thread->OfferMessage(second, false));
    EXPECT_TRUE(thread->OfferMessage(second, true));
    EXPECT_EQ(thread->Queue().size(), 2u);

    // The wait blocks the thread; the first queued match wakes it, the second stays.
    thread->SetState(GSThread::kBlocked);
    thread->SetSleep(0.0f);
    // The queue is taken in order: first (Ping) wakes the thread at resume 20, and second stays
    // queued.
    EXPECT_TRUE(thread->ProcessQueuedMessages());
    EXPECT_EQ(thread->GetState(), GSThread::kRunnable);
    EXPECT_EQ(thread->GetResume(), 20);
    EXPECT_EQ(thread->Stack().GetTop(), 0);  // the Message object (none without gs.gsl's class)
    ASSERT_EQ(thread->Queue().size(), 1u);
    EXPECT_EQ(thread->Queue().front(), second);

    // A blocked thread takes a match at once and ignores the rest.
    thread->SetState(GSThread::kBlocked);
    // The sleep works as a timeout while waiting. A match clears it to 0.
    thread->SetSleep(2.0f);
    EXPECT_FALSE(thread->OfferMessage(stray, true));
    EXPECT_EQ(thread->GetState(), GSThread::kBlocked);
    EXPECT_TRUE(thread->OfferMessage(second, true));
    EXPECT_EQ(thread->GetResume(), 30);
    EXPECT_EQ(thread->GetSleep(), 0.0f);
    EXPECT_EQ(thread->Queue().size(), 1u);  // the woken thread did not queue it again

    // A node that left its router takes nothing.
    router->RemoveNode(node);
    EXPECT_FALSE(thread->OfferMessage(first, true));
    // These releases drop only the test's own references. The thread still holds `second` in its
    // queue until DeleteThreads.
    for (GSMessage* m : {first, stray, second})
        m->Release();
    thread->Stack().Clear();
    node->DeleteThreads();
    EXPECT_EQ(GSMessage::LiveCount(), 0u);
}

TEST_F(ContextTest, AWokenThreadReceivesAMessageObject) {
    // The machine keeps the class once found; a repeated run finds it made.
    if (!GSMachine::Get().GetMessageClass()) {
        GSLibrary* builtIn = NewLibrary("gs.gsl", 0x7777, 0x8888);
        GSClass* made = builtIn->AddClass("Message");
        made->SetMemberCount(7);
        // Cells 2 to 6 hold references. The test reads 2 to 5 as the major name, the minor name,
        // the sender and the receiver.
        for (int cell = 2; cell < 7; ++cell)
            made->AddReferenceMember(cell);
        ASSERT_TRUE(builtIn->Link());
    }
    GSClass* messageClass = GSMachine::Get().GetMessageClass();
    ASSERT_NE(messageClass, nullptr);

    GSContext context;
    GSRouter* router = context.GetRouter();
    Node* node = NewNode(context, "Loco");
    Node* sender = NewNode(context, "Signal");
    GSThread* thread = node->CreateThread();
    const std::uint16_t ping = router->InternType("Ping");
    const GSThread::Block clause{ping, 1, 4};
    thread->SetClauses(&clause, 1);
    // A blocked thread takes the matching offer at once and pushes a Message instance onto its
    // stack.
    thread->SetState(GSThread::kBlocked);
    auto* m = new GSMessage(ping, 1, sender->GetId(), node->GetId());
    ASSERT_TRUE(thread->OfferMessage(m, true));
    m->Release();

    ASSERT_EQ(thread->Stack().GetTop(), 0);
    const GSHandle h = thread->Stack().Cell(0);
    GSScriptInstance* header = GSScriptInstance::FromHandle(h);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->GetClass(), messageClass);
    EXPECT_EQ(header->GetContext(), &context);
    const std::uint32_t* cells = HandleCell(h);
    auto* major = dynamic_cast<GSString*>(GSScriptInstance::GetObject(cells[2]));
    ASSERT_NE(major, nullptr);
    EXPECT_STREQ(major->Text().Text(), "Ping");
    // The minor 1 from the clause has no name, so its cell holds a null handle.
    EXPECT_EQ(cells[3], 0u);  // the empty minor name
    EXPECT_EQ(cells[4], sender->GetScriptData());
    EXPECT_EQ(cells[5], node->GetScriptData());
    // The Message object holds one more reference to the sender, bringing its count to 2.
    EXPECT_EQ(HeaderOf(sender)->count, 2);
    // Lowering the top does not release the cell, so the handle is released by hand. That drops
    // the sender's count back to 1.
    thread->Stack().SetTop(-1);
    GSScriptInstance::ReleaseHandle(h);
    EXPECT_EQ(HeaderOf(sender)->count, 1);
}

TEST_F(ContextTest, RaiseException) {
    GSContext context;
    Node* node = NewNode(context, "Loco");
    GSThread* thread = node->CreateThread();
    // The hook lambda has no captures, so it records what it sees into statics.
    static GSGameObject* seen;
    static bool seenWarnOnly;
    ScriptExceptionHook = [](const char*, GSStack*, GSGameObject* g, bool warnOnly) {
        seen = g;
        seenWarnOnly = warnOnly;
    };

    // RaiseException returns false in both cases. warnOnly true leaves the thread runnable, and
    // false stops it.
    EXPECT_FALSE(thread->RaiseException("100% wrong", true));
    EXPECT_EQ(thread->GetState(), GSThread::kRunnable);
    EXPECT_EQ(seen, node);
    EXPECT_TRUE(seenWarnOnly);
    EXPECT_FALSE(thread->RaiseException("stop", false));
    EXPECT_EQ(thread->GetState(), GSThread::kStopped);
    EXPECT_FALSE(seenWarnOnly);

    // With a frame the report names the library; the static thread reports
    // the game object bound to the innermost me that has one.
    GSThread* statics = GSMachine::Get().GetStaticThread();
    GSFunction& f = loco_->AddFunction("$void@Loco::Go()");
    SetFrame(f, 1, 0);
    GSScriptInstance::AddRefHandle(node->GetScriptData());
    statics->Stack().PushValue(node->GetScriptData());
    ASSERT_TRUE(statics->Stack().PushFrame(&f, 0));
    seen = nullptr;
    EXPECT_FALSE(statics->RaiseException("odd", true));
    EXPECT_EQ(seen, node);
    statics->Stack().Clear();
    ScriptExceptionHook = nullptr;
    // A report with no frame prints the text as given; "100% wrong" shows that the text is not
    // used as a format. Only the report with a frame adds the library's file.
    EXPECT_EQ(Printed(), (std::vector<std::string>{"100% wrong", "stop", "odd (file gs.gs)"}));
}

TEST_F(ContextTest, AContextTakesItsGameObjectsAndBoundObjectsDown) {
    int plainDeleted = 0;
    // A plain object, not a game object, bound to Config. It counts its own deletion, like Node.
    struct Plain : GSObject {
        explicit Plain(int* d) : d_(d) {}
        ~Plain() override { ++*d_; }
        int* d_;
    };
    {
        GSContext context;
        Node* node = NewNode(context, "Loco");
        node->CreateThread();
        auto* plain = new Plain(&plainDeleted);
        ASSERT_TRUE(plain->SetScriptClass(config_, &context));
        // A script holds the game object through the plain object's instance.
        GSScriptInstance::StoreHandleCopy(node->GetScriptData(), 1, plain->GetScriptData());
        // A living context is listed in LiveContexts. Leaving the scope destroys it.
        EXPECT_EQ(GSContext::LiveContexts().count(&context), 1u);
    }
    // The context deletes the node even though the plain object still refers to it, and it deletes
    // the plain object too. The router reports the one node it still held.
    EXPECT_EQ(deleted_, 1);
    EXPECT_EQ(plainDeleted, 1);
    EXPECT_EQ(Printed(), std::vector<std::string>{"GSRouter::Done(), 1 outstanding node(s)"});
}

TEST_F(ContextTest, CallingAThreadFunctionStartsAThreadOnTheGameObject) {
    GSContext context;
    Node* node = NewNode(context, "Loco");
    // Each call starts another thread on the node, up to kMaxThreads. The extra call that follows
    // is refused.
    for (int i = 0; i < GSGameObject::kMaxThreads; ++i)
        ASSERT_TRUE(
            GSClass::CallFunction(loco_, HeaderOf(node), &context, "$void@Loco::Run(int)", 5u))
            << i;
    ASSERT_EQ(node->Threads().size(), std::size_t(GSGameObject::kMaxThreads));
    GSThread* thread = node->Threads().front();
    ASSERT_TRUE(thread->Stack().HasFrame());
    // The new thread's frame holds me in variable 0 and the argument 5 in variable 1.
    EXPECT_EQ(thread->Stack().CurrentFrame().Variable(0), node->GetScriptData());
    EXPECT_EQ(thread->Stack().CurrentFrame().Variable(1), 5u);
    EXPECT_EQ(thread->Stack().CurrentFrame().GetReturnPosition(), 0);
    EXPECT_FALSE(
        GSClass::CallFunction(loco_, HeaderOf(node), &context, "$void@Loco::Run(int)", 5u));
    // The thread starts at the next update: run it here.
    EXPECT_EQ(thread->Run(0.0f), 0);
    EXPECT_EQ(thread->GetState(), GSThread::kStopped);
    EXPECT_FALSE(thread->Stack().HasFrame());
}

TEST_F(ContextTest, RunEntryHonoursTheSleepTimerAndReportsAThreadWithoutFrames) {
    // A thread with no owner, enough to drive the sleep timer and the no-frame error.
    GSThread thread(nullptr, 0);
    thread.SetState(GSThread::kBlocked);
    // A blocked thread with no sleep waits for a message, so Run returns 1 and leaves it as it
    // was.
    EXPECT_EQ(thread.Run(5.0f), 1);  // waits for a message: untouched
    EXPECT_EQ(thread.GetState(), GSThread::kBlocked);
    thread.SetSleep(1.5f);
    // The timer counts down by the elapsed time: 1.5 - 0.5 leaves 1.0, and the thread still waits.
    EXPECT_EQ(thread.Run(0.5f), 1);
    EXPECT_EQ(thread.GetSleep(), 1.0f);
    EXPECT_TRUE(Printed().empty());
    thread.SetSleep(0.5f);
    // 0.5 - 0.5 reaches 0 and wakes the thread. With no frame to run, it raises ER_NoStackFrame,
    // which stops it.
    EXPECT_EQ(thread.Run(0.5f), 13);  // woken, but there is nothing to run
    EXPECT_EQ(thread.GetSleep(), 0.0f);
    EXPECT_EQ(thread.GetState(), GSThread::kStopped);
    EXPECT_EQ(Printed(),
              (std::vector<std::string>{"Thread Exception: ER_NoStackFrame, line -1, file ",
                                        "Stack Dump..."}));
    // Run leaves no current thread behind.
    EXPECT_EQ(GSThread::GetCurrent(), nullptr);
}

TEST_F(ContextTest, AReleasedGameObjectEndsInItsRoutersUpdate) {
    GSContext context;
    Node* node = NewNode(context, "Loco");
    // Dropping the script's reference does not delete the node at once. It only flags the node,
    // and the router's next Update deletes it and frees its pool slot.
    GSScriptInstance::Release(HeaderOf(node));
    EXPECT_EQ(deleted_, 0);
    EXPECT_TRUE(node->GetFlags() & GSNode::kDeleteRequested);
    context.GetRouter()->Update(0.0f);
    EXPECT_EQ(deleted_, 1);
    EXPECT_EQ(context.Pool().UsedSlots(), 0u);

    // A game-object class is required.
    auto* stray = new Node("Stray", &deleted_);
    // Config is not derived from GameObject, so a game object cannot be bound to it.
    EXPECT_FALSE(stray->SetScriptClass(config_, &context));
    EXPECT_TRUE(stray->SetScriptClass(loco_, &context));
    EXPECT_NE(stray->GetHandleAs(gameObject_), 0u);
    // The GameObject part of a Loco starts 2 cells past the object's script data.
    EXPECT_EQ(stray->GetHandleAs(gameObject_), stray->GetScriptData() + 2);
    // stray was never added to a router, so nothing else would delete it.
    delete stray;
}

}  // namespace
}  // namespace runtime_test
