// The 2D drawing surface: the batching layer through which 2D geometry
// (glyph quads and plain shapes drawn with the atlas's white texel) reaches
// the display of the running program's render kernel.
//
// Small draw calls that share a vertex type and texture state are collected
// into one indexed triangle list and sent in one call. Anything that changes
// the batch's state (vertex type, textures, blending, depth, viewport, 2D
// view) flushes first, so queued geometry is always drawn with the state it
// was queued under. Calls too large for an empty batch, and primitives other
// than lists, strips and fans, go to the display unbatched.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace Nimb {
class Display;
class Texture;
struct VertexType;
struct ViewRect;
}  // namespace Nimb

class VelmarTextureResource;

// A texel's place in the atlas, as GetWhiteTexelUV hands it out.
struct TexelUV {
    bool valid = false;
    float u = 0, v = 0;    // origin
    float du = 0, dv = 0;  // size
};

class DisplayInterface {
public:
    static constexpr std::size_t kVertexBytes = 0x10000;
    static constexpr std::size_t kMaxIndices = 8192;
    static constexpr int kStages = 2;

    DisplayInterface() = default;
    // Gives back the use counts of the resources it holds.
    virtual ~DisplayInterface();
    DisplayInterface(const DisplayInterface&) = delete;
    DisplayInterface& operator=(const DisplayInterface&) = delete;

    // The process-wide surface.
    static DisplayInterface& Instance();

    // Queues the vertices of a triangle list, strip or fan; other primitives
    // and calls that do not fit an empty batch are drawn at once.
    void Draw(int format, int primitive, int primitiveCount, const void* vertices, int vertexCount);
    // Queues an indexed triangle list; any other primitive draws nothing and
    // answers 0, as does an empty call; otherwise 1.
    int DrawIndexed(const Nimb::VertexType* type, int primitive, int primitiveCount,
                    const void* vertices, int vertexCount, const uint16_t* indices, int indexCount);
    // Sends the batch as one indexed triangle list and empties it.
    void Flush();
    // Flushes, then forgets the vertex type and stage 0.
    void Reset();

    // Each flushes and forwards only when the display's state differs.
    void SetAlphaBlendMode(bool on);
    void SetAlphaBlendFunction(int source, int destination);
    void SetDepthTestMode(bool on);
    void SetDepthWriteMode(bool on);
    // These always flush and forward.
    void SetViewport(const Nimb::ViewRect& rect);
    void Set2DView(float left, float top, float right, float bottom, float nearZ, float farZ);
    void Set2DViewNormalized(bool on);

    // A plain texture for a stage (0 or 1; false for any other stage).
    bool SetTextureStage(Nimb::Texture* texture, int stage);
    // A texture resource for a stage, which the surface holds one use count
    // on (1 added to its byte total) until it lets go of it.
    void SetTextureResourceStage(VelmarTextureResource* resource, int stage);
    // Calls alternate: with release false, puts the atlas's white 4 x 4 texel
    // block (key -1, made on first use) on stage 0 and answers its UV; with
    // true, ends the text run. A call out of turn does nothing.
    void GetWhiteTexelUV(TexelUV& out, bool release);
    // Flushes and clears every stage that holds the texture, which is about
    // to be deleted.
    void ForgetTexture(const Nimb::Texture* texture);

    // For tests.
    int VertexCount() const { return vertexCount_; }
    int IndexCount() const { return indexCount_; }
    const Nimb::VertexType* GetVertexType() const { return vertexType_; }

private:
    struct Stage {
        const void* current = nullptr;  // the texture or resource of the batch
        Nimb::Texture* bound = nullptr;
        VelmarTextureResource* owned = nullptr;  // holds one use count
    };

    static Nimb::Display* TargetDisplay();
    void Adopt(const Nimb::VertexType* type);
    [[nodiscard]] bool Fits(int vertexCount, int indexCount) const;
    void ReleaseOwned(Stage& stage);

    alignas(16) std::array<uint8_t, kVertexBytes> vertices_{};
    int vertexCount_ = 0;
    int vertexStride_ = 0;
    const Nimb::VertexType* vertexType_ = nullptr;
    std::array<uint16_t, kMaxIndices> indices_{};
    int indexCount_ = 0;
    std::array<Stage, kStages> stages_{};
    bool whiteTexelActive_ = false;
};
