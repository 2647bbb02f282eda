// Benchmarks of the tag formats on a synthetic config of about 1 M tags
// (depth 6, mixed values, ~50 MB as text; every one also at 10 k and 100 k
// tags): text parse and write, binary load, walk and write, lookups in 10,000-child containers;
// reference: RapidJSON parsing the same tree as JSON.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include <rapidjson/document.h>

#include "tags/binary_format.h"
#include "tags/tag_convert.h"
#include "tags/text_format.h"

namespace {

// One generated tree kept in memory together with its text form, its binary form in chump and a
// JSON copy, all three written from that same tree so that every format is measured on the same
// content; tags is the count that Data and Maker add up while building.
struct Corpus {
    Soup tree;
    std::string text;
    std::string chump;
    std::string json;
    size_t tags = 0;
};

// Fills containers with random tags from a generator seeded with 42, so a corpus of a given size
// comes out the same on every run; each tag it adds is counted in the counter the caller owns.
class Maker {
public:
    explicit Maker(size_t& tags) : tags_(tags) {}

    // Adds eight value tags to s and then, below depth 6, two child containers one level deeper.
    // Started at depth 1 by Data, that gives 63 containers (1 + 2 + ... + 32), 504 value tags and
    // 62 child tags, 566 in all.
    void Fill(Soup& s, int depth) {
        static const char* kNames[] = {"kind",         "mesh",   "auto-create",     "light",
                                       "texture",      "offset", "category-region", "username",
                                       "velmar-build", "mass",   "description",     "kuid"};
        for (int i = 0; i < 8; ++i) {
            // The suffix is the loop index, so the eight names in one container stay distinct even
            // when the same base name is picked twice.
            TagName name =
                TagName::Intern(std::string(kNames[Pick(0, 11)]) + "-" + std::to_string(i));
            ++tags_;
            // Ten equal outcomes weight the types: int, float, text and KUID two tenths each, the
            // float list and null one tenth each.
            switch (Pick(0, 9)) {
            case 0:
            case 1:
                s.SetNamedInt(name, Pick(-100000, 1000000));
                break;
            case 2:
            case 3:
                // An integer of at most 100,000 divided by 128 is exact in a float, so the values
                // lie in -781.25 to 781.25 without rounding.
                s.SetNamedFloat(name, static_cast<float>(Pick(-100000, 100000)) / 128.0f);
                break;
            case 4:
                s.SetNamedFloatArray(name, {0.25f, static_cast<float>(Pick(-50, 50)), 12.5f});
                break;
            case 5:
            case 6:
                s.SetNamedText(name, "some text value " + std::to_string(Pick(0, 1 << 20)));
                break;
            case 7:
            case 8:
                s.SetNamedKUID(name,
                               KUID(Pick(0, 500000), Pick(0, 1 << 20), Pick(0, 3) == 0 ? 2 : 0));
                break;
            default:
                s.SetNamedNull(name);
            }
        }
        if (depth >= 6)
            return;
        for (int i = 0; i < 2; ++i) {
            Soup child;
            child.EnsureContainer();
            Fill(child, depth + 1);
            s.SetNamedSoup(TagName::Intern("block-" + std::to_string(i)), child);
            ++tags_;
        }
    }

private:
    // Both bounds are included; a new distribution is made per call, drawing from the one shared
    // generator.
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    std::mt19937 rng_{42};
    // A reference to the caller's counter, so the Maker must not outlive it.
    size_t& tags_;
};

// Only '"' and '\\' get a backslash; every other byte is copied unchanged.
void JsonString(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    out += '"';
}

// The same tree as JSON: containers as objects, lists as arrays, KUIDs as strings.
void Json(std::string& out, const OCSChunk& c) {
    out += '{';
    TagEntryList all;
    c.GetAllTags(all);
    bool first = true;
    for (auto& [name, tag] : all) {
        if (!first)
            out += ',';
        first = false;
        JsonString(out, name.View());
        out += ':';
        // The raw bytes and their size are read according to the tag's type in the switch below.
        const uint8_t* d = tag->GetData();
        uint32_t n = tag->GetDataSize();
        switch (tag->GetType()) {
        case TagContainer:
            Json(out, *tag);
            break;
        case TagInt: {
            int32_t v;
            // memcpy reads the value without assuming the data is aligned for an int32_t.
            std::memcpy(&v, d, 4);
            out += std::to_string(v);
            break;
        }
        case TagFloat: {
            // Data longer than one float (4 bytes) is written as an array: the three-float list
            // from Fill has n = 12 and becomes "[0.25,x,12.5]", while a single float stays a bare
            // number.
            if (n > 4)
                out += '[';
            for (uint32_t i = 0; i < n; i += 4) {
                float v;
                std::memcpy(&v, d + i, 4);
                if (i)
                    out += ',';
                std::string t;
                AppendFloatText(t, v);
                out += t;
            }
            if (n > 4)
                out += ']';
            break;
        }
        case TagText:
            // The text is read up to its first zero byte.
            JsonString(out, reinterpret_cast<const char*>(d));
            break;
        case TagKUID: {
            uint32_t w[2];
            // The KUID is stored as two 32-bit words; it is unpacked and written in its tag text
            // form as a JSON string.
            std::memcpy(w, d, 8);
            JsonString(out, KUIDTagString(UnpackKUID(w)));
            break;
        }
        // Null tags and any other type are written as null.
        default:
            out += "null";
        }
    }
    out += '}';
}

// One corpus per size (tags), built on first use.
Corpus& Data(size_t size = 1000000) {
    // Each size gets its own corpus, built once and kept for the rest of the process.
    static std::map<size_t, Corpus*> corpora;
    Corpus*& c = corpora[size];
    if (c)
        return *c;
    c = new Corpus;
    c->tree.EnsureContainer();
    Maker maker(c->tags);
    // Each asset adds 567 tags (566 from Fill plus its own entry), so a size of 10,000 stops after
    // 18 assets at 10,206 tags.
    while (c->tags < size) {
        Soup asset;
        asset.EnsureContainer();
        maker.Fill(asset, 1);
        // The root holds only assets, so its count names them asset-0, asset-1, ... in order.
        c->tree.SetNamedSoup(TagName::Intern("asset-" + std::to_string(c->tree.CountTags())),
                             asset);
        ++c->tags;
    }
    WriteTextSoup(c->tree, c->text);
    WriteBinarySoup(c->tree, c->chump);
    Json(c->json, *c->tree.Chunk());
    return *c;
}

// Counts every tag, descending into containers, so that each entry of a loaded file is visited.
void Walk(const OCSChunk& c, size_t& n) {
    TagEntryList all;
    c.GetAllTags(all);
    for (auto& [name, tag] : all) {
        ++n;
        if (tag->GetType() == TagContainer)
            Walk(*tag, n);
    }
}

// Sets throughput from the input size per round. The default Data() would build the million-tag
// corpus, but every call here passes its own.
void Counters(benchmark::State& state, size_t bytes, const Corpus& c = Data()) {
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["tags"] = static_cast<double>(c.tags);
}

void BM_TextParse(benchmark::State& state) {
    Corpus& c = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Soup s;
        ReadTextSoup(s, c.text.data(), c.text.size(), false);
        // Using the tag count keeps the parse from being optimised away.
        benchmark::DoNotOptimize(s.CountTags());
    }
    Counters(state, c.text.size(), c);
}

void BM_TextWrite(benchmark::State& state) {
    Corpus& c = Data(static_cast<size_t>(state.range(0)));
    std::string
        out;  // kept between rounds: the writer is measured, not the first touch of fresh pages
    for (auto _ : state) {
        // clear() keeps the capacity, so later rounds write into memory already touched.
        out.clear();
        WriteTextSoup(c.tree, out);
        benchmark::DoNotOptimize(out.data());
    }
    Counters(state, c.text.size(), c);
}

void BM_RapidJsonParse(benchmark::State& state) {
    Corpus& c = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        rapidjson::Document d;
        d.Parse(c.json.data(), c.json.size());
        benchmark::DoNotOptimize(d.MemberCount());
    }
    Counters(state, c.json.size(), c);
}

void BM_BinaryLoad(benchmark::State& state) {
    Corpus& c = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Soup s;
        ReadBinarySoup(s, reinterpret_cast<const uint8_t*>(c.chump.data()), c.chump.size());
        // Loading alone; taking the root chunk's pointer keeps the load from being optimised away.
        benchmark::DoNotOptimize(s.Chunk().get());
    }
    Counters(state, c.chump.size(), c);
}

// Load plus Walk; its time minus BM_BinaryLoad's is the cost of visiting every tag.
void BM_BinaryLoadAndWalk(benchmark::State& state) {
    Corpus& c = Data(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        Soup s;
        ReadBinarySoup(s, reinterpret_cast<const uint8_t*>(c.chump.data()), c.chump.size());
        size_t n = 0;
        Walk(*s.Chunk(), n);
        benchmark::DoNotOptimize(n);
    }
    Counters(state, c.chump.size(), c);
}

void BM_BinaryWrite(benchmark::State& state) {
    Corpus& c = Data(static_cast<size_t>(state.range(0)));
    std::string out;
    for (auto _ : state) {
        out.clear();
        WriteBinarySoup(c.tree, out);
        benchmark::DoNotOptimize(out.data());
    }
    Counters(state, c.chump.size(), c);
}

// Every name of a 10,000-child container looked up once, in memory and in a loaded file.
void BM_LookupWideContainer(benchmark::State& state) {
    const int n = 10000;
    Soup wide;
    std::vector<TagName> names;
    for (int i = 0; i < n; ++i) {
        names.push_back(TagName::Intern("child-" + std::to_string(i)));
        wide.SetNamedInt(names.back(), i);
    }
    Soup view = wide;
    // With argument 1, the container is written out and read back, so the lookups run on the
    // loaded form. bytes is static, so its buffer outlives this call.
    if (state.range(0) == 1) {
        static std::string bytes;
        bytes.clear();
        WriteBinarySoup(wide, bytes);
        ReadBinarySoup(view, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    for (auto _ : state) {
        int64_t sum = 0;
        // Every name exists, so the default 0 is never used; the sum only keeps the lookups alive.
        for (auto& name : names)
            sum += view.GetNamedInt(name, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * n);
}

}  // namespace

// Three sizes each, so that a step that does not grow linearly shows.
BENCHMARK(BM_TextParse)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidJsonParse)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextWrite)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryLoad)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryLoadAndWalk)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryWrite)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
// Argument 0 looks names up in the container built in memory, 1 in the loaded one.
BENCHMARK(BM_LookupWideContainer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
