// Crash safety: the engine is killed at many points of a patch; the ".pbk"
// files it leaves must bring the install back to where it started (or, once
// the run had decided to commit, to the patched state), with no file ever
// half-written.
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "patch_fixture.h"

using namespace fixture;

namespace {

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

enum class Recovery { kNothingLeft, kRolledBack, kRolledForward };

// What an interrupted run's backups allow: roll back, or finish a commit.
Recovery Recover(const std::string& install) {
    bool forward = stdfs::exists(install + "/~pcommit.pbk");
    std::vector<std::string> files;
    for (auto& e : stdfs::recursive_directory_iterator(install))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    stdfs::remove(install + "/unins000_temp.dat");
    bool any = false;
    for (const std::string& f : files) {
        any = any || EndsWith(f, ".pbk");
        if (EndsWith(f, ".~ptmp.pbk") || (forward && EndsWith(f, ".pbk")))
            stdfs::remove(f);
    }
    if (forward)
        return Recovery::kRolledForward;
    if (!any)
        return Recovery::kNothingLeft;
    for (const std::string& f : files) {
        if (EndsWith(f, ".~ptmp.pbk"))
            continue;
        if (EndsWith(f, ".~pnew.pbk")) {
            stdfs::remove(f.substr(0, f.size() - 10));
            stdfs::remove(f);
        } else if (EndsWith(f, ".pbk")) {
            std::string base = f.substr(0, f.size() - 4);
            stdfs::remove(base);
            stdfs::rename(f, base);
        }
    }
    return Recovery::kRolledBack;
}

// A fresh copy of the install; only the tools are shared, as hard links. The
// other files must not be: a file that another worker's engine holds open
// counts as in use, and the run would stop to ask.
void CloneInstall(const std::string& from, const std::string& to) {
    stdfs::remove_all(to);
    stdfs::copy(from, to, stdfs::copy_options::recursive);
    stdfs::remove(to + "/bin/jpatchl-w32.exe");
    stdfs::create_hard_link(from + "/bin/jpatchl-w32.exe", to + "/bin/jpatchl-w32.exe");
}

std::string Helper() { return TestBinDir() + "/patch_apply_helper"; }

// The helper's exit code and what it printed.
int RunHelper(const std::vector<std::string>& args, std::string& output) {
    platform::Process process;
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    if (!platform::StartProcess(args, options, process))
        return -1;
    char buffer[256];
    for (long n; (n = process.ReadOutput(buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(n));
    platform::ProcessStatus status;
    process.Wait(-1, &status);
    return status.exited ? status.code : status.signalled ? 1000 + status.signal : -1;
}

}  // namespace

TEST(PatchCrashSafety, BackupsAreEnoughAfterAKillAnywhere) {
    ScratchDir dir;
    std::string pristine = dir.str("pristine"), patch = dir.str("patch"), install = dir.str("install");
    std::map<std::string, std::string> files;
    for (int i = 0; i < 6; ++i)
        files["replaced/r" + std::to_string(i) + ".txt"] = "old replaced " + std::to_string(i);
    for (int i = 0; i < 5; ++i)
        files["deleted/d" + std::to_string(i) + ".txt"] = "deleted " + std::to_string(i);
    for (int i = 0; i < 2; ++i)
        files["patched/p" + std::to_string(i) + ".bin"] = std::string(3000 + i, char('a' + i));
    files["bin/BorinLauncher.exe"] = "launcher 1";
    MakeInstall(pristine, files);
    ASSERT_EQ(RunProgram({VELMAR_PYTHON, std::string(VELMAR_TEST_DATA) + "/../tools/uninstall_log.py", "make",
                   pristine + "/unins000.dat", "--stream-bytes", "5000"}),
              0);

    PatchBuilder p(patch);
    for (int i = 0; i < 6; ++i)
        p.Add("replaced/r" + std::to_string(i) + ".txt", "new replaced " + std::to_string(i));
    for (int i = 0; i < 6; ++i)
        p.Add("fresh/f" + std::to_string(i) + ".txt", std::string(2000, char('k' + i)));
    for (int i = 0; i < 5; ++i)
        p.Delete("deleted/d" + std::to_string(i) + ".txt");
    p.Patch("bin/BorinLauncher.exe", "launcher 1", "launcher 2");
    for (int i = 0; i < 2; ++i) {
        std::string old = files["patched/p" + std::to_string(i) + ".bin"], now = old;
        now[100] = 'Z';
        p.Patch("patched/p" + std::to_string(i) + ".bin", old, now);
    }
    p.Write();

    const Tree start = Digests(pristine);
    CloneInstall(pristine, install);
    std::string printed;
    ASSERT_EQ(RunHelper({Helper(), install, patch}, printed), 0);
    const int checkpoints = std::stoi(printed);
    const Tree finished = Digests(install);
    ASSERT_NE(start, finished);

    // Every checkpoint of the run is a kill point; three workers share them.
    std::atomic<int> next{1}, rolledBack{0}, rolledForward{0};
    std::mutex failuresLock;
    std::vector<std::string> failures;
    auto worker = [&](int id) {
        // The uninstall log names the install folder, so each worker has its
        // own patched state.
        std::string mine = install + std::to_string(id);
        CloneInstall(pristine, mine);
        std::string ignored;
        RunHelper({Helper(), mine, patch}, ignored);
        const Tree patched = Digests(mine);
        for (int stop; (stop = next++) <= checkpoints;) {
            CloneInstall(pristine, mine);
            int code = RunHelper({Helper(), mine, patch, std::to_string(stop)}, ignored);
            Recovery recovery = Recover(mine);
            Tree now = Digests(mine);
            bool good = code == 1000 + SIGKILL &&
                        (recovery == Recovery::kRolledForward ? now == patched
                         : recovery == Recovery::kRolledBack  ? now == start
                                                              : now == start || now == patched);
            if (recovery == Recovery::kRolledForward)
                ++rolledForward;
            if (recovery == Recovery::kRolledBack)
                ++rolledBack;
            if (!good) {
                std::lock_guard<std::mutex> lock(failuresLock);
                failures.push_back("stop " + std::to_string(stop) + " exit " + std::to_string(code));
            }
        }
    };
    std::vector<std::thread> workers;
    for (int id = 0; id < 3; ++id)
        workers.emplace_back(worker, id);
    for (std::thread& t : workers)
        t.join();
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_GE(checkpoints, 50);
    EXPECT_GT(rolledBack, 0);
    EXPECT_GT(rolledForward, 0);
    EXPECT_EQ(Digests(pristine), start);
}
