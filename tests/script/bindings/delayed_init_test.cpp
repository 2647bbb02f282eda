// Delayed initialisation: stage order across the queue, re-entry from stages
// (adding, removing, destroying, nested runs), InitNow and the queue's blocks.
#include "script/bindings/delayed_init.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Stage bits follow the cases below: a client shows 0x01 after stage 1 and 0x03 after stages 1 and
// 2, and kQueued is set beside them while it waits in the queue.
constexpr uint8_t kQueued = DelayedInitClient::kQueued;
constexpr uint8_t kDone = DelayedInitClient::kAllStages;
// Marks a client the scenario destroys: its flags are not checked.
constexpr int kGone = -1;

// Logs each stage it runs as "<name><stage> " and may run a hook afterwards.
class Probe : public DelayedInitClient {
public:
    // The probe keeps a reference to the caller's log, so the log has to outlive it; Fixture gets
    // this by declaring log before clients.
    Probe(char name, std::string& log) : name_(name), log_(log) {}

    void InitStage1() override {
        // The base stage runs before the log entry and the hook, so a hook that re-enters the
        // manager sees this client's flags already marking the stage as done.
        Run(1, [this] { DelayedInitClient::InitStage1(); });
    }
    void InitStage2() override {
        Run(2, [this] { DelayedInitClient::InitStage2(); });
    }
    void InitStage3() override {
        Run(3, [this] { DelayedInitClient::InitStage3(); });
    }

    // Slots 1 to 3 match the stage numbers and slot 0 is never used; an empty function means no
    // hook.
    std::array<std::function<void()>, 4> hook;  // by stage number

private:
    template <typename Base>
    void Run(int stage, Base base) {
        // Runs the DelayedInitClient stage first, then logs, e.g. client 'B' at stage 2 appends
        // "B2 ", then calls the stage's hook if one is set.
        base();
        log_ += name_;
        log_ += static_cast<char>('0' + stage);
        log_ += ' ';
        if (hook[stage])
            hook[stage]();
    }

    char name_;
    std::string& log_;
};

// Members are destroyed in reverse order: clients first, then the manager, then the log that the
// clients write to.
struct Fixture {
    std::string log;
    DelayedInitManager manager;
    std::vector<std::unique_ptr<Probe>> clients;

    Fixture() {
        for (char name : {'A', 'B', 'C', 'D'})
            clients.push_back(std::make_unique<Probe>(name, log));
    }
    // 'A' to 'D' map to indexes 0 to 3 with no bounds check; after Destroy the slot holds null and
    // must not be used.
    Probe& operator[](char name) { return *clients[name - 'A']; }

    // Removing before freeing means the queue never keeps the address of a deleted client.
    void Destroy(char name) {
        manager.Remove(&(*this)[name]);
        clients[name - 'A'].reset();
    }

    // The queue's slots by client name, "-" for a slot left empty by a run.
    std::string Queue() const {
        std::string out;
        for (auto it = manager.GetQueue().Begin(); !it.IsEnd(); it.Next()) {
            char c = '-';
            for (size_t i = 0; i < clients.size(); ++i)
                if (*it && *it == clients[i].get())
                    c = static_cast<char>('A' + i);
            out += c;
        }
        return out;
    }
};

// flags holds the expected GetFlags value of clients A to D, or kGone to skip a client; queue is
// the expected Queue() text after the act.
struct Case {
    const char* name;
    std::function<void(Fixture&)> act;
    const char* log;
    std::array<int, 4> flags;  // A to D
    const char* queue;
};

const Case kCases[] = {
    {"AddTwiceQueuesOnce",
     [](Fixture& f) {
         f.manager.Add(&f['A']);
         // A second Add of a client that is already queued adds no second slot.
         f.manager.Add(&f['A']);
     },
     "",
     {kQueued, 0, 0, 0},
     "A"},
    {"AddFinishedClientQueuesNothing",
     [](Fixture& f) {
         // RunMissingStages runs all three stages without the manager, so the later Add finds
         // every stage done and queues nothing.
         f['A'].RunMissingStages();
         f.manager.Add(&f['A']);
     },
     "A1 A2 A3 ",
     {kDone, 0, 0, 0},
     ""},
    {"RunFinishesEachStageForAllBeforeTheNext",
     [](Fixture& f) {
         f.manager.Add(&f['A']);
         f.manager.Add(&f['B']);
         // The run is stage-major: every queued client finishes stage 1 before any starts stage 2.
         // The Add after the run shows that a finished client is not queued again.
         f.manager.RunAll();
         f.manager.Add(&f['A']);
     },
     "A1 B1 A2 B2 A3 B3 ",
     {kDone, kDone, 0, 0},
     ""},
    {"ClientRemovedByAnotherStage2SkipsStage3",
     [](Fixture& f) {
         for (char c : {'A', 'B', 'C'})
             f.manager.Add(&f[c]);
         // The hook runs after B's stage 2, by which time A has done stage 2 (0x03) and C only
         // stage 1 (0x01); neither removed client gets a later stage in this run.
         f['B'].hook[2] = [&f] {
             f.manager.Remove(&f['A']);
             f.manager.Remove(&f['C']);
         };
         f.manager.RunAll();
     },
     "A1 B1 C1 A2 B2 B3 ",
     {0x03, kDone, 0x01, 0},
     ""},
    {"ClientDestroyedByAnotherStageIsSkipped",
     [](Fixture& f) {
         for (char c : {'A', 'B', 'C'})
             f.manager.Add(&f[c]);
         // Destroy removes C before freeing it, so C's later stages are skipped and the log goes
         // from B2 straight to A3.
         f['A'].hook[2] = [&f] { f.Destroy('C'); };
         f.manager.RunAll();
     },
     "A1 B1 C1 A2 B2 A3 B3 ",
     {kDone, kDone, kGone, 0},
     ""},
    {"ClientAddedDuringRunWaitsForTheNext",
     [](Fixture& f) {
         f.manager.Add(&f['A']);
         // D is added during stage 1, yet this run handles only the clients it started with; D
         // stays queued and untouched.
         f['A'].hook[1] = [&f] { f.manager.Add(&f['D']); };
         f.manager.RunAll();
     },
     "A1 A2 A3 ",
     {kDone, 0, 0, kQueued},
     "D"},
    {"NextRunInitialisesTheClientAddedDuringTheLast",
     [](Fixture& f) {
         f.manager.Add(&f['A']);
         f['A'].hook[3] = [&f] { f.manager.Add(&f['D']); };
         f.manager.RunAll();
         // The second run picks up the D added during the first one's stage 3.
         f.manager.RunAll();
     },
     "A1 A2 A3 D1 D2 D3 ",
     {kDone, 0, 0, kDone},
     ""},
    {"RemovedAndAddedAgainDuringRunWaitsForTheNext",
     [](Fixture& f) {
         f.manager.Add(&f['A']);
         f.manager.Add(&f['B']);
         // Removing and re-adding A after its stage 2 cancels its stage 3 in this run; A keeps
         // 0x03 and is queued again for the next run.
         f['B'].hook[2] = [&f] {
             f.manager.Remove(&f['A']);
             f.manager.Add(&f['A']);
         };
         f.manager.RunAll();
     },
     "A1 B1 A2 B2 B3 ",
     {0x03 | kQueued, kDone, 0, 0},
     "A"},
    {"NestedRunReturnsAtOnce",
     [](Fixture& f) {
         f.manager.Add(&f['A']);
         f.manager.Add(&f['B']);
         // A RunAll called from inside a stage returns without running anything, so the log
         // matches a single run.
         f['A'].hook[1] = [&f] { f.manager.RunAll(); };
         f.manager.RunAll();
     },
     "A1 B1 A2 B2 A3 B3 ",
     {kDone, kDone, 0, 0},
     ""},
    {"InitNowAfterStage1RunsStages2And3",
     [](Fixture& f) {
         f.manager.Add(&f['A']);
         f.manager.Add(&f['B']);
         // The direct InitStage1 logs "A1" and sets the stage-1 bit, so InitNow runs only stages 2
         // and 3 and takes A out of the queue while B stays queued.
         f['A'].InitStage1();
         f.manager.InitNow(&f['A']);
     },
     "A1 A2 A3 ",
     {kDone, kQueued, 0, 0},
     "B"},
    {"InitNowFromAStageLeavesAnEmptySlot",
     [](Fixture& f) {
         for (char c : {'A', 'B', 'C'})
             f.manager.Add(&f[c]);
         // InitNow from inside a run finishes C at once, logging C1 C2 C3 between A1 and B1. C's
         // slot is left empty ('-') instead of being closed up, and D is appended after it, which
         // gives "AB-D" when B's hook prints the queue.
         f['A'].hook[1] = [&f] { f.manager.InitNow(&f['C']); };
         f['B'].hook[1] = [&f] {
             f.manager.Add(&f['D']);
             f.log += f.Queue() + ' ';
         };
         f.manager.RunAll();
     },
     "A1 C1 C2 C3 B1 AB-D A2 B2 A3 B3 ",
     {kDone, kDone, kDone, kQueued},
     "D"},
    {"SkipScriptStagesRunsOnlyStage1",
     [](Fixture& f) {
         // With script stages skipped, the run logs only stage 1, yet the flags show all stages
         // done plus kNoScript.
         f['A'].SkipScriptStages();
         f.manager.Add(&f['A']);
         f.manager.RunAll();
     },
     "A1 ",
     {kDone | DelayedInitClient::kNoScript, 0, 0, 0},
     ""},
    {"RemoveKeepsTheOrderOfTheRest",
     [](Fixture& f) {
         for (char c : {'A', 'B', 'C', 'D'})
             f.manager.Add(&f[c]);
         f.manager.Remove(&f['B']);
         f.manager.Remove(&f['D']);
         // Removing B a second time has no effect. Outside a run the queue closes up, leaving "AC"
         // with no empty slots.
         f.manager.Remove(&f['B']);
     },
     "",
     {kQueued, 0, kQueued, 0},
     "AC"},
    {"RemovedClientIsQueuedAgainByAdd",
     [](Fixture& f) {
         f.manager.Add(&f['A']);
         f.manager.Add(&f['B']);
         f.manager.Remove(&f['A']);
         // A removed client added again goes to the back, behind B.
         f.manager.Add(&f['A']);
     },
     "",
     {kQueued, kQueued, 0, 0},
     "BA"},
};

TEST(DelayedInit, Cases) {
    for (const Case& c : kCases) {
        // Each case starts from a fresh Fixture, and SCOPED_TRACE tags every failed expectation
        // with the case name.
        SCOPED_TRACE(c.name);
        Fixture f;
        c.act(f);
        EXPECT_EQ(f.log, c.log);
        EXPECT_EQ(f.Queue(), c.queue);
        for (size_t i = 0; i < 4; ++i) {
            if (c.flags[i] == kGone)
                continue;
            EXPECT_EQ(f.clients[i]->GetFlags(), c.flags[i]) << "client " << char('A' + i);
        }
        // Because clients are destroyed before the manager, surviving clients are taken out of its
        // queue first, so it never holds a freed client.
        for (auto& client : f.clients)
            if (client)
                f.manager.Remove(client.get());
    }
}

// The queue's blocks form a circular list through next. A null first block means no blocks,
// otherwise the walk counts blocks until it gets back to first.
int Blocks(const DelayedInitManager& m) {
    auto* first = m.GetQueue().FirstBlock();
    if (!first)
        return 0;
    int n = 1;
    for (auto* b = first->next; b != first; b = b->next)
        ++n;
    return n;
}

// One more client than a block holds.
struct SixtyFive {
    std::string log;
    std::vector<std::unique_ptr<Probe>> clients;
    DelayedInitManager m;

    SixtyFive() {
        // Every client logs as 'x', so the log checks only the stage order and not which client
        // ran.
        for (int i = 0; i < 65; ++i) {
            clients.push_back(std::make_unique<Probe>('x', log));
            m.Add(clients.back().get());
        }
    }
};

TEST(DelayedInit, SixtyFiveClientsUseTwoBlocksAndARunFreesBoth) {
    SixtyFive f;
    auto& [log, clients, m] = f;
    // 64 clients fill one block, so the 65th needs a second block.
    EXPECT_EQ(Blocks(m), 2);
    EXPECT_EQ(m.GetQueue().Count(), 65);
    m.RunAll();
    // A run that empties the queue frees both blocks.
    EXPECT_EQ(Blocks(m), 0);
    EXPECT_TRUE(m.GetQueue().IsEmpty());
    std::string expected;
    for (char stage : {'1', '2', '3'})
        for (int i = 0; i < 65; ++i)
            expected += std::string("x") + stage + ' ';
    EXPECT_EQ(log, expected);
    for (auto& c : clients)
        EXPECT_EQ(c->GetFlags(), kDone);
}

TEST(DelayedInit, RemovingTheOnlyClientOfTheSecondBlockFreesIt) {
    SixtyFive f;
    auto& [log, clients, m] = f;
    // The last client is the only one in the second block; removing it frees that block.
    m.Remove(clients.back().get());
    EXPECT_EQ(Blocks(m), 1);
    m.Remove(clients.front().get());
    // 65 minus the two removed leaves 63, and the front is closed up so that clients[1] moves to
    // index 0.
    EXPECT_EQ(m.GetQueue().Count(), 63);
    EXPECT_EQ(*m.GetQueue().At(0), clients[1].get());
    // This also removes the two clients that are already out, which has no effect; once the queue
    // is empty no blocks are left.
    for (auto& c : clients)
        m.Remove(c.get());
    EXPECT_EQ(Blocks(m), 0);
}

}  // namespace
