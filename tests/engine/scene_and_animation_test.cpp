// What the asset checker meets of the engine's scene and animation: scene
// roots in the kernel's scene graph, detaching a child node, the null
// kernel's own material manager, removing a rendering cache, the shared
// textures and the animator's answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/animation.h"
#include "engine/kernel/file.h"
#include "engine/material.h"
#include "engine/os.h"
#include "engine/particle.h"
#include "engine/resource.h"
#include "engine/texture.h"
#include "platform/file_system.h"

namespace {

// Adding the same root twice keeps a single scene entry. RemoveScene returns true only while the
// root is present.
TEST(SceneGraph, RootsAndDetachedChildren) {
    Nimb::RenderKernel kernel(nullptr, 0);
    Nimb::Particle root(Nimb::PString("root"));
    Nimb::SceneGraph* graph = kernel.GetSceneGraph();
    graph->AddScene(&root);
    graph->AddScene(&root);  // once only
    EXPECT_EQ(graph->SceneCount(), 1u);

    // Add takes ownership and returns the raw child pointer. Detach hands ownership back as a
    // unique_ptr and clears the parent link. The remaining child "b" moves down to index 0.
    Nimb::Particle* a = root.Add(std::make_unique<Nimb::Particle>(Nimb::PString("a")));
    Nimb::Particle* b = root.Add(std::make_unique<Nimb::Particle>(Nimb::PString("b")));
    std::unique_ptr<Nimb::Particle> taken = root.Detach(a);
    ASSERT_EQ(taken.get(), a);
    EXPECT_EQ(taken->GetParentParticle(), nullptr);
    ASSERT_EQ(root.GetNumChildren(), 1u);
    EXPECT_EQ(root.GetChildParticle(0), b);
    EXPECT_EQ(root.Detach(a), nullptr) << "no longer a child";

    EXPECT_TRUE(graph->RemoveScene(&root));
    EXPECT_FALSE(graph->RemoveScene(&root));
}

// With the OS started under "-NullRender", Init on a kernel with no manager builds one whose
// kernel is that same kernel. A manager set before Init is kept instead.
TEST(RenderKernel, NullRendererMakesItsMaterialManagerUnlessGivenOne) {
    Nimb::OS os("test", "-NullRender");
    ASSERT_TRUE(os.Init());
    Nimb::RenderKernel own(nullptr, 0);
    ASSERT_TRUE(own.Init(&os, nullptr));
    ASSERT_NE(own.GetMaterialManager(), nullptr);
    EXPECT_EQ(own.GetMaterialManager()->GetRenderKernel(), &own);

    Nimb::MaterialManager given;
    Nimb::RenderKernel other(nullptr, 0);
    other.SetMaterialManager(&given);
    ASSERT_TRUE(other.Init(&os, nullptr));
    EXPECT_EQ(other.GetMaterialManager(), &given);
}

// new gives the cache one reference and AddCache adds the manager's, making 2. RemoveCache gives
// the manager's back, leaving 1, and a second remove finds nothing. The final Release drops the
// test's reference.
TEST(RenderingCaches, RemovingGivesBackTheManagersReference) {
    Nimb::RenderingCacheManager manager;
    auto* cache = new Nimb::UnsortedAlphaBlendCache(1);
    manager.AddCache(cache);
    EXPECT_EQ(cache->GetRefCount(), 2);
    // The unsorted cache is found under AlphaBlendCache's identifier.
    EXPECT_EQ(manager.FindCache(Nimb::AlphaBlendCache::AlphaBlendCacheID), cache);
    EXPECT_TRUE(manager.RemoveCache(cache));
    EXPECT_FALSE(manager.RemoveCache(cache));
    EXPECT_EQ(manager.CacheCount(), 0u);
    EXPECT_EQ(cache->GetRefCount(), 1);
    cache->Release();
}

// A null manager yields null. For a manager, the same number gives the same texture, named
// "$shared" plus the number, so 0 gives "$shared0". A different number gives a different texture.
TEST(SharedTextures, OneTexturePerNumberKeptByTheManager) {
    EXPECT_EQ(Nimb::SharedTextureCollection::GetTexture(nullptr, 0), nullptr);
    Nimb::MaterialManager manager;
    Nimb::Texture* first = Nimb::SharedTextureCollection::GetTexture(&manager, 0);
    Nimb::Texture* again = Nimb::SharedTextureCollection::GetTexture(&manager, 0);
    Nimb::Texture* other = Nimb::SharedTextureCollection::GetTexture(&manager, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(first->GetName(), "$shared0");
    // Each GetTexture call is matched by one Release, so the texture returned twice is released
    // twice.
    for (Nimb::Texture* t : {first, again, other})
        t->Release();
}

// Answers: kAdded when the modifier has a node and the file exists, kNoResource for a missing
// file, kNoSkeleton for a modifier without a node, and kNoObserver with no modifier at all.
TEST(Animator, AnswersByModifierAndFile) {
    std::string dir;
    ASSERT_EQ(platform::fs::make_temp_directory("animator-", dir), 0);
    // The file holds 12 characters, which is the 12 that GetValue reports below.
    std::ofstream(dir + "/walk.kin") << "twelve bytes";
    ASSERT_TRUE(Nimb::File::Subst("animdb", (dir + "/").c_str(), true));
    Nimb::ResourceDatabase database(Nimb::PString("animdb"));
    Nimb::Particle node(Nimb::PString("mesh"));
    Nimb::SkeletonModifier modifier(&node, 0.5f);
    Nimb::SkeletonModifier empty(nullptr, 0.5f);
    const struct {
        const char* name;
        Nimb::SkeletonModifier* modifier;
        const char* file;
        int answer;
    } rows[] = {
        {"added", &modifier, "walk.kin", Nimb::Animator::kAdded},
        {"missing file", &modifier, "run.kin", Nimb::Animator::kNoResource},
        {"no node", &empty, "walk.kin", Nimb::Animator::kNoSkeleton},
        {"no modifier", nullptr, "walk.kin", Nimb::Animator::kNoObserver},
    };
    for (const auto& row : rows) {
        // Each row gets a fresh animator, so an animation added in an earlier row cannot affect a
        // later answer.
        Nimb::Animator animator(nullptr, &database, row.modifier);
        EXPECT_EQ(animator.AddAnimation(Nimb::PString(row.file)), row.answer) << row.name;
    }
    auto animation =
        Nimb::AnimationModifier::CreateInstance(&database, Nimb::PString("walk.kin"), 5);
    ASSERT_NE(animation, nullptr);
    EXPECT_EQ(animation->GetValue(), 12u);
    // A file the database lacks gives no instance.
    EXPECT_EQ(Nimb::AnimationModifier::CreateInstance(&database, Nimb::PString("run.kin"), 5),
              nullptr);
    Nimb::File::Subst("animdb", nullptr, false);
    std::filesystem::remove_all(dir);
}

}  // namespace
