// Folder-backed resource databases and the resource cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/resource.h"
#include "platform/file_system.h"

namespace fs = std::filesystem;

// The alias "restest" is mapped onto a fresh temp folder, with a trailing slash added to the path.
// A database opened under that alias then answers existence checks, real file names and wildcard
// searches from that folder.
TEST(ResourceTest, DatabaseReadsItsSubstitutedFolder) {
    std::string dir;
    ASSERT_EQ(platform::fs::make_temp_directory("f5-res-", dir), 0);
    fs::create_directories(fs::path(dir) / "Sub");
    std::ofstream(fs::path(dir) / "Sub" / "Mesh.im") << "m";
    // Passing true registers the alias. The same call with nullptr and false at the end of the
    // test removes it again, so no later test sees the mapping.
    ASSERT_TRUE(Nimb::File::Subst("restest", (dir + "/").c_str(), true));

    Nimb::ResourceDatabase db(Nimb::PString("restest"));
    EXPECT_TRUE(db.Exists("Sub/Mesh.im"));
    EXPECT_TRUE(db.Exists("sub\\mesh.im"));  // found without regard to case
    EXPECT_FALSE(db.Exists("Sub/none.im"));
    // GetFileName gives the real path under the temp folder. Comparing fs::path values matches the
    // two paths element by element, not as raw strings.
    EXPECT_EQ(fs::path(db.GetFileName("Sub/Mesh.im").Text()), fs::path(dir) / "Sub" / "Mesh.im");
    // A pattern that matches nothing gives a null handle, as the ".xyz" check shows. The handle is
    // therefore checked before Name is read.
    auto find = db.GetSearchHandle("Sub/*.im");
    ASSERT_NE(find, nullptr);
    EXPECT_STREQ(find->Name(), "Mesh.im");
    EXPECT_EQ(db.GetSearchHandle("Sub/*.xyz"), nullptr);

    Nimb::File::Subst("restest", nullptr, false);
    fs::remove_all(dir);
}

// Get reports the live ResourceSystem. It is null before one is built, the instance while it
// exists, and null again once its scope ends.
TEST(ResourceTest, CacheDropsOnlyIdleResources) {
    EXPECT_EQ(Nimb::ResourceSystem::Get(), nullptr);
    Nimb::ResourceDatabase db(Nimb::PString("cachetest"));
    EXPECT_EQ(db.Get(Nimb::PString("a"), 0), nullptr);
    {
        Nimb::ResourceSystem system;
        EXPECT_EQ(Nimb::ResourceSystem::Get(), &system);
        // Each new resource starts with the test's reference, and the cache keeps one of its own.
        // A resource is dropped only once the cache's reference is the last one left.
        auto* idle = new Nimb::Resource(Nimb::PString("a"), &db);
        auto* held = new Nimb::Resource(Nimb::PString("b"), &db);
        system.AddToCache(idle);
        system.AddToCache(held);
        // After this Release only the cache still holds "a". The test keeps its reference to "b".
        idle->Release();
        // Get finds a cached resource by name and hands out a reference, which the next line gives
        // back.
        Nimb::Resource* found = db.Get(Nimb::PString("b"), 0);
        EXPECT_EQ(found, held);
        found->Release();
        // Only "a" is dropped: one resource removed, one left in the cache.
        EXPECT_EQ(system.DumpUnusedResourcesFromCache(), 1u);
        EXPECT_EQ(system.CachedCount(), 1u);
        EXPECT_EQ(db.Get(Nimb::PString("a"), 0), nullptr);
        held->Release();
        // "b" has now lost the test's reference, so this second dump drops it as well.
        EXPECT_EQ(system.DumpUnusedResourcesFromCache(), 1u);
    }
    EXPECT_EQ(Nimb::ResourceSystem::Get(), nullptr);
}

namespace {

// Records which loader ran; fails while `fail` is set.
class Probe : public Nimb::Resource {
public:
    using Nimb::Resource::Resource;
    int Load(const char*) override {
        calls += "L";
        return fail ? 1 : 0;
    }
    int LoadTxt(const char*) override {
        calls += "T";
        return fail ? 1 : 0;
    }
    void LoadComplete() override { calls += "C"; }
    std::string calls;
    bool fail = false;
};

}  // namespace

// Names ending in ".txt", in any case, load through LoadTxt; any other name, bare "txt" included,
// loads through Load. A successful load is then followed by LoadComplete.
TEST(ResourceTest, LockLoadsOnceAndRetriesAFailure) {
    struct Row {
        const char* name;
        const char* calls;
    } rows[] = {{"a/mesh.im", "LC"}, {"car.lm.txt", "TC"}, {"X.TXT", "TC"}, {"txt", "LC"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* r = new Probe(Nimb::PString(row.name), nullptr);
        r->fail = true;
        // The failing loader's 1 comes back from Lock. The state becomes kLoadFailed and no lock
        // is counted.
        EXPECT_EQ(r->Lock(), 1);
        EXPECT_EQ(r->IsAllLoaded(), Nimb::Resource::kLoadFailed);
        EXPECT_EQ(r->GetLockCount(), 0);
        r->fail = false;
        // Clearing the record leaves only the retry's calls. For "car.lm.txt" that is "TC":
        // LoadTxt once, then LoadComplete, and the second Lock adds nothing.
        r->calls.clear();
        EXPECT_EQ(r->Lock(), 0);
        EXPECT_EQ(r->Lock(), 0);  // already loaded
        EXPECT_EQ(r->calls, row.calls);
        EXPECT_EQ(r->GetLockCount(), 2);
        EXPECT_TRUE(r->IsLoaded());
        EXPECT_EQ(r->IsAllLoaded(), Nimb::Resource::kAllLoaded);
        // Each Unlock undoes one Lock, so two locks need two unlocks to return the count to 0.
        r->Unlock();
        r->Unlock();
        EXPECT_EQ(r->GetLockCount(), 0);
        r->Release();
    }
    // The engine's own resource reads nothing.
    auto* plain = new Nimb::Resource(Nimb::PString("a.im"), nullptr);
    // A bare Resource stays kStillLoading, and LoadAll on it returns false.
    EXPECT_EQ(plain->IsAllLoaded(), Nimb::Resource::kStillLoading);
    EXPECT_FALSE(plain->LoadAll());
    plain->Release();
}
