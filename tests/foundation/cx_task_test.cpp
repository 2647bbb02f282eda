// CX threads, task hosts, message targets with safe pointers and links, the
// message post task and the CX worker host.
#include "foundation/cx/cx_task.h"
#include "foundation/cx/cx_thread.h"
#include "foundation/cx/message_target.h"
#include "foundation/workers/worker_host.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Watcher counts passes until a stop is requested and records whether CXThread::Current reported
// this object from inside its body. The destructor calls Stop, so a test that leaves early still
// ends the thread before the fields go away.
struct Watcher : CXThread {
    std::atomic<int> passes{0};
    std::atomic<bool> sawSelf{false};
    Watcher() : CXThread("Watcher") {}
    ~Watcher() override { Stop(); }
    void Run() override {
        sawSelf = CXThread::Current() == this;
        while (!StopRequested()) {
            ++passes;
            // Sleep(1) keeps the loop from spinning; the test only waits for the first pass before
            // stopping.
            Sleep(1);
        }
    }
};

// Recorder appends its name to a shared log on each run. When reenter is set, it calls RunPending
// on that host from inside its own run, which the host test expects to add nothing.
struct Recorder : CXTask {
    std::vector<std::string>* log;
    std::string name;
    CXTaskHost* reenter = nullptr;
    Recorder(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
    void Run() override {
        log->push_back(name);
        if (reenter != nullptr) {
            reenter->RunPending();  // must return at once
        }
    }
};

// Listener keeps every received name and sender in arrival order and reports result 0, so tests
// can compare the whole delivery sequence.
struct Listener : CXMessageTarget {
    std::vector<std::string> heard;
    std::vector<CXMessageTarget*> senders;
    void ReceiveMessage(int& result, const CXMessage& m) override {
        heard.emplace_back(m.name.Text());
        senders.push_back(m.sender);
        result = 0;
    }
};

// Payload bumps a shared counter before deleting itself. The post-task test expects one
// destruction per posted message, whether it was delivered or dropped.
struct Payload : CXCountedObject {
    std::atomic<int>* destroyed;
    explicit Payload(std::atomic<int>* d) : destroyed(d) {}
    void Destroy() override {
        ++*destroyed;
        delete this;
    }
};

}  // namespace

TEST(CXThread, NeverStartedStopsAtOnceAndStartedStopsAfterItsBody) {
    {
        Watcher idle;
        const auto t0 = Clock::now();
        // Stopping a thread that was never started must return without waiting for a body that
        // will never run.
        idle.Stop();
        // Generous for a loaded machine; a stop that waited would never end.
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    }
    Watcher w;
    w.Start();
    EXPECT_TRUE(w.IsRunning());  // marked before the thread exists
    while (w.passes.load() == 0) {
        std::this_thread::yield();
    }
    const auto t0 = Clock::now();
    w.Stop();
    EXPECT_FALSE(w.IsRunning());
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    EXPECT_TRUE(w.sawSelf.load());
    // Once the thread is stopped, the test's own thread has no current CXThread, so Current
    // returns null.
    EXPECT_EQ(CXThread::Current(), nullptr);
}

TEST(CXTaskHost, PassesRunEveryTaskOnceAndIgnoreReentry) {
    std::vector<std::string> log;
    CXTaskHost host;
    Recorder a(&log, "a");
    Recorder b(&log, "b");
    Recorder c(&log, "c");
    b.reenter = &host;
    host.AddTask(&a);
    host.AddTask(&b);
    host.AddTask(&c);
    CXTaskHost other;
    // A task belongs to one host at a time. Adding an already hosted task elsewhere leaves its
    // host unchanged, so other has nothing to run.
    other.AddTask(&a);  // already has a host: nothing changes
    EXPECT_EQ(a.Host(), &host);
    other.RunPending();
    EXPECT_TRUE(log.empty());

    // Each pass runs a, b and c once, and b's reentrant RunPending adds nothing: 3 entries after
    // the first pass, 6 after the second.
    host.RunPending();
    EXPECT_EQ(log.size(), 3u);
    host.RunPending();
    EXPECT_EQ(log.size(), 6u);
    EXPECT_FALSE(host.IsRunning());

    // Removal clears the task's host; the next pass runs only a and c, giving two entries.
    host.RemoveTask(&b);
    EXPECT_EQ(b.Host(), nullptr);
    log.clear();
    host.RunPending();
    EXPECT_EQ(log.size(), 2u);
}

TEST(CXTaskHost, ChildrenFollowTheirParentAndLeaveWhenDestroyed) {
    std::vector<std::string> log;
    CXTaskHost host;
    Recorder parent(&log, "parent");
    auto* child = new Recorder(&log, "child");
    // The child is attached before the parent joins the host and takes on the parent's host with
    // it; one pass then logs both names.
    parent.AddChild(child);
    host.AddTask(&parent);
    EXPECT_EQ(child->Host(), &host);
    host.RunPending();
    EXPECT_EQ(log.size(), 2u);
    // Deleting the child detaches it from the host, so the next pass logs only the parent and
    // never reaches the freed object.
    delete child;
    log.clear();
    host.RunPending();
    EXPECT_EQ(log, std::vector<std::string>{"parent"});
}

TEST(CXMessageTarget, SafePointersClearAndLinksCloseWhenTargetDies) {
    Listener listener;
    CXSafePointer kept;
    auto* source = new Listener;
    CXMessageLink link(source, &listener);
    {
        CXSafePointer p(source);
        // kept is a copy that outlives p's scope and still points at source until source is
        // destroyed.
        kept = p;
        EXPECT_EQ(kept.Get(), source);
    }
    int result = 7;
    CXMessageTarget bare;
    // The base target's ReceiveMessage overwrites the 7 with -2 for a message it does not handle.
    bare.ReceiveMessage(result, CXMessage{CXString("x"), nullptr});
    EXPECT_EQ(result, -2);
    EXPECT_NE(std::string(bare.ToString().Text()).find("CXMessageTarget{"), std::string::npos);

    source->Broadcast(CXMessage{CXString("hello"), source});
    // Destroying the source clears every safe pointer to it and closes its links. The listener
    // gets a final "message-pipe-closed" whose sender equals the old source address, compared only
    // as a pointer value.
    delete source;
    EXPECT_EQ(kept.Get(), nullptr);
    EXPECT_EQ(link.Source(), nullptr);
    ASSERT_EQ(listener.heard, (std::vector<std::string>{"hello", "message-pipe-closed"}));
    EXPECT_EQ(listener.senders[1], source);
}

TEST(CXMessageTarget, BroadcastSkipsALinkClosedDuringDelivery) {
    struct Closer : Listener {
        CXMessageLink* victim = nullptr;
        void ReceiveMessage(int& result, const CXMessage& m) override {
            Listener::ReceiveMessage(result, m);
            if (victim != nullptr && std::string(m.name.Text()) == "go") {
                victim->Close();
                victim = nullptr;
            }
        }
    };
    Listener source;
    Listener first;
    Closer second;
    CXMessageLink l1(&source, &first);
    CXMessageLink l2(&source, &second);
    second.victim = &l1;  // l2 is delivered first (newest first) and closes l1
    // l1, closed by second during this broadcast, never receives "go"; its closing still sends
    // first the "message-pipe-closed" notice.
    source.Broadcast(CXMessage{CXString("go"), &source});
    EXPECT_EQ(second.heard, std::vector<std::string>{"go"});
    EXPECT_EQ(first.heard, std::vector<std::string>{"message-pipe-closed"});
}

TEST(CXMessagePostTask, DeliversOnPassAndDropsForDeadTargets) {
    std::atomic<int> destroyed{0};
    Listener source;
    Listener listener;
    CXMessageLink link(&source, &listener);
    auto* doomed = new Listener;
    CXMessagePostTask& post = CXMessagePostTask::Instance();
    // Post queues the message with its payload instead of delivering it; nothing arrives until the
    // process task host runs a pass.
    post.Post(&source, CXMessage{CXString("news"), nullptr}, new Payload(&destroyed));
    post.Post(doomed, CXMessage{CXString("lost"), nullptr}, new Payload(&destroyed));
    // doomed dies while its message is still queued. The pass drops that message but still
    // destroys its payload, so destroyed reaches 2.
    delete doomed;
    EXPECT_TRUE(listener.heard.empty());
    // One pass of the process host delivers "news" from source through the link to listener.
    CXTaskHost::Process().RunPending();
    EXPECT_EQ(listener.heard, std::vector<std::string>{"news"});
    EXPECT_EQ(destroyed.load(), 2);
}

TEST(CXWorkerHost, RunsSubmittedJobsAndCountsThemPerKey) {
    CXWorkerHost& host = CXWorkerHost::Instance();
    std::atomic<int> ran{0};
    const uintptr_t key = 42;
    for (int i = 0; i < 20; ++i) {
        // Every job uses the same key, so UnfinishedJobs(key) tracks the batch; each lambda
        // captures ran by reference.
        host.Submit([&ran] { ++ran; }, key);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    // Polls for up to ten seconds; on timeout the loop falls through to assertions that fail
    // instead of hanging.
    while (host.UnfinishedJobs(key) != 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(host.UnfinishedJobs(key), 0);
    EXPECT_EQ(ran.load(), 20);
}
