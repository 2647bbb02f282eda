// `validate` over 1,000 generated assets through the daemon test peer, beside
// `status` on the same assets (the daemon round trips alone, without the
// checker): as batch files run by the tool, as the same calls in this
// process, and the checker's own steps without the daemon's open, path and
// record requests.
//
// Each asset is one of four kinds with about 50 tags (a nested container
// among them), one to three meshes and two to five texture descriptions with
// their images. The checker's definitions are generated to match.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "assetdb/asset_info.h"
#include "assetdb/asset_requests.h"
#include "assetdb/author_cache.h"
#include "assetdb/daemon_link.h"
#include "assetdb/install_paths.h"
#include "foundation/data/results_log.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "specs/asset_validation.h"
#include "tests/mesh/im_writer.h"
#include "tests/validation/checker_engine.h"
#include "util/status_commands.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/error_handler.h"

namespace {

// Asset i gets content number kFirstContent + i, giving KUID <kuid:500:10000+i> and folder
// editing/500-10000+i.
constexpr int kAssets = 1000;
constexpr int kFirstContent = 10000;
// Asset i has kind kKinds[i % 4]. Definitions gives every kind the same tag list.
const char* const kKinds[] = {"scenery", "traincar", "track", "mojo"};

// Creates or truncates the file. It succeeds only when a single write stores all n bytes and the
// close succeeds, and it closes even after a short write.
bool WriteFile(const std::string& path, const void* bytes, size_t n) {
    const int fd = platform::fs::open(
        path, platform::fs::kWrite | platform::fs::kCreate | platform::fs::kTruncate);
    if (fd < 0)
        return false;
    const bool written = platform::fs::write(fd, bytes, n) == int64_t(n);
    return platform::fs::close(fd) == 0 && written;
}

bool WriteText(const std::string& path, const std::string& text) {
    return WriteFile(path, text.data(), text.size());
}

// Returns an empty string when the file cannot be opened, so a missing file and an empty one look
// alike to callers. Reading stops at the first read that returns 0 or less.
std::string ReadAll(const std::string& path) {
    std::string out;
    const int fd = platform::fs::open(path, platform::fs::kRead);
    if (fd < 0)
        return out;
    char buffer[4096];
    for (int64_t n; (n = platform::fs::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, size_t(n));
    (void)platform::fs::close(fd);  // read only
    return out;
}

// Builds one indented value definition, with extra lines placed before the closing brace. For
// example, Value("kuid", "kuid") yields a kuid block with kind "value" and type "kuid".
std::string Value(const char* name, const char* type, const char* extra = "") {
    return std::string("    ") + name + "\n    {\n      kind \"value\"\n      type \"" + type +
           "\"\n" + extra + "    }\n";
}

// One top-level definition per kind, all with the same tags, and the
// definition of the nested container.
std::string Definitions() {
    // Four named tags plus 14 text, 10 size, 10 count, 4 flag, 3 offset, 2 needs, 3 mesh, the
    // thumbnail and extras: 48 definitions shared by all four kinds.
    std::string tags = Value("kind", "string") + Value("velmar-build", "float") +
                       Value("kuid", "kuid") +
                       Value("username", "string", "      compulsory 2.9\n");
    for (int i = 0; i < 14; ++i)
        tags += Value(("text-" + std::to_string(i)).c_str(), "string");
    for (int i = 0; i < 10; ++i)
        tags += Value(("size-" + std::to_string(i)).c_str(), "float");
    for (int i = 0; i < 10; ++i)
        tags += Value(("count-" + std::to_string(i)).c_str(), "int");
    for (int i = 0; i < 4; ++i)
        tags += Value(("flag-" + std::to_string(i)).c_str(), "bool");
    for (int i = 0; i < 3; ++i)
        tags += Value(("offset-" + std::to_string(i)).c_str(), "vector3");
    for (int i = 0; i < 2; ++i)
        tags += Value(("needs-" + std::to_string(i)).c_str(), "kuid");
    // Three mesh definitions are always present. Config uses only as many of them as the asset has
    // meshes.
    for (int i = 0; i < 3; ++i)
        tags +=
            Value(("mesh-" + std::to_string(i)).c_str(), "filepath", "      datatype \"meshes\"\n");
    tags += Value("thumbnail", "filepath", "      datatype \"image\"\n");
    // The nested container is declared as an element whose type is the extras definition appended
    // after the kinds.
    tags += "    extras\n    {\n      kind \"element\"\n      element-type \"extras\"\n    }\n";
    std::string out;
    // Each kind becomes a top-level definition with the same subpossibilities.
    for (const char* kind : kKinds)
        out +=
            std::string(kind) + "\n{\n  top-level 1\n  subpossibilities\n  {\n" + tags + "  }\n}\n";
    out += "extras\n{\n  subpossibilities\n  {\n" + Value("name", "string") +
           Value("weight", "float") + Value("slots", "int") + "  }\n}\n";
    return out;
}

// The config of asset i: about 50 tags, meshes and textures by i.
std::string Config(int i, int meshes) {
    // Config must agree with Definitions tag for tag. A tag missing from the definitions would
    // turn into a finding for every asset.
    const int content = kFirstContent + i;
    std::string c = "kuid <kuid:500:" + std::to_string(content) + ">\n";
    // Kind cycles with i: asset 5 gets kKinds[1], "traincar".
    c += std::string("kind \"") + kKinds[i % 4] + "\"\nvelmar-build 3.5\n";
    c += "username \"asset " + std::to_string(content) + "\"\n";
    for (int k = 0; k < 14; ++k)
        c += "text-" + std::to_string(k) + " \"some text " + std::to_string(k) + "\"\n";
    // Values by k: size-3 is 3.5, count-3 is 9, and flags alternate 0 and 1.
    for (int k = 0; k < 10; ++k)
        c += "size-" + std::to_string(k) + " " + std::to_string(k) + ".5\n";
    for (int k = 0; k < 10; ++k)
        c += "count-" + std::to_string(k) + " " + std::to_string(k * 3) + "\n";
    for (int k = 0; k < 4; ++k)
        c += "flag-" + std::to_string(k) + " " + std::to_string(k % 2) + "\n";
    for (int k = 0; k < 3; ++k)
        c += "offset-" + std::to_string(k) + " 1,2,3\n";
    for (int k = 0; k < 2; ++k)
        c += "needs-" + std::to_string(k) + " <kuid:500:" + std::to_string(k + 1) + ">\n";
    // Names bodyk.im for k below meshes. Batch writes exactly these files.
    for (int k = 0; k < meshes; ++k)
        c += "mesh-" + std::to_string(k) + " \"body" + std::to_string(k) + ".im\"\n";
    // Every asset has at least two textures, so t0.texture always exists.
    c += "thumbnail \"t0.texture\"\n";
    // Fills the nested extras container with the three values its definition declares.
    c += "extras\n{\n  name \"box\"\n  weight 2.5\n  slots 4\n}\n";
    return c;
}

// Builds the scratch install once, starts the daemon peer, opens the link and creates the checker
// singletons. ready turns true only when every step succeeded.
struct Batch {
    Batch() {
        // Every failed step returns early with ready still false, and each benchmark then skips
        // with "no batch".
        if (platform::fs::make_temp_directory("velmar-bench-validate", folder) != 0)
            return;
        editing = folder + "/install/UserData/editing";
        // The definitions lie where the tool looks for them, beside its program.
        const std::string bin = folder + "/install/bin";
        const std::string data = bin + "/VETData";
        if (platform::fs::make_directory(editing, true) != 0 ||
            platform::fs::make_directory(data, true) != 0 ||
            !WriteText(data + "/kind.txt", Definitions()))
            return;
        const std::string image =
            ReadAll(std::string(VELMAR_TEST_DATA) + "/validation/textures/good/wall.png");
        // A single-chunk mesh is written once and copied into every mesh file of every asset.
        meshtest::ImSpec spec;
        spec.chunks.resize(1);
        spec.chunks[0].matl.name = "body.m.onetex";
        const std::vector<uint8_t> mesh = meshtest::WriteIm(spec);
        for (int i = 0; i < kAssets; ++i) {
            const int content = kFirstContent + i;
            const std::string asset = editing + "/500-" + std::to_string(content);
            // meshes cycles 1..3 and textures 2..5. For example, asset 7 gets 2 meshes and 5
            // textures.
            const int meshes = 1 + i % 3;
            const int textures = 2 + i % 4;
            if (platform::fs::make_directory(asset, true) != 0 ||
                !WriteText(asset + "/config.txt", Config(i, meshes)))
                return;
            for (int k = 0; k < meshes; ++k)
                if (!WriteFile(asset + "/body" + std::to_string(k) + ".im", mesh.data(),
                               mesh.size()))
                    return;
            for (int k = 0; k < textures; ++k) {
                const std::string name = asset + "/t" + std::to_string(k);
                // Each texture gets a text description naming its png, the png copied from test
                // data, and a short .texture file.
                if (!WriteText(name + ".texture.txt",
                               "Primary=t" + std::to_string(k) + ".png\nTile=st\n") ||
                    !WriteText(name + ".png", image) || !WriteText(name + ".texture", "NIRF"))
                    return;
            }
            // kuids, folders and both line lists grow in the same order, so kuids[i] and
            // folders[i] describe asset i.
            kuids.emplace_back(500, content, 0);
            folders.push_back(asset);
            validateLines += "validate <kuid:500:" + std::to_string(content) + ">\n";
            statusLines += "status <kuid:500:" + std::to_string(content) + ">\n";
        }
        // The tool's install: program, interface texts, batch files.
        program = bin + "/VelmarUtil.exe";
        const std::string texts =
            ReadAll(std::string(VELMAR_BIN_DIR) + "/../Data/InterfaceText.txt");
        const std::string tool = ReadAll(std::string(VELMAR_BIN_DIR) + "/VelmarUtil");
        // An empty read of the tool binary, for example a missing build, stops setup here.
        if (tool.empty() || platform::fs::make_directory(folder + "/install/Data", true) != 0 ||
            !WriteText(folder + "/install/Data/InterfaceText.txt", texts) ||
            !WriteText(program, tool) || platform::fs::set_permissions(program, 0700) != 0 ||
            !WriteText(folder + "/validate.txt", validateLines) ||
            !WriteText(folder + "/status.txt", statusLines))
            return;

        // The peer is given the userdata path in lower case.
        std::string key = folder + "/install/userdata";
        for (char& c : key)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        // The script tells the peer the batch build and the root holding the generated asset
        // folders.
        const std::string script = folder + "/script.json";
        if (!WriteText(script, "{\"batch_build\": 3.5, \"asset_root\": \"" + editing + "\"}"))
            return;
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        options.searchPath = true;
        // The peer runs under python3, found through the search path, with its output captured so
        // its ready line can be read.
        if (!platform::StartProcess(
                {"python3", std::string(VELMAR_TEST_DATA) + "/../peers/vad_peer.py", "--userdata",
                 key, "--record", "/dev/null", "--script", script},
                options, process))
            return;
        // Reads the peer's first output line one byte at a time, so nothing past the newline is
        // consumed.
        std::string line;
        char c;
        while (process.ReadOutput(&c, 1) == 1 && c != '\n')
            line += c;
        // The install path is set before the link opens, so the link looks under the scratch
        // install.
        if (!SetInstallPath(Nimb::File::Path((folder + "/install").c_str())))
            return;
        VADOpenOptions open;
        open.flags[2] = open.flags[3] = 0;
        // rfind with position 0 is a prefix test. The link is opened only once the peer has
        // reported "READY ".
        if (line.rfind("READY ", 0) != 0 || !VADOpenDatabase(open))
            return;
        // The error handler is created before the data manager, and the destructor destroys them
        // in the reverse order.
        VETLib::ErrorHandler::CreateInstance();
        ready = VETLib::DataManager::CreateInstance(data + "/");
        if (ready)
            engine.Attach(VETLib::DataManager::Instance());
    }
    // Singletons and link go first, then the peer is killed and waited for, and the folder is
    // removed last.
    ~Batch() {
        VETLib::DataManager::DestroyInstance();
        VETLib::ErrorHandler::DestroyInstance();
        VADCloseDatabase();
        process.Kill();
        process.Wait(5000);
        (void)platform::fs::remove_tree(folder);  // scratch clean-up
    }
    // The engine the checker loads meshes with, as the tool attaches it.
    checker_test::CheckerEngine engine;
    std::string folder;
    std::string editing;
    // The daemon peer, kept alive until destruction.
    platform::Process process;
    std::vector<KUID> kuids;
    std::vector<std::string> folders;
    std::string program;
    // One `validate` line per asset, written to validate.txt for the tool's batch run. statusLines
    // does the same for status.txt.
    std::string validateLines;
    std::string statusLines;
    bool ready = false;
};

// Built on first use, before the first benchmark's timed loop, so the long setup is never timed
// and is shared by all five benchmarks.
Batch& TheBatch() {
    static Batch batch;
    return batch;
}

// Per-asset figures; the label shows the first asset's findings, which the
// generated assets share.
void Report(benchmark::State& state, int64_t findings, const std::string& first = "",
            const char* what = "findings") {
    // The invariant rate multiplies 1000 by the iterations and divides by the elapsed time. For
    // example, 2 iterations in 4 s give 500 assets/s, and kInvert turns that into 0.002 s per
    // asset.
    state.counters["assets_per_s"] =
        benchmark::Counter(kAssets, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["s_per_asset"] = benchmark::Counter(
        kAssets, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters[what] = double(findings);
    state.SetLabel(first);
}

// Joins every message text of the log with " | ", for use as a one-line label.
std::string Texts(ResultsLog& log) {
    std::string all;
    for (uint32_t i = 0; i < log.GetMessageCount(); ++i)
        all += std::string(i ? " | " : "") + log.GetMessage(i).text.Text();
    return all;
}

// The daemon round trips of `status` for each asset (record, missing
// dependencies, faulty), without its line on standard output.
void BM_StatusBatch(benchmark::State& state) {
    Batch& batch = TheBatch();
    if (!batch.ready) {
        state.SkipWithError("no batch");
        return;
    }
    for (auto _ : state)
        for (const KUID& kuid : batch.kuids) {
            VADAssetInfo info;
            // Full info for each asset. An unknown KUID stops the benchmark at once.
            if (!VADGetAssetInfo(kuid, info, kVADInfoAll)) {
                state.SkipWithError("unknown asset");
                return;
            }
            benchmark::DoNotOptimize(VADHasMissingDependencies(kuid, false));
            benchmark::DoNotOptimize(VADIsAssetFaulty(kuid));
        }
    // `status` produces no findings, so only the rates count here.
    Report(state, 0);
}

// `validate` for each asset: open, path and record through the daemon, the
// whole checker, the report of a clean folder.
void BM_ValidateBatch(benchmark::State& state) {
    Batch& batch = TheBatch();
    if (!batch.ready) {
        state.SkipWithError("no batch");
        return;
    }
    int64_t findings = 0;
    std::string first;
    for (auto _ : state)
        for (const KUID& kuid : batch.kuids) {
            // A fresh log per asset keeps each asset's messages separate.
            ResultsLog log;
            if (!CommandValidate(kuid, false, log)) {
                state.SkipWithError("validate failed");
                return;
            }
            // Summed over all assets and iterations, then divided by the iteration count in
            // Report's call. For example, 2 passes with 3000 messages in total report 1500 per
            // pass of 1000 assets.
            findings += log.GetMessageCount();
            // Only the first asset's messages become the label, taken again on each iteration.
            if (kuid == batch.kuids.front())
                first = Texts(log);
        }
    Report(state, findings / int64_t(state.iterations()), first);
}

// The checker's own steps for each asset, as the validation entry runs them
// once it found the config (the KUID's user id is answered from the cache).
void BM_CheckerOnly(benchmark::State& state) {
    Batch& batch = TheBatch();
    if (!batch.ready) {
        state.SkipWithError("no batch");
        return;
    }
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    (void)VADIsUserIdValid(500);
    int64_t findings = 0;
    std::string first;
    for (auto _ : state)
        for (const std::string& folder : batch.folders) {
            ResultsLog log;
            VETLib::Container container;
            // The folder is opened and the config path set before the checks run, as they read the
            // asset through the manager.
            manager.OpenAssetFolder(Nimb::PString("editing"), folder);
            manager.SetAssetPath("config.txt");
            RunAssetChecks(log, container, folder + "/config.txt");
            findings += log.GetMessageCount();
            if (folder == batch.folders.front())
                first = Texts(log);
        }
    Report(state, findings / int64_t(state.iterations()), first);
}

// The tool itself on a batch file of 1,000 lines: start-up, the lines with
// their summaries, shut-down. The counters give the output's line count.
void RunBatchFile(benchmark::State& state, const char* file) {
    Batch& batch = TheBatch();
    if (!batch.ready) {
        state.SkipWithError("no batch");
        return;
    }
    size_t lines = 0;
    std::string output;
    for (auto _ : state) {
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        // The batch file is named relative to the working directory, which is the folder holding
        // validate.txt and status.txt.
        options.workingDirectory = batch.folder;
        platform::Process tool;
        if (!platform::StartProcess({batch.program, std::string("@") + file, "norender"}, options,
                                    tool)) {
            state.SkipWithError("tool did not start");
            return;
        }
        // Output is read until ReadOutput returns 0 or less. Every newline is counted, but only
        // the first chunks, up to at least 512 characters, are kept for the label.
        char buffer[65536];
        // Reset on each iteration, so the label and counter come from the last run.
        lines = 0;
        output.clear();
        for (long n; (n = tool.ReadOutput(buffer, sizeof buffer)) > 0;) {
            for (long i = 0; i < n; ++i)
                lines += buffer[i] == '\n';
            if (output.size() < 512)
                output.append(buffer, size_t(n));
        }
        platform::ProcessStatus status;
        // A tool that ended without a normal exit counts as a failure, as does a failed wait.
        if (!tool.Wait(-1, &status) || !status.exited) {
            state.SkipWithError("tool did not end");
            return;
        }
    }
    // The first asset's lines, as the label.
    std::string first = output.substr(0, output.find("\n\n"));
    std::replace(first.begin(), first.end(), '\n', '/');
    Report(state, int64_t(lines), first, "output_lines");
}

void BM_StatusBatchFile(benchmark::State& state) { RunBatchFile(state, "status.txt"); }
void BM_ValidateBatchFile(benchmark::State& state) { RunBatchFile(state, "validate.txt"); }

// Wall time is measured because the work runs in other processes (the tool, the peer), which CPU
// time of this process would miss.
BENCHMARK(BM_StatusBatchFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateBatchFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatusBatch)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateBatch)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckerOnly)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
