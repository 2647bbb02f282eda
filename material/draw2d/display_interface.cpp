// The 2D drawing surface: index generation for lists, strips and fans, the
// batch limits, texture stages with their use counts, and the white texel.
#include "material/draw2d/display_interface.h"

#include <cassert>
#include <cstring>

#include "engine/bitmap.h"
#include "engine/display.h"
#include "engine/geometry_chunk.h"
#include "engine/os.h"
#include "engine/texture.h"
#include "material/draw2d/glyph_atlas.h"
#include "texture/texture_resource.h"

// Each stage's owned resource gets its use count back. The current and bound pointers hold no
// count and are simply dropped.
DisplayInterface::~DisplayInterface() {
    for (Stage& stage : stages_)
        ReleaseOwned(stage);
}

DisplayInterface& DisplayInterface::Instance() {
    // Never destroyed: the atlas resets it while statics are torn down.
    static DisplayInterface* surface = new DisplayInterface;
    return *surface;
}

// Null when there is no tool render kernel. Every caller checks for null, and Flush then empties
// the batch without drawing it.
Nimb::Display* DisplayInterface::TargetDisplay() {
    Nimb::RenderKernel* kernel = Nimb::ToolRenderKernel();
    return kernel ? kernel->GetDisplay() : nullptr;
}

// The stride comes from the type's size, for example 20 bytes per vertex. A null type gives stride
// 0, and with stride 0 Fits accepts any vertex count.
void DisplayInterface::Adopt(const Nimb::VertexType* type) {
    vertexType_ = type;
    vertexStride_ = type ? int(type->size) : 0;
}

// Widens to 64 bits before multiplying, so large counts cannot overflow int. For example, 3,000
// queued and 300 new vertices at stride 20 make 66,000 bytes, which is over 65,536, so the call
// does not fit.
bool DisplayInterface::Fits(int vertexCount, int indexCount) const {
    return (int64_t(vertexCount) + vertexCount_) * vertexStride_ <= int64_t(kVertexBytes) &&
           int64_t(indexCount) + indexCount_ <= int64_t(kMaxIndices);
}

// Gives back the use count that SetTextureResourceStage took with AddSize(1). Clearing owned keeps
// the count from being given back twice.
void DisplayInterface::ReleaseOwned(Stage& stage) {
    if (stage.owned != nullptr)
        stage.owned->AddSize(-1);
    stage.owned = nullptr;
}

// Queued vertices are copied into the batch, so the caller's buffer may be reused once the call
// returns.
void DisplayInterface::Draw(int format, int primitive, int primitiveCount, const void* vertices,
                            int vertexCount) {
    // A zero or negative count draws nothing, and so does a format the display has no vertex type
    // for.
    if (vertexCount <= 0)
        return;
    Nimb::Display* display = TargetDisplay();
    const Nimb::VertexType* type = display ? display->GetVertexType(format) : nullptr;
    if (type == nullptr)
        return;
    // The batch holds a single vertex layout, so a new type sends the old geometry first.
    if (type != vertexType_) {
        Flush();
        Adopt(type);
    }
    int64_t indexCount;
    switch (primitive) {
    case Nimb::kPrimitiveTriangleList:
        // An incomplete triangle list is dropped whole, not cut short.
        if (vertexCount % 3 != 0)
            return;
        indexCount = vertexCount;
        break;
    case Nimb::kPrimitiveTriangleStrip:
    case Nimb::kPrimitiveTriangleFan:
        if (vertexCount < 3)
            return;
        // n vertices make n - 2 triangles of three indices each, so 6 vertices give 12 indices.
        indexCount = 3 * (int64_t(vertexCount) - 2);
        break;
    // Flushing first keeps the queued geometry ahead of this direct draw, so the draw order is
    // kept.
    default:
        Flush();
        display->DrawPrimitive(type, primitive, primitiveCount, vertices, uint32_t(vertexCount));
        return;
    }
    const int64_t bytes = int64_t(vertexCount) * vertexStride_;
    // Sends the queued geometry when the new call would not fit beside it.
    if (bytes + int64_t(vertexCount_) * vertexStride_ > int64_t(kVertexBytes) ||
        indexCount + indexCount_ > int64_t(kMaxIndices))
        Flush();
    // After the flush the batch is empty, so this asks whether the call fits at all. A call of
    // exactly 65,536 bytes is also drawn directly.
    if (bytes > int64_t(kVertexBytes) - 1 || indexCount > int64_t(kMaxIndices)) {
        display->DrawPrimitive(type, primitive, primitiveCount, vertices, uint32_t(vertexCount));
        return;
    }

    // Appends after the queued vertices; base is the batch index of the first new vertex.
    std::memcpy(vertices_.data() + std::size_t(vertexCount_) * std::size_t(vertexStride_), vertices,
                std::size_t(bytes));
    // The batch holds at most 65,536 bytes of vertices of 16 bytes or more,
    // so every base index fits 16 bits.
    const auto base = uint16_t(vertexCount_);
    uint16_t* out = indices_.data() + indexCount_;
    switch (primitive) {
    case Nimb::kPrimitiveTriangleList:
        for (int i = 0; i < vertexCount; ++i)
            *out++ = uint16_t(base + i);
        break;
    // For 5 vertices this yields (0,1,2), (2,1,3) and (2,3,4), each plus base.
    case Nimb::kPrimitiveTriangleStrip:
        // Odd triangles swap their first two corners to keep the strip's winding.
        for (int t = 0; t + 2 < vertexCount; ++t) {
            *out++ = uint16_t(base + t + (t & 1));
            *out++ = uint16_t(base + t + 1 - (t & 1));
            *out++ = uint16_t(base + t + 2);
        }
        break;
    // For 5 vertices this yields (0,1,2), (0,2,3) and (0,3,4), each plus base.
    default:  // fan
        for (int t = 0; t + 2 < vertexCount; ++t) {
            *out++ = base;
            *out++ = uint16_t(base + t + 1);
            *out++ = uint16_t(base + t + 2);
        }
        break;
    }
    vertexCount_ += vertexCount;
    indexCount_ += int(indexCount);
    // Checks that the indices written match the count computed before the fit checks.
    assert(out == indices_.data() + indexCount_);
}

// Unlike Draw, the caller names the vertex type itself and gives indices relative to its own
// vertices.
int DisplayInterface::DrawIndexed(const Nimb::VertexType* type, int primitive, int primitiveCount,
                                  const void* vertices, int vertexCount, const uint16_t* indices,
                                  int indexCount) {
    if (primitive != Nimb::kPrimitiveTriangleList || type == nullptr || vertexCount <= 0 ||
        indexCount <= 0)
        return 0;
    Nimb::Display* display = TargetDisplay();
    if (display == nullptr)
        return 0;
    if (type != vertexType_) {
        Flush();
        Adopt(type);
    }
    const int64_t bytes = int64_t(vertexCount) * vertexStride_;
    if (!Fits(vertexCount, indexCount))
        Flush();
    // The call is too big even for an empty batch, so it is drawn directly and still answers 1.
    if (bytes > int64_t(kVertexBytes) - 1 || indexCount > int(kMaxIndices)) {
        display->DrawIndexedPrimitive(type, primitive, primitiveCount, vertices,
                                      uint32_t(vertexCount), indices, uint32_t(indexCount));
        return 1;
    }
    std::memcpy(vertices_.data() + std::size_t(vertexCount_) * std::size_t(vertexStride_), vertices,
                std::size_t(bytes));
    const auto base = uint16_t(vertexCount_);
    // Each index is rebased by the batch offset: with 40 vertices queued, the caller's index 2
    // becomes 42.
    for (int i = 0; i < indexCount; ++i)
        indices_[std::size_t(indexCount_ + i)] = uint16_t(indices[i] + base);
    vertexCount_ += vertexCount;
    indexCount_ += indexCount;
    return 1;
}

// Binds each stage right before the draw, then empties the batch. The counts are reset even when
// no display exists, and the queued geometry is then discarded.
void DisplayInterface::Flush() {
    if (indexCount_ != 0) {
        if (Nimb::Display* display = TargetDisplay()) {
            for (int s = 0; s < kStages; ++s) {
                Stage& stage = stages_[std::size_t(s)];
                // A plain texture that is not loaded cannot bind; the
                // stage's resource stands in then.
                if (stage.bound != nullptr && stage.bound->IsLoaded())
                    stage.bound->Bind(s);
                else if (stage.owned != nullptr)
                    stage.owned->Bind(s);
            }
            // Everything queued is a triangle list by now, so the index count divided by 3 is the
            // triangle count.
            display->DrawIndexedPrimitive(vertexType_, Nimb::kPrimitiveTriangleList,
                                          indexCount_ / 3, vertices_.data(), uint32_t(vertexCount_),
                                          indices_.data(), uint32_t(indexCount_));
        }
    }
    vertexCount_ = 0;
    indexCount_ = 0;
}

// Only stage 0 is cleared. Stage 1 keeps its texture, or its resource and that resource's use
// count.
void DisplayInterface::Reset() {
    Flush();
    Adopt(nullptr);
    Stage& stage = stages_[0];
    stage.current = nullptr;
    stage.bound = nullptr;
    ReleaseOwned(stage);
}

// Comparing with the display's current state first means a repeated call costs no flush.
void DisplayInterface::SetAlphaBlendMode(bool on) {
    Nimb::Display* display = TargetDisplay();
    if (display == nullptr || display->GetRenderState().blend == on)
        return;
    Flush();
    display->SetAlphaBlendMode(on);
}

void DisplayInterface::SetAlphaBlendFunction(int source, int destination) {
    Nimb::Display* display = TargetDisplay();
    if (display == nullptr)
        return;
    const auto& state = display->GetRenderState();
    if (state.blendSource == source && state.blendDestination == destination)
        return;
    Flush();
    display->SetAlphaBlendFunction(source, destination);
}

void DisplayInterface::SetDepthTestMode(bool on) {
    Nimb::Display* display = TargetDisplay();
    if (display == nullptr || display->GetRenderState().depthTest == on)
        return;
    Flush();
    display->SetDepthTestMode(on);
}

void DisplayInterface::SetDepthWriteMode(bool on) {
    Nimb::Display* display = TargetDisplay();
    if (display == nullptr || display->GetRenderState().depthWrite == on)
        return;
    Flush();
    display->SetDepthWriteMode(on);
}

// There is no state comparison here, so every call ends the batch.
void DisplayInterface::SetViewport(const Nimb::ViewRect& rect) {
    Flush();
    if (Nimb::Display* display = TargetDisplay())
        display->SetViewport(rect);
}

void DisplayInterface::Set2DView(float left, float top, float right, float bottom, float nearZ,
                                 float farZ) {
    Flush();
    if (Nimb::Display* display = TargetDisplay())
        display->Set2DView(left, top, right, bottom, nearZ, farZ);
}

void DisplayInterface::Set2DViewNormalized(bool on) {
    Flush();
    if (Nimb::Display* display = TargetDisplay())
        display->Set2DViewNormalized(on);
}

// Setting the texture a stage already has answers true and does nothing. A flush happens only when
// the stage held something, so an empty stage takes its first texture without sending the batch.
// Any resource the stage owned gets its count back.
bool DisplayInterface::SetTextureStage(Nimb::Texture* texture, int stage) {
    if (stage < 0 || stage >= kStages)
        return false;
    Stage& s = stages_[std::size_t(stage)];
    if (s.current == texture)
        return true;
    if (s.current != nullptr || s.bound != nullptr || s.owned != nullptr)
        Flush();
    s.current = texture;
    s.bound = texture;
    ReleaseOwned(s);
    if (texture != nullptr)
        texture->Bind(stage);
    return true;
}

// bound is cleared so that Flush binds the resource through owned. The early return on an equal
// current pointer keeps a repeated call from adding a second use count.
void DisplayInterface::SetTextureResourceStage(VelmarTextureResource* resource, int stage) {
    if (stage < 0 || stage >= kStages)
        return;
    Stage& s = stages_[std::size_t(stage)];
    if (s.current == resource)
        return;
    if (s.current != nullptr || s.bound != nullptr || s.owned != nullptr)
        Flush();
    ReleaseOwned(s);
    s.current = resource;
    s.owned = resource;
    s.bound = nullptr;
    if (resource != nullptr) {
        resource->AddSize(1);
        (void)resource->Activate();  // a failed load shows in the bind below
        resource->Bind(stage);
    }
}

// whiteTexelActive_ turns true before the atlas work. So even when making or inserting the bitmap
// fails and out is left as passed in, the next call that acts is a release. The 4 x 4 BGRA block,
// every byte 0xFF, is made only when the atlas has no entry under the key.
void DisplayInterface::GetWhiteTexelUV(TexelUV& out, bool release) {
    if (release != whiteTexelActive_)
        return;
    GlyphAtlas& atlas = GlyphAtlas::Instance();
    if (release) {
        whiteTexelActive_ = false;
        atlas.ClearInUse();
        out.valid = false;
        return;
    }
    whiteTexelActive_ = true;
    float origin[2], size[2];
    if (!atlas.Lookup(kWhiteTexelKey, origin, size)) {
        constexpr uint32_t kSide = 4;
        auto white = Nimb::Bitmap::Create(kSide, kSide, Nimb::kPixelBGRA32);
        if (!white)
            return;
        std::memset(white->Data(), 0xFF, white->DataSize());
        if (!atlas.Insert(kWhiteTexelKey, *white) || !atlas.Lookup(kWhiteTexelKey, origin, size))
            return;
    }
    (void)atlas.Upload();  // without a texture there was no insert above
    out.valid = true;
    out.u = origin[0];
    out.v = origin[1];
    out.du = size[0];
    out.dv = size[1];
}

// Flushing before clearing draws the queued geometry while the texture still exists. A stage's
// owned resource is left alone.
void DisplayInterface::ForgetTexture(const Nimb::Texture* texture) {
    for (Stage& stage : stages_) {
        if (stage.current != texture && stage.bound != texture)
            continue;
        Flush();
        if (stage.current == texture)
            stage.current = nullptr;
        if (stage.bound == texture)
            stage.bound = nullptr;
    }
}
