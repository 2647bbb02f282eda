// Crash safety: the engine is killed at every checkpoint of a patch and at
// random moments in between (inside a write, a rename or a diff tool); the
// product's recovery must then bring the install back to where it started
// (or, once the run had decided to commit, to the patched state), files,
// permission bits, symbolic links and folders alike.
#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <random>
#include <thread>

#include "patch_fixture.h"
#include "patcher/app/patch_recovery.h"
#include "tests/patcher/support/peer_process.h"

using namespace fixture;

namespace {

// A fresh copy of the install, links and permission bits kept; only the tool
// is shared, as a hard link. The other files must not be: a file that
// another worker's engine holds open counts as in use, and the run would
// stop to ask.
void CloneInstall(const std::string& from, const std::string& to) {
    stdfs::remove_all(to);
    stdfs::copy(from, to, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks);
    stdfs::remove(to + "/bin/jpatchl-w32.exe");
    stdfs::create_hard_link(from + "/bin/jpatchl-w32.exe", to + "/bin/jpatchl-w32.exe");
}

// The tool is shared by every copy and never patched: its megabytes are not
// part of what is compared.
const std::string kTool = "bin/jpatchl-w32.exe";

std::string Helper() { return TestBinDir() + "/patch_apply_helper"; }

// Starts the helper in a process group of its own, so that a kill takes the
// diff tool it may be running with it.
bool StartHelper(const std::vector<std::string>& args, platform::Process& process) {
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    options.ownProcessGroup = true;
    return platform::StartProcess(args, options, process);
}

// The helper's exit code (1000 + signal when it was killed) and what it printed.
int Finish(platform::Process& process, std::string& output) {
    char buffer[256];
    for (long n; (n = process.ReadOutput(buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(n));
    platform::ProcessStatus status;
    process.Wait(-1, &status);
    return status.exited ? status.code : status.signalled ? 1000 + status.signal : -1;
}

int RunHelper(const std::vector<std::string>& args, std::string& output) {
    platform::Process process;
    return StartHelper(args, process) ? Finish(process, output) : -1;
}

struct Outcomes {
    std::atomic<int> rolledBack{0}, rolledForward{0}, untouched{0};
    std::mutex lock;
    std::vector<std::string> failures;

    // Recovers the install and checks it against the two states it may be in.
    void Check(const std::string& install, const Tree& start, const Tree& finished,
               const std::string& what) {
        RecoveryOutcome outcome = RecoverInterruptedPatch(W(install));
        Tree now = Snapshot(install, kTool);
        bool good = outcome == RecoveryOutcome::kRolledForward  ? now == finished
                    : outcome == RecoveryOutcome::kRolledBack   ? now == start
                    : outcome == RecoveryOutcome::kNothingFound ? now == start || now == finished
                                                                : false;
        // Nothing is left for a second recovery to do.
        good = good && RecoverInterruptedPatch(W(install)) == RecoveryOutcome::kNothingFound;
        (outcome == RecoveryOutcome::kRolledForward ? rolledForward
         : outcome == RecoveryOutcome::kRolledBack  ? rolledBack
                                                    : untouched)++;
        if (!good) {
            std::lock_guard<std::mutex> hold(lock);
            failures.push_back(what + ", recovery " + std::to_string(int(outcome)));
        }
    }
};

}  // namespace

TEST(PatchCrashSafety, RecoveryIsEnoughAfterAKillAnywhere) {
    ScratchDir dir;
    std::string pristine = dir.str("pristine"), patch = dir.str("patch"),
                install = dir.str("install");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 4; ++i)
        files["replaced/r" + std::to_string(i) + ".txt"] = "old replaced " + std::to_string(i);
    for (int i = 0; i < 4; ++i)
        files["deleted/d" + std::to_string(i) + ".txt"] = "deleted " + std::to_string(i);
    for (int i = 0; i < 2; ++i)
        files["patched/p" + std::to_string(i) + ".bin"] = std::string(3000 + i, char('a' + i));
    files["bin/BorinLauncher.exe"] = "launcher 1";
    MakeInstall(pristine, files);
    ASSERT_EQ(
        RunProgram({VELMAR_PYTHON, std::string(VELMAR_TEST_DATA) + "/../tools/uninstall_log.py",
                    "make", pristine + "/unins000.dat", "--stream-bytes", "5000"}),
        0);
    // What a listing of contents alone would miss: permission bits, links
    // (kept and deleted ones) and a folder with nothing in it.
    stdfs::permissions(pristine + "/bin/BorinLauncher.exe", stdfs::perms(0755));
    stdfs::permissions(pristine + "/replaced/r1.txt", stdfs::perms(0600));
    stdfs::permissions(pristine + "/patched/p1.bin", stdfs::perms(0640));
    stdfs::create_symlink("BorinLauncher.exe", pristine + "/bin/launcher-link");
    stdfs::create_symlink("../replaced/r0.txt", pristine + "/deleted/link");
    stdfs::create_directories(pristine + "/empty");

    PatchBuilder p(patch);
    for (int i = 0; i < 4; ++i)
        p.Add("replaced/r" + std::to_string(i) + ".txt", "new replaced " + std::to_string(i));
    for (int i = 0; i < 4; ++i)
        p.Add("fresh/deep/f" + std::to_string(i) + ".txt", std::string(2000, char('k' + i)));
    p.Add("fresh/top.txt", "top");
    for (int i = 0; i < 4; ++i)
        p.Delete("deleted/d" + std::to_string(i) + ".txt");
    p.Delete("deleted/link");
    p.Patch("bin/BorinLauncher.exe", "launcher 1", "launcher 2");
    std::string old = files["patched/p1.bin"], now = old;
    now[100] = 'Z';
    p.Patch("patched/p1.bin", old, now);
    p.Write();

    const Tree start = Snapshot(pristine, kTool);
    CloneInstall(pristine, install);
    ASSERT_EQ(Snapshot(install, kTool), start);
    std::string printed;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(RunHelper({Helper(), install, patch}, printed), 0) << printed;
    const int runMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - began)
                              .count());
    const int checkpoints =
        std::stoi(printed.substr(printed.find_last_of('\n', printed.size() - 2) + 1));
    ASSERT_NE(Snapshot(install, kTool), start);

    // Every checkpoint is a kill point; then runs are killed after a random
    // delay until enough of them died before their end. Workers share both.
    constexpr int kRandomKills = 200;
    constexpr int kMostRandomRuns = 1000;
    std::atomic<int> nextStop{1}, randomKilled{0}, randomRuns{0};
    // Kills land within the shortest whole run seen, so that most of them
    // land before the end however the machine's load changes.
    std::atomic<int> wholeRunMs{std::max(runMs, 20)};
    Outcomes outcomes;
    auto worker = [&](int id) {
        // The uninstall log names the install folder, so each worker has its
        // own patched state.
        std::string mine = install + std::to_string(id);
        CloneInstall(pristine, mine);
        std::string ignored;
        RunHelper({Helper(), mine, patch}, ignored);
        const Tree finished = Snapshot(mine, kTool);
        for (int stop; (stop = nextStop++) <= checkpoints;) {
            CloneInstall(pristine, mine);
            int code = RunHelper({Helper(), mine, patch, std::to_string(stop)}, ignored);
            if (code != 1000 + SIGKILL) {
                std::lock_guard<std::mutex> hold(outcomes.lock);
                outcomes.failures.push_back("stop " + std::to_string(stop) + " exit " +
                                            std::to_string(code));
            }
            outcomes.Check(mine, start, finished, "stop " + std::to_string(stop));
        }
        std::mt19937 random(unsigned(id) * 7919u + 17u);
        while (randomKilled < kRandomKills && randomRuns++ < kMostRandomRuns) {
            CloneInstall(pristine, mine);
            platform::Process process;
            const auto started = std::chrono::steady_clock::now();
            if (!StartHelper({Helper(), mine, patch}, process))
                continue;
            const int ms = std::uniform_int_distribution<int>(0, wholeRunMs.load())(random);
            // The delay is where the kill lands, not something waited for.
            bool ended = process.Wait(ms);
            if (!ended)
                process.KillGroup();
            int code = Finish(process, ignored);
            if (ended) {
                const int took = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - started)
                                         .count());
                for (int seen = wholeRunMs.load();
                     took < seen && !wholeRunMs.compare_exchange_weak(seen, std::max(took, 20));)
                    ;
            }
            if (code == 1000 + SIGKILL)
                ++randomKilled;
            outcomes.Check(
                mine, start, finished,
                "kill after " + std::to_string(ms) + " ms, exit " + std::to_string(code));
        }
    };
    std::vector<std::thread> workers;
    for (int id = 0; id < 4; ++id)
        workers.emplace_back(worker, id);
    for (std::thread& t : workers)
        t.join();
    EXPECT_TRUE(outcomes.failures.empty())
        << outcomes.failures.size() << " failures, first: " << outcomes.failures.front();
    EXPECT_GE(checkpoints, 50);
    EXPECT_GE(randomKilled, kRandomKills);
    EXPECT_GT(outcomes.rolledBack, 0);
    EXPECT_GT(outcomes.rolledForward, 0);
    EXPECT_EQ(Snapshot(pristine, kTool), start);
}

namespace {

// The parent's pid and the state letter of a process, from /proc/<pid>/stat;
// false when the process is gone.
bool ProcessState(int pid, int& parent, char& state) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text))
        return false;
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(text.substr(close + 1));
    rest >> state >> parent;
    return bool(rest);
}

// Gone or a zombie that nobody has reaped yet: it runs no more.
bool Ended(int pid) {
    int parent = 0;
    char state = 0;
    return !ProcessState(pid, parent, state) || state == 'Z' || state == 'X';
}

}  // namespace

// The engine's process is killed alone (not its group) while the diff tool
// works on a large file: the tool ends with it, and recovery finds the
// install as the run left it and brings it back exactly.
TEST(PatchCrashSafety, TheDiffToolDiesWithTheEngine) {
    ScratchDir dir;
    const std::string install = dir.str("install"), patch = dir.str("patch");
    std::string old(64 << 20, '\0');
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = char((i * 2654435761u) >> 13);
    std::string now = old;
    now[now.size() / 2] ^= 1;
    MakeInstall(install, {{"patched/big.bin", old}, {"bin/BorinLauncher.exe", "launcher 1"}});
    PatchBuilder p(patch);
    p.Patch("patched/big.bin", old, now);
    p.Write();
    const Tree start = Snapshot(install, kTool);

    // No output pipe: a tool that outlived the engine would hold it open.
    testutil::ScopedProcess engine;
    ASSERT_TRUE(platform::StartProcess({Helper(), install, patch}, {}, engine));
    // The tool, once the engine has started it; stopped where it is, so that
    // it cannot finish on its own before the engine is killed.
    int tool = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (tool == 0 && !engine.HasEnded() && std::chrono::steady_clock::now() < deadline) {
        for (int pid : platform::FindProcessesByName("jpatchl-w32.exe")) {
            int parent = 0;
            char state = 0;
            if (ProcessState(pid, parent, state) && parent == engine.pid() &&
                ::kill(pid, SIGSTOP) == 0)
                tool = pid;
        }
    }
    ASSERT_NE(tool, 0) << "the tool was never seen running";
    ASSERT_TRUE(engine.Kill());
    platform::ProcessStatus status;
    ASSERT_TRUE(engine.Wait(-1, &status));
    EXPECT_TRUE(status.signalled);

    const auto killed = std::chrono::steady_clock::now();
    while (!Ended(tool) && std::chrono::steady_clock::now() - killed < std::chrono::seconds(30))
        std::this_thread::yield();
    const bool ended = Ended(tool);
    if (!ended) {
        ::kill(tool, SIGKILL);  // the test's own clean-up
    }
    EXPECT_TRUE(ended) << "the tool outlived the engine";
    EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(30));

    EXPECT_EQ(RecoverInterruptedPatch(W(install)), RecoveryOutcome::kRolledBack);
    EXPECT_EQ(Snapshot(install, kTool), start);
}
