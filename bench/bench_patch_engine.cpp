// The patch engine applying 2,000 added, 500 deleted and 500 patched files,
// against the work done without it: `cp -a` of the added files, the diff
// tool run directly on the patched files and an unlink per deleted file.
// Also at a quarter and at four times that many files, so that a step that
// does not grow linearly shows (the argument is the size in quarters).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "patcher/app/patch_engine.h"
#include "patcher/support/md5.h"
#include "platform/codepage.h"
#include "platform/executable_path.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// At the benchmark's size of 4 quarters.
constexpr int kAdded = 2000, kDeleted = 500, kPatched = 500;

// Creates the file's parent folders first, so callers can write at any depth.
void WriteFile(const std::string& path, const std::string& bytes) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Md5Hex(const std::string& bytes) {
    MD5 md5;
    md5.update(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    md5.finalize();
    return md5.hex_digest().get();
}

// Runs argv, looking it up on the search path, and waits for it to finish. Returns the exit code
// on a normal exit, otherwise -1.
int Run(const std::vector<std::string>& argv) {
    platform::Process process;
    platform::ProcessStartOptions options;
    options.searchPath = true;
    if (!platform::StartProcess(argv, options, process))
        return -1;
    platform::ProcessStatus status;
    process.Wait(-1, &status);
    return status.exited ? status.code : -1;
}

// Pseudo-random text-like content of a given size.
std::string Content(uint32_t seed, size_t size) {
    // Each byte is a lowercase letter chosen by the top 8 bits of a linear congruential step, so
    // equal seeds give equal content.
    std::string s(size, ' ');
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1664525u + 1013904223u;
        s[i] = char('a' + (seed >> 24) % 26);
    }
    return s;
}

struct Fixture {
    std::string root, pristine, patch, tool;
    int added, deleted, patched;

    // Counts scale by quarters / 4. An argument of 1 gives 500, 125 and 125; 4 gives 2,000, 500
    // and 500; 16 gives 8,000, 2,000 and 2,000.
    explicit Fixture(int quarters)
        : added(kAdded * quarters / 4),
          deleted(kDeleted * quarters / 4),
          patched(kPatched * quarters / 4) {
        if (platform::fs::make_temp_directory("velmar-bench-patch-", root) != 0)
            std::abort();
        pristine = root + "/pristine";
        patch = root + "/patch";
        // The diff tool is taken from the bin folder inside the parent of the executable's folder,
        // and a copy is placed in the pristine tree's bin folder.
        tool = stdfs::path(platform::ExecutablePath()).parent_path().parent_path().string() +
               "/bin/jpatchl-w32.exe";
        stdfs::create_directories(pristine + "/bin");
        stdfs::copy_file(tool, pristine + "/bin/jpatchl-w32.exe");
        std::string addedList, deletedList, patchedList;
        for (int i = 0; i < added; ++i) {
            std::string name =
                "added/d" + std::to_string(i % 20) + "/a" + std::to_string(i) + ".txt";
            std::string bytes = Content(i, 4096);
            WriteFile(patch + "/data/" + name, bytes);
            // Each added entry is three lines: the name, the MD5 of its content, and an empty
            // line.
            addedList += name + "\n" + Md5Hex(bytes) + "\n\n";
        }
        for (int i = 0; i < deleted; ++i) {
            std::string name = "deleted/x" + std::to_string(i) + ".txt";
            WriteFile(pristine + "/" + name, Content(10000 + i, 2048));
            // Deleted entries are the name followed by two empty lines, keeping three lines per
            // entry.
            deletedList += name + "\n\n\n";
        }
        stdfs::create_directories(patch + "/data/patched");
        for (int i = 0; i < patched; ++i) {
            std::string name = "patched/p" + std::to_string(i) + ".bin";
            std::string old = Content(20000 + i, 32768), now = old;
            // The new version differs from the old only in the 64 bytes at offset 1000.
            now.replace(1000, 64, Content(i, 64));
            WriteFile(pristine + "/" + name, old);
            WriteFile(root + "/new.tmp", now);
            // The tool's create command writes the diff from the pristine file to new.tmp into the
            // patch's data folder, named after the file with ".diff" added.
            Run({tool, "create", pristine + "/" + name, root + "/new.tmp",
                 patch + "/data/" + name + ".diff"});
            // Patched entries list the name, the MD5 of the new content, then the MD5 of the old.
            patchedList += name + "\n" + Md5Hex(now) + "\n" + Md5Hex(old) + "\n";
        }
        WriteFile(patch + "/addedFiles.txt", addedList);
        WriteFile(patch + "/deletedFiles.txt", deletedList);
        WriteFile(patch + "/patchedFiles.txt", patchedList);
    }
    ~Fixture() { (void)platform::fs::remove_tree(root); }  // scratch clean-up

    // A fresh install sharing the pristine files through hard links.
    std::string Clone() const {
        // The previous install is removed first, so every clone starts from the pristine tree.
        std::string install = root + "/install";
        stdfs::remove_all(install);
        stdfs::copy(pristine, install,
                    stdfs::copy_options::recursive | stdfs::copy_options::create_hard_links);
        return install;
    }
};

// One at a time: a size's files are removed before the next is made.
const Fixture& GetFixture(int quarters) {
    static std::unique_ptr<Fixture> fixture;
    // The added count tells the sizes apart: 500, 2,000 and 8,000 for arguments 1, 4 and 16.
    if (!fixture || fixture->added != kAdded * quarters / 4) {
        fixture.reset();
        fixture = std::make_unique<Fixture>(quarters);
    }
    return *fixture;
}

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

void BM_PatchEngineAgainstCopyAndTool(benchmark::State& state) {
    const Fixture& f = GetFixture(int(state.range(0)));
    // Messages at level 2 and above go to stderr; lower levels are dropped.
    SetPatcherCallbacks(nullptr, nullptr, [](int32_t level, const std::u16string& text) {
        if (level >= 2)
            std::fprintf(stderr, "%s\n", platform::Utf16ToUtf8(text).c_str());
    });
    double engine = 0, reference = 0;
    for (auto _ : state) {
        std::string install = f.Clone();
        // The engine time covers only ApplyPatchFromFolder.
        auto t0 = Clock::now();
        bool extended = false;
        if (!ApplyPatchFromFolder(platform::Utf8ToUtf16(install), platform::Utf8ToUtf16(f.patch),
                                  extended, u""))
            state.SkipWithError("patch failed");
        double e = Seconds(t0);

        // The second clone is made before t0, so the reference time covers only the copy, the
        // unlinks and the tool runs.
        install = f.Clone();
        t0 = Clock::now();
        // Copies the whole added tree into the install with cp's archive mode.
        Run({"cp", "-a", f.patch + "/data/added", install + "/"});
        for (int i = 0; i < f.deleted; ++i)
            if (platform::fs::unlink(install + "/deleted/x" + std::to_string(i) + ".txt") != 0)
                std::abort();
        for (int i = 0; i < f.patched; ++i) {
            std::string name = "/patched/p" + std::to_string(i) + ".bin";
            // The tool applies each diff to the install's file and writes the result beside it
            // with ".new" appended.
            Run({f.tool, install + name, f.patch + "/data" + name + ".diff",
                 install + name + ".new"});
        }
        double r = Seconds(t0);
        // Manual time reports the engine alone; the reference time feeds only the counters.
        state.SetIterationTime(e);
        engine += e;
        reference += r;
    }
    state.counters["engine_s"] = engine / double(state.iterations());
    state.counters["reference_s"] = reference / double(state.iterations());
    // overhead_ratio is the engine total over the reference total; a value above 1 means the
    // engine took longer.
    state.counters["overhead_ratio"] = engine / reference;
}

}  // namespace

// The arguments are quarters: 1, 4 and 16 give a quarter of the base size, the full size and four
// times it, with three iterations each.
BENCHMARK(BM_PatchEngineAgainstCopyAndTool)
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
