// Nimb::Display of the null renderer, a recording display: capabilities that
// a test can set (all false by default), static vertex and index buffers in
// plain memory, the render kernel's uploads into them, texture-stage states
// with increasing handles, a state record that every Set call updates, the
// vertex-program and combiner managers, every draw with the state it was made
// in, and a log of the render calls.
//
// For 2D drawing it also turns vertex-format codes into vertex types, draws
// plain vertex arrays (indexed or not; each kept as a primitive draw with its
// vertices, indices and bound textures), keeps the viewport and 2D view, and
// creates render textures that keep their texels.
//
// The state record splits in two: the render state (blending, alpha test,
// depth writes, fog, culling, colour material, the states applied on each
// texture stage with their coordinate generation and texture matrix), which
// a material that changes it must put back, and the values each draw sets
// afresh (model matrix, loaded texture matrix, stage constants, bound
// textures, lighting).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/counted.h"
#include "engine/render_types.h"
#include "engine/vertex_program.h"

namespace Nimb {

class GeometryChunk;
class Texture;

// Capability codes.
constexpr int kCapabilityGlossRust = 1;
constexpr int kCapabilityVertexPrograms = 17;
constexpr int kCapabilityCombiners = 21;
// The capability the mesh code reads as hardware-skinning support.
constexpr int kCapabilityHardwareSkinning = 29;

// A vertex type: its id and record size. The instances are static and live
// as long as the program.
struct VertexType {
    uint32_t id;
    uint32_t size;
};

// Vertex-format codes of plain vertex arrays; the record sizes follow from the
// items (position 12 bytes, reciprocal w 4, colour 4, each texture coordinate
// pair 8).
enum VertexFormat : int {
    kVertexFormatXYZColor = 1,       // 16 bytes
    kVertexFormatXYZColorUV = 2,     // 24 bytes
    kVertexFormatXYZRHWColorUV = 3,  // 28 bytes, screen positions
    kVertexFormatXYZColorUVUV = 4,   // 32 bytes
};

// A screen rectangle in pixels.
struct ViewRect {
    int left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

// A vertex type declared item by item (the multi-texture material's own):
// streams of items, each an item type with its data type and semantic, or a
// copy of an earlier item over the same data.
class DeclaredVertexType : public ReferenceCount {
public:
    struct Item {
        int stream;
        int itemType;
        int dataType;
        int semantic;
        std::string name;
        int copyOf;  // the item type whose data this item reads, or -1
    };

    explicit DeclaredVertexType(uint32_t id) : type_{id, 0} {}

    void CreateStreams(int count) { streams_ = count; }
    void CreateItems(int stream, int count) { reserved_[stream] = count; }
    void AddItem(int stream, int itemType, int offset, int dataType, int semantic, const char* name,
                 int a, int b);
    // An item over the data of an item already added.
    void AddItem(int stream, int itemType, int copyOf, const char* name);

    const VertexType* GetType() const { return &type_; }
    int GetNumStreams() const { return streams_; }
    const std::vector<Item>& GetItems() const { return items_; }

private:
    VertexType type_;
    int streams_ = 0;
    std::map<int, int> reserved_;
    std::vector<Item> items_;
};

class VertexBuffer : public ReferenceCount {
public:
    VertexBuffer(uint32_t count, const VertexType* vertexType)
        : type(vertexType), bytes(std::size_t(count) * vertexType->size) {}
    const VertexType* type;
    std::vector<uint8_t> bytes;
};

class IndexBuffer : public ReferenceCount {
public:
    explicit IndexBuffer(uint32_t count) : indices(count) {}
    std::vector<uint16_t> indices;
};

class Display {
public:
    struct Calls {
        int capabilityQueries = 0;
        int colorConversions = 0;
        int vertexBuffersCreated = 0;
        int indexBuffersCreated = 0;
        int vertexUploads = 0;
        int indexUploads = 0;
    };

    static constexpr int kMaxStages = 8;

    struct StageState {
        int appliedState = 0;  // the handle applied on this stage, 0 none
        int texGenMode = 0;
        int texGenValue = 2;
        bool hasTextureMatrix = false;
        Matrix4 textureMatrix;
        friend bool operator==(const StageState&, const StageState&) = default;
    };

    // What a material that changes it must restore.
    struct RenderState {
        bool blend = false;
        int blendSource = 1;
        int blendDestination = 0;
        bool alphaTest = false;
        bool depthWrite = true;
        bool depthTest = true;
        int fogMode = 0;
        int cullMode = 1;
        int colorMaterialMode = 0;
        std::array<StageState, kMaxStages> stages{};
        friend bool operator==(const RenderState&, const RenderState&) = default;
    };

    // What every draw sets for itself.
    struct DrawValues {
        Matrix4 modelMatrix;
        Matrix4 loadedTextureMatrix;
        std::array<Color, kMaxStages> stageConstants{};
        std::array<const Texture*, kMaxStages> textures{};  // null: stage disabled
        float lightingOpacity = 1;
        std::size_t lightCount = 0;
        const VertexProgram* lightingProgram = nullptr;
        Color materialAmbient;  // the material colours the lighting used
        Color materialSpecular;
        const TextureCombiner* combiner = nullptr;  // enabled pixel program
        std::array<Color, TextureCombiner::kRegisters> combinerRegisters{};  // at the draw
    };

    // A draw of a plain vertex array (primitive codes: DPrimitive of
    // engine/geometry_chunk.h).
    struct PrimitiveDraw {
        bool indexed;
        int primitive;
        int primitiveCount;
        uint32_t vertexType;  // its id
        uint32_t vertexCount;
        std::vector<uint8_t> vertices;
        std::vector<uint16_t> indices;           // empty when not indexed
        std::array<const Texture*, 2> textures;  // bound on stages 0 and 1
    };

    struct Draw {
        const GeometryChunk* chunk;
        const VertexProgram* program;
        uint32_t indexCount;  // 0: the whole chunk
        RenderState state;
        DrawValues values;
    };

    Display();
    virtual ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    virtual bool GetCapability(int capability);
    bool HasCapability(int capability) { return GetCapability(capability); }
    void SetCapability(int capability, bool value) { capabilities_[capability] = value; }
    int GetNumTextureUnits() const { return textureUnits_; }
    void SetNumTextureUnits(int units) { textureUnits_ = units; }
    // The size in pixels of the target the display renders to. The null
    // renderer has no window, so it is 0 x 0 unless set.
    void GetTargetSize(int& width, int& height) const {
        width = targetWidth_;
        height = targetHeight_;
    }
    void SetTargetSize(int width, int height) {
        targetWidth_ = width;
        targetHeight_ = height;
    }
    // Whether vertex data may be shared between chunks.
    bool SupportsSharedVertices() const { return sharedVertices_; }
    // The frame being drawn; counts up from 1 (0 means "always").
    uint32_t GetFrameNumber() const { return frameNumber_; }
    void NextFrame() { ++frameNumber_; }
    void SetSupportsSharedVertices(bool on) { sharedVertices_ = on; }

    // Render state.
    const RenderState& GetRenderState() const { return state_; }
    const DrawValues& GetDrawValues() const { return values_; }
    const Color& GetSceneAmbient() const { return sceneAmbient_; }
    void SetSceneAmbient(const Color& c) { sceneAmbient_ = c; }
    void SetAlphaBlendFunction(int source, int destination);
    void SetAlphaBlendMode(bool on);
    void SetAlphaTestMode(bool on);
    void SetDepthWriteMode(bool on);
    void SetDepthTestMode(bool on);
    void SetFogMode(int mode);
    void SetCullMode(int mode);
    void SetColorMaterialMode(int mode);
    void SetTextureCoordGen(int stage, int mode, int value);
    void SetModelMatrix(const Matrix4& m);
    void LoadTextureMatrix(const Matrix4& m);
    void SetTextureMatrix(int stage, const Matrix4& m);
    void ResetTextureMatrix(int stage);
    void BindTexture(int stage, const Texture* texture);
    void DisableTextureStage(int stage);
    void SetTextureStageConstant(int stage, const Color& c);
    // Unbinds the texture of a stage (a draw value, like DisableTextureStage).
    void ClearTextureStage(int stage);
    // The pixel program of the next draws; null turns it off.
    void EnableCombiner(const TextureCombiner* combiner);
    void DisableCombiner() { EnableCombiner(nullptr); }
    // The engine's lighting set-up for the next draw, as far as it is seen.
    void SetLighting(const VertexProgram* program, std::size_t lights, float opacity,
                     const Color& ambient, const Color& specular);

    // 2D drawing: the type of a vertex-format code (null for an unknown
    // code), the plain draws, the viewport and the 2D view.
    const VertexType* GetVertexType(int format) const;
    void DrawPrimitive(const VertexType* type, int primitive, int primitiveCount,
                       const void* vertices, uint32_t vertexCount);
    void DrawIndexedPrimitive(const VertexType* type, int primitive, int primitiveCount,
                              const void* vertices, uint32_t vertexCount, const uint16_t* indices,
                              uint32_t indexCount);
    const std::vector<PrimitiveDraw>& GetPrimitiveDraws() const { return primitiveDraws_; }
    void SetViewport(const ViewRect& rect);
    void Set2DView(float left, float top, float right, float bottom, float nearZ, float farZ);
    void Set2DViewNormalized(bool on);
    const ViewRect& GetViewport() const { return viewport_; }
    const std::array<float, 6>& Get2DView() const { return view2D_; }
    bool Is2DViewNormalized() const { return view2DNormalized_; }

    // A new render texture with one reference and no texels yet (SetUp
    // gives it its size), or null when a test asked for creation to fail.
    Texture* CreateTexture();

    // Texture-stage states: handles count up from 1; 0 is failure.
    int CreateTextureStageState(int stage, const TextureArgs& color, const TextureArgs& alpha);
    void ApplyTextureStageState(int handle);
    void ReleaseTextureStageState(int handle);
    void ResetTextureStage(int stage);
    struct StageStateRecord {
        int stage;
        TextureArgs color;
        TextureArgs alpha;
    };
    // The live states by handle.
    const std::map<int, StageStateRecord>& GetTextureStageStates() const { return stageStates_; }
    const std::vector<int>& GetReleasedStates() const { return released_; }
    int GetStageStateCreations() const { return creations_; }

    // Takes a reference on type.
    void RegisterVertexType(DeclaredVertexType* type, int a, int b);
    std::size_t GetNumRegisteredVertexTypes() const { return vertexTypes_.size(); }

    // Null when a test took the manager away.
    VertexProgramManager* GetVertexProgramManager() {
        return hasProgramManager ? &programs_ : nullptr;
    }
    CombinerManager* GetCombinerManager() { return &combiners_; }

    // Called by a chunk's draw; indexCount 0 draws the whole chunk.
    void DrawChunk(const GeometryChunk* chunk, const VertexProgram* program, uint32_t indexCount);
    const std::vector<Draw>& GetDraws() const { return draws_; }

    // The call log: one line per render call, "Name(arguments)".
    const std::vector<std::string>& GetLog() const { return log_; }
    void ClearLog() {
        log_.clear();
        draws_.clear();
        primitiveDraws_.clear();
    }

    // Converts 32-bit colours in place from file order to display order; the
    // null renderer keeps the file's order.
    void ConvertColorArray(uint32_t* colors, std::size_t count);

    // The colour that new vertices receive.
    uint32_t DefaultColor() const { return defaultColor_; }
    void SetDefaultColor(uint32_t color) { defaultColor_ = color; }

    // A new buffer with one reference, or null (also when a test asked for
    // creation to fail).
    VertexBuffer* CreateStaticVertexBuffer(uint32_t count, const VertexType* type);
    IndexBuffer* CreateStaticIndexBuffer(uint32_t count);
    // The render kernel's uploads: the vertex upload answers false and the
    // index upload -1 on failure; otherwise the index upload answers 0.
    [[nodiscard]] bool UploadVertices(VertexBuffer* buffer, const void* vertices, uint32_t count,
                                      const VertexType* type);
    [[nodiscard]] int UploadIndices(IndexBuffer* buffer, const uint16_t* indices, uint32_t count);

    // Test switches.
    bool failBufferCreation = false;
    bool failUploads = false;
    bool failTextureCreation = false;
    // The n-th texture-stage state creation (counting from 1) fails; 0 never.
    int failStageStateCreation = 0;
    bool hasProgramManager = true;
    // Off: no log lines and no draw records (state is still kept).
    bool recording = true;

    const Calls& GetCalls() const { return calls_; }

private:
    void Log(std::string line);
    StageState* Stage(int stage);

    std::map<int, bool> capabilities_;
    int textureUnits_ = 8;
    int targetWidth_ = 0;
    int targetHeight_ = 0;
    uint32_t frameNumber_ = 1;
    bool sharedVertices_ = false;
    RenderState state_;
    DrawValues values_;
    Color sceneAmbient_;
    std::map<int, StageStateRecord> stageStates_;
    std::vector<int> released_;
    int nextHandle_ = 1;
    int creations_ = 0;
    std::vector<DeclaredVertexType*> vertexTypes_;
    VertexProgramManager programs_;
    CombinerManager combiners_;
    std::vector<Draw> draws_;
    std::vector<PrimitiveDraw> primitiveDraws_;
    ViewRect viewport_;
    std::array<float, 6> view2D_{};
    bool view2DNormalized_ = false;
    int texturesCreated_ = 0;
    std::vector<std::string> log_;
    uint32_t defaultColor_ = 0xFFFFFFFF;
    Calls calls_;
};

}  // namespace Nimb
