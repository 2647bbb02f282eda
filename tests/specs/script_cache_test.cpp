// Specs without the daemon: build versions, script library names, the
// per-asset script cache check and the registry's leaked-specs report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "assetdb/install_paths.h"
#include "engine/kernel/log.h"
#include "engine/lzss.h"
#include "foundation/checksums/crc32.h"
#include "foundation/data/results_log.h"
#include "foundation/diagnostics/log.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/machine.h"
#include "script/runtime/source_file.h"
#include "specs/velmar_base_spec.h"
#include "tags/text_format.h"
#include "tests/engine/capture_log.h"

namespace fs = std::filesystem;

namespace {

// Builds a tree from text whose length comes from strlen, so each row's config must be
// NUL-terminated.
Soup Parse(const char* text) {
    Soup soup;
    ReadTextSoup(soup, text, std::strlen(text), true);
    return soup;
}

// Appends v low byte first whatever the host's order, so 0x00000102 becomes the bytes 02 01 00 00.
void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(v >> (8 * i));
}

// A library file without classes: its header, its name and the five
// sections, the dependency list holding only the library itself.
void WriteLibrary(const fs::path& path, uint32_t idA, uint32_t idB) {
    std::string name = "a.gs";
    std::string body;
    // The first word is the file's total length; it is written as zero here and overwritten by the
    // memcpy at the end, once the size is known.
    Put32(body, 0);
    Put32(body, GSMachine::kLibraryMagic);
    Put32(body, 0x3F828F5C);
    Put32(body, idA);
    Put32(body, idB);
    // The name length counts the trailing NUL: 5 for "a.gs".
    Put32(body, static_cast<uint32_t>(name.size() + 1));
    body += name;
    body += '\0';
    // Each section's size word counts its own three header words, 12 bytes, plus 8 for the id pair
    // that only kind 2 carries, which gives 20.
    for (uint32_t kind = 2; kind <= 6; ++kind) {
        Put32(body, kind == 2 ? 20 : 12);
        Put32(body, kind);
        Put32(body, kind == 2 ? 1 : 0);
        if (kind == 2) {
            Put32(body, idA);
            Put32(body, idB);
        }
    }
    // Copies the finished length over the zero word at offset 0, so the count includes that word
    // itself.
    uint32_t total = static_cast<uint32_t>(body.size());
    std::memcpy(body.data(), &total, 4);
    std::ofstream(path, std::ios::binary) << body;
}

// Both ids as eight lower-case hex digits each, then ".gsl": 20 characters, so (7, 9) gives
// 0000000700000009.gsl.
std::string CacheName(uint32_t a, uint32_t b) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x%08x.gsl", a, b);
    return name;
}

// Registration reads only the header and refuses files that are no library.
TEST(ScriptMachine, RegistersOnlyWholeLibraries) {
    // The folder name carries the steady clock's tick count, so separate runs don't meet each
    // other's files.
    fs::path dir = fs::temp_directory_path() /
                   ("velmar-gsl-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    WriteLibrary(dir / "Good.gsl", 7, 9);
    std::string good;
    {
        std::ifstream in(dir / "Good.gsl", std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string wrongMagic = good;
    // Put32 wrote the magic at offsets 4 to 7, so flipping the low bit of byte 4 leaves every
    // other header word intact.
    wrongMagic[4] ^= 1;
    const struct {
        const char* name;
        std::string bytes;
    } bad[] = {{"short.gsl", good.substr(0, 19)}, {"magic.gsl", wrongMagic}};
    for (const auto& row : bad) {
        std::ofstream(dir / row.name, std::ios::binary) << row.bytes;
        uint32_t ids[2] = {1, 1};
        EXPECT_FALSE(GSMachine::Get().AddLibrary(nullptr, dir.c_str(), row.name, ids)) << row.name;
    }
    EXPECT_FALSE(GSMachine::Get().AddLibrary(nullptr, dir.c_str(), "absent.gsl", nullptr));
    uint32_t ids[2] = {0, 0};
    // On success the two id words from the header come back through ids: 7 and 9, as written.
    ASSERT_TRUE(GSMachine::Get().AddLibrary(nullptr, dir.c_str(), "Good.gsl", ids));
    EXPECT_EQ(ids[0], 7u);
    EXPECT_EQ(ids[1], 9u);
    // Registered under the lower-cased path.
    EXPECT_EQ(GSMachine::Get().GetLibraryByName("good.gsl"), nullptr);
    // The full path in any letter case finds the library, while a bare file name finds nothing.
    GSRuntime::GSLibrary* byName =
        GSMachine::Get().GetLibraryByName((dir / "GOOD.gsl").string().c_str());
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(GSMachine::Get().GetLibrary(7, 9), byName);
    // Both ids must match: 7 with 8 misses.
    EXPECT_EQ(GSMachine::Get().GetLibrary(7, 8), nullptr);
    byName->AddClass("Loco");
    EXPECT_NE(byName->FindClass("Loco"), nullptr);
    // Class names, unlike library paths, are compared with their case.
    EXPECT_EQ(byName->FindClass("loco"), nullptr);
    // Clear empties the singleton machine, so later tests start without this library.
    GSMachine::Get().Clear();
    fs::remove_all(dir);
}

TEST(BuildVersion, GatesFollowTheConfig) {
    // A written velmar-build reads back 0.005 above itself; without one, a scriptclass or a
    // mesh-table gives 2.0 and any other config 1.3, as do the values 150 and 0.5.
    const struct {
        const char* config;
        float build;
        int gate;
    } rows[] = {
        {"velmar-build 2.9\n", 2.905f, 290}, {"velmar-build 2.49\n", 2.495f, 249},
        {"scriptclass \"X\"\n", 2.0f, 200},  {"mesh-table\n{\n}\n", 2.0f, 200},
        {"kind \"x\"\n", 1.3f, 129},         {"velmar-build 150\n", 1.3f, 129},
        {"velmar-build 0.5\n", 1.3f, 129},
    };
    for (const auto& row : rows) {
        float build = ReadBuildVersion(Parse(row.config));
        // EXPECT_FLOAT_EQ allows only a few units in the last place, so 2.905 must match almost
        // exactly.
        EXPECT_FLOAT_EQ(build, row.build) << row.config;
        EXPECT_EQ(BuildGate(build), row.gate) << row.config;
    }
}

TEST(ScriptLibraryName, LeadingSlashMeansByName) {
    const struct {
        const char* path;
        const char* library;
        bool byName;
    } rows[] = {{"/gs.gsl", "gs.gsl", true},
                {"scripts/loco.gsl", "scripts/loco.gsl", false},
                {"../other/x.gsl", "", false},
                {"/../x.gsl", "", true},
                {"a/../../x.gsl", "", false}};
    for (const auto& row : rows) {
        bool byName = false;
        EXPECT_EQ(ScriptLibraryName(row.path, byName), row.library) << row.path;
        // byName is only checked for rows that got a name back.
        if (*row.library) {
            EXPECT_EQ(byName, row.byName) << row.path;
        }
    }
}

// Each test gets a fresh install folder holding an asset folder with a.gs, plus the asset's
// library cache folder; a cache file must carry the ids computed at the end of SetUp.
class ScriptCache : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "velmar-specs-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the buffer, so pattern becomes the created folder's
        // path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ / "UserData");
        ASSERT_TRUE(SetInstallPath(Nimb::File::Path(dir_.c_str())));
        asset_ = dir_ / "asset";
        fs::create_directories(asset_);
        std::ofstream(asset_ / "a.gs", std::ios::binary) << source_;
        cache_ = GetAssetLibraryCachePath(kuid_).c_str();
        fs::create_directories(cache_);
        // sourceId_ is the CRC-32 of the source bytes and nameId_ the CRC-32 of the lower-cased
        // file name; together they name the cache file and fill its header.
        sourceId_ = Crc32(source_.data(), source_.size());
        nameId_ = Crc32LowerCase("a.gs");
    }
    void TearDown() override {
        // Clear drops libraries registered by the test; the error_code overload of remove_all
        // reports failure there instead of throwing from TearDown.
        GSMachine::Get().Clear();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    VelmarBaseSpec MakeSpec() {
        // Spec for the asset folder under dir_, with an empty config and the fixture's KUID, whose
        // cache folder SetUp created.
        return VelmarBaseSpec(Nimb::PString(), dir_.c_str(), "asset", Soup(), kuid_);
    }

    const KUID kuid_{123, 45, 0};
    const std::string source_ = "class A {};\n";
    fs::path dir_, asset_, cache_;
    uint32_t sourceId_ = 0, nameId_ = 0;
};

TEST_F(ScriptCache, CurrentLibraryIsRegisteredUnderItsIds) {
    EXPECT_EQ(CacheName(sourceId_, nameId_).size(), 20u);
    WriteLibrary(cache_ / CacheName(sourceId_, nameId_), sourceId_, nameId_);
    VelmarBaseSpec spec = MakeSpec();
    // Seeds the global include list with one entry, so any change the check leaves in it would
    // show afterward.
    GSCompiler::GetIncludePaths().PushBack(
        new GSCompiler::IncludePath("kept", Nimb::PString(), Nimb::PString()));
    ResultsLog log;
    EXPECT_TRUE(
        spec.VerifyScriptCache(Nimb::PString(), asset_.string(), (asset_ / "A.gs").string(), log));
    EXPECT_EQ(spec.LibraryIdA(), sourceId_);
    EXPECT_EQ(spec.LibraryIdB(), nameId_);
    EXPECT_EQ(log.GetErrorCount(), 0);
    EXPECT_NE(GSMachine::Get().GetLibrary(sourceId_, nameId_), nullptr);
    // The caller's include paths come back as they were.
    ASSERT_EQ(GSCompiler::GetIncludePaths().Count(), 1u);
    EXPECT_EQ(GSCompiler::GetIncludePaths().Paths().front()->folder, "kept");
    // DeleteAll frees the seeded entry, which was allocated with new.
    GSCompiler::GetIncludePaths().DeleteAll();
    // Checked once per run.
    fs::remove(cache_ / CacheName(sourceId_, nameId_));
    // The second call succeeds although the file is gone, so the first call's result is reused.
    EXPECT_TRUE(
        spec.VerifyScriptCache(Nimb::PString(), asset_.string(), (asset_ / "a.gs").string(), log));
}

TEST_F(ScriptCache, StaleOrMissingLibraryGivesNoLibrary) {
    const struct {
        const char* name;
        bool write;
        uint32_t storedA;
    } rows[] = {{"missing", false, 0}, {"stale ids", true, 0x1234}};
    // Order matters: "missing" must come first, because the second row writes the file and nothing
    // removes it.
    for (const auto& row : rows) {
        if (row.write)
            WriteLibrary(cache_ / CacheName(sourceId_, nameId_), row.storedA, nameId_);
        VelmarBaseSpec spec = MakeSpec();
        ResultsLog log;
        EXPECT_FALSE(spec.VerifyScriptCache(Nimb::PString(), asset_.string(),
                                            (asset_ / "a.gs").string(), log))
            << row.name;
        // A failed check leaves the first id at zero and attaches no library.
        EXPECT_EQ(spec.LibraryIdA(), 0u) << row.name;
        EXPECT_EQ(spec.GetScriptLibrary(), nullptr) << row.name;
    }
}

TEST_F(ScriptCache, PrimaryMustBeAmongTheSources) {
    WriteLibrary(cache_ / CacheName(sourceId_, nameId_), sourceId_, nameId_);
    VelmarBaseSpec spec = MakeSpec();
    ResultsLog log;
    // b.gs names no file in the asset folder, so the check fails with one message naming the full
    // path, even though a valid library for a.gs is cached.
    EXPECT_FALSE(
        spec.VerifyScriptCache(Nimb::PString(), asset_.string(), (asset_ / "b.gs").string(), log));
    ASSERT_EQ(log.GetMessageCount(), 1u);
    EXPECT_EQ(std::string(log.GetMessage(0).text.Text()),
              "Unable to locate primary script source file '" + (asset_ / "b.gs").string() + "'");
}

TEST_F(ScriptCache, NoCacheFolderMeansNotVerified) {
    fs::remove_all(cache_);
    fs::remove_all(cache_.parent_path());
    // A plain file now sits where the cache folder's parent was, so no cache folder can exist
    // beneath it.
    std::ofstream(cache_.parent_path()) << "not a folder";
    VelmarBaseSpec spec = MakeSpec();
    ResultsLog log;
    EXPECT_FALSE(
        spec.VerifyScriptCache(Nimb::PString(), asset_.string(), (asset_ / "a.gs").string(), log));
}

using test_log::CaptureLog;

// An encoded twin of a source: same name id, its own library.
void WriteEncoded(const fs::path& path, const std::string& text) {
    std::vector<uint8_t> block;
    Nimb::LZSSCompress::CompressBlock(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                                      block);
    std::string payload;
    // The payload is the plain text's length as a word followed by the LZSS block, then scrambled
    // in place; the header's third word holds the payload's size.
    Put32(payload, static_cast<uint32_t>(text.size()));
    payload.append(block.begin(), block.end());
    GSSourceFile::Scramble(reinterpret_cast<uint8_t*>(payload.data()), payload.size());
    std::string file;
    Put32(file, 1);
    Put32(file, 0);
    Put32(file, static_cast<uint32_t>(payload.size()));
    Put32(file, 0);
    std::ofstream(path, std::ios::binary) << file << payload;
}

TEST_F(ScriptCache, EncodedTwinNeedsItsOwnLibrary) {
    const std::string twin = "class A { int x; };\r\n";
    // The twin's text ends in CRLF, and decoding yields this LF form; its library id comes from
    // this decoded text, not from the raw file.
    const std::string plain = "class A { int x; };\n";
    WriteEncoded(asset_ / "a.gse", twin);
    GSSourceFile source;
    ASSERT_TRUE(source.Load(nullptr, (asset_ / "a.gse").string(), Nimb::PString()));
    EXPECT_TRUE(source.IsEncoded());
    ASSERT_TRUE(source.Decode());
    EXPECT_EQ(std::string(source.Data(), source.Length()), plain);

    WriteLibrary(cache_ / CacheName(sourceId_, nameId_), sourceId_, nameId_);
    {
        VelmarBaseSpec spec = MakeSpec();
        ResultsLog log;
        // With a.gse beside a.gs, a library for a.gs alone no longer passes the check.
        EXPECT_FALSE(spec.VerifyScriptCache(Nimb::PString(), asset_.string(),
                                            (asset_ / "a.gs").string(), log));
    }
    uint32_t twinId = Crc32(plain.data(), plain.size());
    WriteLibrary(cache_ / CacheName(twinId, nameId_), twinId, nameId_);
    VelmarBaseSpec spec = MakeSpec();
    ResultsLog log;
    // With libraries cached for both sources, the check passes, and the name id stays that of
    // a.gs.
    EXPECT_TRUE(
        spec.VerifyScriptCache(Nimb::PString(), asset_.string(), (asset_ / "a.gs").string(), log));
    EXPECT_EQ(spec.LibraryIdB(), nameId_);

    // A payload length beyond the file is refused before anything is read.
    std::string bad;
    Put32(bad, 1);
    Put32(bad, 0);
    // Claims 4096 payload bytes, while only four follow the header.
    Put32(bad, 4096);
    Put32(bad, 0);
    std::ofstream(asset_ / "b.gse", std::ios::binary) << bad << "abcd";
    EXPECT_FALSE(source.Load(nullptr, (asset_ / "b.gse").string(), Nimb::PString()));
}

TEST(SpecRegistry, NullKUIDIsRetiredAndLeaksAreListed) {
    // Startup must come before CreateSpec and FindSpec, and Shutdown writes the leak report below.
    GZSpecFactory::Startup();
    Soup config = Parse("kind \"scenery\"\n");
    AssetSpecRef null =
        GZSpecFactory::CreateSpec(Nimb::PString("local"), "/r", "f", config, KUID());
    ASSERT_TRUE(null);
    // A null KUID still yields a spec, but activating it marks it retired.
    GizmoraSpec::Activate(null.Get());
    EXPECT_TRUE(GZSpecFactory::IsRetired(null.Get()));
    null.Release();

    AssetSpecRef kept =
        GZSpecFactory::CreateSpec(Nimb::PString("local"), "/r", "f", config, KUID(7, 8, 0));
    // An empty database name makes CreateSpec fail, even with a KUID not yet used.
    EXPECT_FALSE(GZSpecFactory::CreateSpec(Nimb::PString(), "/r", "f", config, KUID(7, 9, 0)));
    {
        AssetSpecRef found = GZSpecFactory::FindSpec(KUID(7, 8, 0));
        EXPECT_EQ(found.Get(), kept.Get());
        // FindSpec hands back a second reference to the same spec, so the count is 2 while found
        // lives; it drops back at the closing brace.
        EXPECT_EQ(kept->RefCount(), 2);
    }
    std::string out;
    // Log output is captured only around Shutdown, and SetFile(nullptr) detaches the capture
    // before the checks.
    Nimb::Log::SetFile(new CaptureLog(out));
    GZSpecFactory::Shutdown();
    Nimb::Log::SetFile(nullptr);
    EXPECT_NE(out.find("Leaked specs:"), std::string::npos) << out;
    // The exact line format is checked, padding and the CRLF ending included.
    EXPECT_NE(out.find("  (   1) - <kuid:7:8>\r\n"), std::string::npos) << out;
    // Listed, not deleted: the holder still owns it.
    GizmoraSpec* leaked = kept.Get();
    kept.Release();
    delete leaked;
}

}  // namespace
