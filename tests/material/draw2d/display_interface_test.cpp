// The 2D drawing surface through the display's call log: which calls draw,
// the indices of lists, strips and fans, the batch limits, texture stages
// with their use counts, state changes that flush, and the white texel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "draw2d_test_support.h"
#include "engine/material.h"
#include "texture/texture_resource.h"

namespace {

using draw2dtest::Draw2DTest;
using Log = std::vector<std::string>;

constexpr int kList = Nimb::kPrimitiveTriangleList;
constexpr int kStrip = Nimb::kPrimitiveTriangleStrip;
constexpr int kFan = Nimb::kPrimitiveTriangleFan;
constexpr int kFormat32 = Nimb::kVertexFormatXYZColorUVUV;  // 32 bytes a vertex
constexpr int kFormat16 = Nimb::kVertexFormatXYZColor;      // 16 bytes a vertex

class DisplayInterfaceTest : public Draw2DTest {
protected:
    DisplayInterface& surface = DisplayInterface::Instance();
    std::vector<uint8_t> data = std::vector<uint8_t>(1 << 20, 0);

    void Draw(int format, int primitive, int count) {
        surface.Draw(format, primitive, 0, data.data(), count);
    }
    // The log since the last call, which it clears.
    Log Take() {
        Log log = display_.GetLog();
        display_.ClearLog();
        return log;
    }
};

TEST_F(DisplayInterfaceTest, ShortOrRaggedCallsDrawNothing) {
    struct Row {
        const char* name;
        int primitive, count;
    };
    const Row rows[] = {{"list of 4", kList, 4},   {"list of 2", kList, 2},
                        {"strip of 2", kStrip, 2}, {"fan of 2", kFan, 2},
                        {"strip of 0", kStrip, 0}, {"list of -3", kList, -3}};
    for (const Row& r : rows) {
        Draw(kFormat16, r.primitive, r.count);
        EXPECT_EQ(surface.VertexCount(), 0) << r.name;
        EXPECT_EQ(surface.IndexCount(), 0) << r.name;
    }
    surface.Flush();
    EXPECT_EQ(Take(), Log{});
    // An unknown vertex format draws nothing either.
    surface.Draw(999, kList, 1, data.data(), 3);
    surface.Flush();
    EXPECT_EQ(Take(), Log{});
}

TEST_F(DisplayInterfaceTest, IndicesOfListsStripsAndFansFollowTheQueuedVertices) {
    Draw(kFormat16, kList, 3);   // base 0
    Draw(kFormat16, kStrip, 5);  // base 3
    Draw(kFormat16, kFan, 4);    // base 8
    EXPECT_EQ(surface.VertexCount(), 12);
    EXPECT_EQ(surface.IndexCount(), 3 + 9 + 6);
    EXPECT_EQ(Take(), Log{});  // nothing drawn until the flush
    surface.Flush();
    EXPECT_EQ(Take(), Log{"DrawIndexedPrimitive(1,3,6,12,18)"});
    ASSERT_EQ(display_.GetPrimitiveDraws().size(), 0u);  // cleared with the log
}

TEST_F(DisplayInterfaceTest, AStripKeepsItsWinding) {
    Draw(kFormat16, kList, 3);
    Draw(kFormat16, kStrip, 5);
    Draw(kFormat16, kFan, 4);
    surface.Flush();
    ASSERT_EQ(display_.GetPrimitiveDraws().size(), 1u);
    const auto& draw = display_.GetPrimitiveDraws()[0];
    EXPECT_TRUE(draw.indexed);
    const std::vector<uint16_t> expected = {0, 1, 2,                      // list
                                            3, 4, 5,  5, 4,  6, 5, 6, 7,  // strip at b = 3
                                            8, 9, 10, 8, 10, 11};         // fan at b = 8
    EXPECT_EQ(draw.indices, expected);
    EXPECT_EQ(draw.vertices.size(), 12u * 16);
}

TEST_F(DisplayInterfaceTest, CallsTooLargeForABatchAreDrawnAlone) {
    // 2048 vertices of 32 bytes take exactly 65,536 bytes.
    Draw(kFormat32, kStrip, 2048);
    EXPECT_EQ(Take(), Log{"DrawPrimitive(4,4,0,2048)"});
    EXPECT_EQ(surface.VertexCount(), 0);
    // One byte less fits an empty batch.
    Draw(kFormat32, kList, 3);
    Draw(kFormat32, kList, 2046);  // 3 + 2046 vertices pass 65,536 bytes: flush first
    EXPECT_EQ(Take(), Log{"DrawIndexedPrimitive(4,3,1,3,3)"});
    EXPECT_EQ(surface.VertexCount(), 2046);
    surface.Flush();
    EXPECT_EQ(Take(), Log{"DrawIndexedPrimitive(4,3,682,2046,2046)"});
    // Indices: a fan of 2732 vertices needs 8,190; two more pass 8,192.
    Draw(kFormat16, kFan, 2732);
    EXPECT_EQ(surface.IndexCount(), 8190);
    Draw(kFormat16, kList, 3);
    EXPECT_EQ(Take(), Log{"DrawIndexedPrimitive(1,3,2730,2732,8190)"});
    Draw(kFormat16, kFan, 2733);  // 8,193 indices: alone, after flushing the list
    EXPECT_EQ(Take(), (Log{"DrawIndexedPrimitive(1,3,1,3,3)", "DrawPrimitive(1,5,0,2733)"}));
}

TEST_F(DisplayInterfaceTest, OtherPrimitivesAndNewVertexTypesFlushFirst) {
    Draw(kFormat16, kList, 3);
    surface.Draw(kFormat16, Nimb::kPrimitiveLineList, 2, data.data(), 4);
    EXPECT_EQ(Take(), (Log{"DrawIndexedPrimitive(1,3,1,3,3)", "DrawPrimitive(1,1,2,4)"}));
    Draw(kFormat16, kList, 3);
    Draw(kFormat32, kList, 3);
    EXPECT_EQ(Take(), Log{"DrawIndexedPrimitive(1,3,1,3,3)"});
    EXPECT_EQ(surface.GetVertexType(), display_.GetVertexType(kFormat32));
}

TEST_F(DisplayInterfaceTest, IndexedListsAddTheBaseToTheCallersIndices) {
    const Nimb::VertexType* type = display_.GetVertexType(kFormat16);
    const uint16_t quad[] = {0, 1, 2, 2, 1, 3};
    EXPECT_EQ(surface.DrawIndexed(type, kStrip, 2, data.data(), 4, quad, 6), 0);
    EXPECT_EQ(surface.DrawIndexed(type, kList, 2, data.data(), 4, quad, 6), 1);
    EXPECT_EQ(surface.DrawIndexed(type, kList, 2, data.data(), 4, quad, 6), 1);
    surface.Flush();
    ASSERT_EQ(display_.GetPrimitiveDraws().size(), 1u);
    EXPECT_EQ(display_.GetPrimitiveDraws()[0].indices,
              (std::vector<uint16_t>{0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7}));
}

TEST_F(DisplayInterfaceTest, TextureStages) {
    Nimb::Texture a("a", &display_);
    Nimb::Texture b("b", &display_);
    EXPECT_FALSE(surface.SetTextureStage(&a, 2));
    EXPECT_FALSE(surface.SetTextureStage(&a, -1));
    EXPECT_EQ(Take(), Log{});

    EXPECT_TRUE(surface.SetTextureStage(&a, 0));
    EXPECT_EQ(Take(), Log{"BindTexture(0)"});
    Draw(kFormat16, kList, 3);
    // The same texture again: no flush, no bind.
    EXPECT_TRUE(surface.SetTextureStage(&a, 0));
    EXPECT_EQ(Take(), Log{});
    EXPECT_EQ(surface.VertexCount(), 3);
    // Another one: the queued triangle is drawn with the first.
    EXPECT_TRUE(surface.SetTextureStage(&b, 0));
    EXPECT_EQ(Take(), (Log{"BindTexture(0)", "DrawIndexedPrimitive(1,3,1,3,3)", "BindTexture(0)"}));
    EXPECT_EQ(display_.GetDrawValues().textures[0], &b);
    // Flush rebinds what the batch holds: a texture that cannot bind leaves
    // the stage alone.
    Draw(kFormat16, kList, 3);
    b.loaded = false;
    surface.Flush();
    EXPECT_EQ(Take(), Log{"DrawIndexedPrimitive(1,3,1,3,3)"});
}

TEST_F(DisplayInterfaceTest, ResourcesOnAStageHoldOneUseCount) {
    Nimb::MaterialManager manager;
    manager.SetRenderKernel(&kernel_);
    VelmarTextureResource r(&manager);
    VelmarTextureResource s(&manager);
    Nimb::Texture plain("plain", &display_);

    surface.SetTextureResourceStage(&r, 1);
    EXPECT_EQ(r.ByteTotal(), 1);
    surface.SetTextureResourceStage(&r, 1);  // the same: no second count
    EXPECT_EQ(r.ByteTotal(), 1);
    surface.SetTextureResourceStage(&r, 2);
    EXPECT_EQ(r.ByteTotal(), 1);
    surface.SetTextureResourceStage(&s, 1);
    EXPECT_EQ(r.ByteTotal(), 0);
    EXPECT_EQ(s.ByteTotal(), 1);
    ASSERT_TRUE(surface.SetTextureStage(&plain, 1));
    EXPECT_EQ(s.ByteTotal(), 0);

    surface.SetTextureResourceStage(&r, 0);
    EXPECT_EQ(r.ByteTotal(), 1);
    surface.Reset();  // forgets stage 0
    EXPECT_EQ(r.ByteTotal(), 0);

    // A surface of its own gives its counts back when it goes.
    auto own = std::make_unique<DisplayInterface>();
    own->SetTextureResourceStage(&r, 0);
    own->SetTextureResourceStage(&s, 1);
    EXPECT_EQ(r.ByteTotal() + s.ByteTotal(), 2);
    own.reset();
    EXPECT_EQ(r.ByteTotal() + s.ByteTotal(), 0);
}

TEST_F(DisplayInterfaceTest, StateSettersFlushOnlyOnAChange) {
    Draw(kFormat16, kList, 3);
    surface.SetAlphaBlendMode(false);  // the display's state already
    surface.SetDepthWriteMode(true);
    surface.SetDepthTestMode(true);
    surface.SetAlphaBlendFunction(1, 0);
    EXPECT_EQ(Take(), Log{});
    surface.SetAlphaBlendMode(true);
    EXPECT_EQ(Take(), (Log{"DrawIndexedPrimitive(1,3,1,3,3)", "SetAlphaBlendMode(1)"}));
    surface.SetAlphaBlendFunction(5, 6);
    surface.SetDepthTestMode(false);
    surface.SetDepthWriteMode(false);
    EXPECT_EQ(Take(),
              (Log{"SetAlphaBlendFunction(5,6)", "SetDepthTestMode(0)", "SetDepthWriteMode(0)"}));
    // Viewport and 2D view always go through, after the batch.
    Draw(kFormat16, kList, 3);
    surface.SetViewport({0, 0, 640, 480});
    surface.Set2DView(0, 0, 640, 480, 0, 1);
    surface.Set2DViewNormalized(false);
    EXPECT_EQ(Take(), (Log{"DrawIndexedPrimitive(1,3,1,3,3)", "SetViewport(0,0,640,480)",
                           "Set2DView(0,0,640,480,0,1)", "Set2DViewNormalized(0)"}));
    EXPECT_EQ(display_.GetViewport(), (Nimb::ViewRect{0, 0, 640, 480}));
}

TEST_F(DisplayInterfaceTest, WhiteTexelIsAnOpaqueBlockOfTheAtlas) {
    TexelUV uv;
    surface.GetWhiteTexelUV(uv, true);  // out of turn: nothing
    EXPECT_FALSE(uv.valid);
    EXPECT_EQ(GlyphAtlas::Instance().GetTexture(), nullptr);

    surface.GetWhiteTexelUV(uv, false);
    ASSERT_TRUE(uv.valid);
    GlyphAtlas& atlas = GlyphAtlas::Instance();
    const GlyphRect* r = atlas.Find(kWhiteTexelKey);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->x1 - r->x0, 4);
    EXPECT_EQ(r->y1 - r->y0, 4);
    EXPECT_FLOAT_EQ(uv.u, float(r->x0) / 512);
    EXPECT_FLOAT_EQ(uv.v, float(r->y0) / 512);
    EXPECT_FLOAT_EQ(uv.du, 4.0f / 512);
    EXPECT_FLOAT_EQ(uv.dv, 4.0f / 512);
    // Opaque white, border included.
    for (int y = r->y0 - 1; y <= r->y1; ++y)
        for (int x = r->x0 - 1; x <= r->x1; ++x)
            EXPECT_EQ(atlas.GetTexture()->Texel(uint32_t(x), uint32_t(y)), 0xFFFFFFFFu);
    EXPECT_EQ(display_.GetDrawValues().textures[0], atlas.GetTexture());
    EXPECT_TRUE(atlas.IsLocked());

    TexelUV again;
    surface.GetWhiteTexelUV(again, false);  // out of turn: nothing
    EXPECT_FALSE(again.valid);
    surface.GetWhiteTexelUV(uv, true);
    EXPECT_FALSE(uv.valid);
    EXPECT_FALSE(atlas.IsLocked());
    // The next run finds the same block.
    surface.GetWhiteTexelUV(again, false);
    EXPECT_TRUE(again.valid);
    EXPECT_EQ(again.u, uv.u);
    EXPECT_EQ(atlas.Count(), 1u);
}

}  // namespace
