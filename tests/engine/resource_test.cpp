// Folder-backed resource databases and the resource cache.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/resource.h"
#include "platform/file_system.h"

namespace fs = std::filesystem;

TEST(ResourceTest, DatabaseReadsItsSubstitutedFolder) {
    std::string dir;
    ASSERT_EQ(platform::fs::make_temp_directory("f5-res-", dir), 0);
    fs::create_directories(fs::path(dir) / "Sub");
    std::ofstream(fs::path(dir) / "Sub" / "Mesh.im") << "m";
    ASSERT_TRUE(Nimb::File::Subst("restest", (dir + "/").c_str(), true));

    Nimb::ResourceDatabase db(Nimb::PString("restest"));
    EXPECT_TRUE(db.Exists("Sub/Mesh.im"));
    EXPECT_TRUE(db.Exists("sub\\mesh.im"));  // found without regard to case
    EXPECT_FALSE(db.Exists("Sub/none.im"));
    EXPECT_EQ(fs::path(db.GetFileName("Sub/Mesh.im").Text()), fs::path(dir) / "Sub" / "Mesh.im");
    auto find = db.GetSearchHandle("Sub/*.im");
    ASSERT_NE(find, nullptr);
    EXPECT_STREQ(find->Name(), "Mesh.im");
    EXPECT_EQ(db.GetSearchHandle("Sub/*.xyz"), nullptr);

    Nimb::File::Subst("restest", nullptr, false);
    fs::remove_all(dir);
}

TEST(ResourceTest, CacheDropsOnlyIdleResources) {
    EXPECT_EQ(Nimb::ResourceSystem::Get(), nullptr);
    Nimb::ResourceDatabase db(Nimb::PString("cachetest"));
    EXPECT_EQ(db.Get(Nimb::PString("a"), 0), nullptr);
    {
        Nimb::ResourceSystem system;
        EXPECT_EQ(Nimb::ResourceSystem::Get(), &system);
        auto* idle = new Nimb::Resource(Nimb::PString("a"), &db);
        auto* held = new Nimb::Resource(Nimb::PString("b"), &db);
        system.AddToCache(idle);
        system.AddToCache(held);
        idle->Release();
        Nimb::Resource* found = db.Get(Nimb::PString("b"), 0);
        EXPECT_EQ(found, held);
        found->Release();
        EXPECT_EQ(system.DumpUnusedResourcesFromCache(), 1u);
        EXPECT_EQ(system.CachedCount(), 1u);
        EXPECT_EQ(db.Get(Nimb::PString("a"), 0), nullptr);
        held->Release();
        EXPECT_EQ(system.DumpUnusedResourcesFromCache(), 1u);
    }
    EXPECT_EQ(Nimb::ResourceSystem::Get(), nullptr);
}
