// CacheChunk of the one-texture materials: a chunk of a material with alpha
// or fading goes to the kernel's alpha-blend cache, any other is drawn at
// once.
#include <gtest/gtest.h>

#include "material/alpha_blend_cache.h"
#include "material/one_texture_base.h"
#include "tests/material/material_test_support.h"

namespace {

using materialtest::Held;
using materialtest::Shared;

TEST(CacheChunk, TransparentChunksWaitForTheAlphaBlendCache) {
    Nimb::Display& display = Shared().display;
    Held<Nimb::VelmarAlphaBlendCache> cache(new Nimb::VelmarAlphaBlendCache);
    Held<Nimb::Texture> texture(new Nimb::Texture("glass.texture", &display));
    Held<Nimb::Material> glass(
        new Nimb::OneTextureMaterial("onetex", &Shared().manager, nullptr, nullptr, cache.get()));
    texture->hasAlpha = true;
    ASSERT_EQ(glass->SetTexture(0, texture.get(), 0), 0);

    Held<Nimb::GeometryChunk> chunk(materialtest::SmallChunk(glass.get()));
    const Nimb::Matrix4 m;
    display.ClearLog();
    glass->CacheChunk(&display, nullptr, chunk.get(), nullptr, &m);
    EXPECT_TRUE(display.GetDraws().empty()) << "held for later";
    EXPECT_FALSE(cache->IsEmpty());
    cache->RenderAll(&display, nullptr);
    ASSERT_EQ(display.GetDraws().size(), 1u);
    EXPECT_TRUE(display.GetDraws()[0].state.blend);
    EXPECT_TRUE(cache->IsEmpty());

    // Without alpha the chunk is drawn at once.
    texture->hasAlpha = false;
    ASSERT_EQ(glass->SetTexture(0, texture.get(), 0), 0);
    display.ClearLog();
    glass->CacheChunk(&display, nullptr, chunk.get(), nullptr, &m);
    EXPECT_EQ(display.GetDraws().size(), 1u);
    EXPECT_TRUE(cache->IsEmpty());
}

}  // namespace
