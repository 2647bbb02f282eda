// Benchmark: WriteSQLBatch of 100,000 asset records into the six batch files,
// beside writing the same bytes with plain buffered stdio writes, one write
// per line, into the same folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "assetdb/asset_info.h"
#include "foundation/data/kuid.h"
#include "platform/file_system.h"
#include "util/sql_export.h"

namespace {

constexpr uint32_t kRecords = 100000;

const char* const kFiles[] = {
    "kuids.txt",
    "SQL_Asset_0.txt",
    "SQL_AssetChild_0.txt",
    "SQL_AssetDependencies_0.txt",
    "SQL_AssetCategories_0.txt",
    "SQL_AssetCategoryElements_0.txt",
};

// A batch as the ingestion builds it: records "0", "1", ... in order, each
// with a quoted title, a description of a line or two, two dependencies,
// three categories and two class codes.
struct Fixture {
    Fixture() {
        if (platform::fs::make_temp_directory("velmar-bench-sql", dir) != 0)
            std::abort();
        root = dir + "/";
        for (uint32_t i = 0; i < kRecords; ++i) {
            VADAssetInfo info;
            info.name = Nimb::String(("Loco \"" + std::to_string(i) + "\" O'Brien").c_str());
            info.textC = Nimb::PString("TR;TV;LOC;DIES");
            info.era = Nimb::String("1950;1960");
            info.region = Nimb::String("DE");
            info.integerB = static_cast<int32_t>(i * 37);
            info.floatValue = 3.5f;
            const KUID kuid(1000 + static_cast<int32_t>(i % 5000), static_cast<int32_t>(i),
                            static_cast<int32_t>(i % 4));
            Soup config;
            config.SetNamedText("category-class", "BS;XYZ");
            const Soup record = AssetRecordFrom(
                kuid, info, AssetTypeIdOf(info), config,
                Nimb::String("A diesel locomotive.\r\nWith a \\ backslash and \xe9."),
                {KUID(1000, static_cast<int32_t>(i + 1), 0), KUID(-3, 100, 127)});
            Soup copy = record;
            batch.SetNamedSoup(TagName::Intern(std::to_string(i)), copy);
        }
        // The bytes of one batch, split into lines for the baseline.
        WriteSQLBatch(batch, 0, root);
        for (const char* name : kFiles) {
            std::vector<std::string> lines;
            std::FILE* f = std::fopen((root + name).c_str(), "rb");
            std::string text;
            char buffer[65536];
            for (size_t n; f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                text.append(buffer, n);
            if (f)
                std::fclose(f);
            for (size_t at = 0; at < text.size();) {
                size_t end = text.find("\r\n", at);
                end = end == std::string::npos ? text.size() : end + 2;
                lines.push_back(text.substr(at, end - at));
                bytes += static_cast<int64_t>(end - at);
                at = end;
            }
            files.push_back(std::move(lines));
        }
    }
    ~Fixture() { (void)platform::fs::remove_tree(dir); }

    std::string dir, root;
    Soup batch;
    std::vector<std::vector<std::string>> files;  // lines per file of kFiles
    int64_t bytes = 0;                            // of one batch, all files
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// The KUID list is appended to; each run starts it empty.
void ResetKUIDList(const Fixture& f) { (void)platform::fs::unlink(f.root + kFiles[0]); }

void BM_WriteSQLBatch(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        ResetKUIDList(f);
        state.ResumeTiming();
        WriteSQLBatch(f.batch, 0, f.root);
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_WriteSQLBatch)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: the same bytes, already built, written line by line through stdio.
void BM_PlainBufferedWrites(benchmark::State& state) {
    Fixture& f = Shared();
    for (auto _ : state) {
        state.PauseTiming();
        ResetKUIDList(f);
        state.ResumeTiming();
        for (size_t i = 0; i < f.files.size(); ++i) {
            std::FILE* out = std::fopen((f.root + kFiles[i]).c_str(), i == 0 ? "ab" : "wb");
            if (!out) {
                state.SkipWithError("open failed");
                return;
            }
            for (const std::string& line : f.files[i])
                std::fwrite(line.data(), 1, line.size(), out);
            std::fclose(out);
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
    state.SetBytesProcessed(state.iterations() * f.bytes);
}
BENCHMARK(BM_PlainBufferedWrites)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
