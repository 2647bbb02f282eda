// Nimb::Display of the null renderer: buffers, the recorded render state and
// the call log.
#include "engine/display.h"

#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/geometry_chunk.h"
#include "engine/texture.h"

namespace Nimb {

namespace {

// Lines longer than 159 characters are cut by snprintf, which keeps the buffer NUL-terminated.
std::string Text(const char* format, auto... values) {
    char line[160];
    std::snprintf(line, sizeof line, format, values...);
    return line;
}

// The byte count of one vertex item, by item type.
uint32_t ItemSize(int itemType) {
    switch (itemType) {
    case kItemPosition:
    case kItemNormal:
    case kItemExtraVector:
        return 12;
    case kItemColor:
    case kItemSpecular:
    case kItemPackedWeights:
    case kItemBlendIndices:
        return 4;
    default:
        if (itemType >= kItemTexCoord0 && itemType <= kItemTexCoordLast)
            return 8;
        if (itemType >= kItemWeights1 && itemType <= kItemWeights4)
            return uint32_t(itemType - kItemWeights1 + 1) * 4;
        // Unknown item types add nothing to the record's size.
        return 0;
    }
}

}  // namespace

void DeclaredVertexType::AddItem(int stream, int itemType, int, int dataType, int semantic,
                                 const char* name, int, int) {
    // copyOf -1 marks an item with its own data, and only such items grow the record's size; the
    // unnamed parameters are ignored.
    items_.push_back({stream, itemType, dataType, semantic, name ? name : "", -1});
    type_.size += ItemSize(itemType);
}

void DeclaredVertexType::AddItem(int stream, int itemType, int copyOf, const char* name) {
    // A copy reads the data of its original and adds nothing to the record.
    items_.push_back({stream, itemType, 0, 0, name ? name : "", copyOf});
}

Display::Display() = default;

Display::~Display() {
    // One Release per registration matches the AddRef in RegisterVertexType, so a type registered
    // twice is released twice.
    for (DeclaredVertexType* type : vertexTypes_)
        type->Release();
}

void Display::Log(std::string line) {
    // With recording off, state still changes but no line is kept.
    if (recording)
        log_.push_back(std::move(line));
}

Display::StageState* Display::Stage(int stage) {
    // A bad stage asserts in debug builds; without assertions it yields null, and callers skip the
    // state change but still log the call.
    assert(stage >= 0 && stage < kMaxStages);
    if (stage < 0 || stage >= kMaxStages)
        return nullptr;
    return &state_.stages[std::size_t(stage)];
}

void Display::SetAlphaBlendFunction(int source, int destination) {
    // Each setter stores its value first and then logs, so the stored state is kept whether or not
    // recording is on.
    state_.blendSource = source;
    state_.blendDestination = destination;
    Log(Text("SetAlphaBlendFunction(%d,%d)", source, destination));
}

void Display::SetAlphaBlendMode(bool on) {
    state_.blend = on;
    Log(Text("SetAlphaBlendMode(%d)", int(on)));
}

void Display::SetAlphaTestMode(bool on) {
    state_.alphaTest = on;
    Log(Text("SetAlphaTestMode(%d)", int(on)));
}

void Display::SetDepthWriteMode(bool on) {
    state_.depthWrite = on;
    Log(Text("SetDepthWriteMode(%d)", int(on)));
}

void Display::SetDepthTestMode(bool on) {
    state_.depthTest = on;
    Log(Text("SetDepthTestMode(%d)", int(on)));
}

void Display::SetFogMode(int mode) {
    state_.fogMode = mode;
    Log(Text("SetFogMode(%d)", mode));
}

void Display::SetCullMode(int mode) {
    state_.cullMode = mode;
    Log(Text("SetCullMode(%d)", mode));
}

void Display::SetColorMaterialMode(int mode) {
    state_.colorMaterialMode = mode;
    Log(Text("SetColorMaterialMode(%d)", mode));
}

void Display::SetTextureCoordGen(int stage, int mode, int value) {
    if (StageState* s = Stage(stage)) {
        s->texGenMode = mode;
        s->texGenValue = value;
    }
    Log(Text("SetTextureCoordGen(%d,%d,%d)", stage, mode, value));
}

void Display::SetModelMatrix(const Matrix4& m) {
    values_.modelMatrix = m;
    Log("SetModelMatrix");
}

void Display::LoadTextureMatrix(const Matrix4& m) {
    values_.loadedTextureMatrix = m;
    Log("LoadTextureMatrix");
}

// hasTextureMatrix marks a stage matrix as set; ResetTextureMatrix clears it and restores the
// identity.
void Display::SetTextureMatrix(int stage, const Matrix4& m) {
    if (StageState* s = Stage(stage)) {
        s->hasTextureMatrix = true;
        s->textureMatrix = m;
    }
    Log(Text("SetTextureMatrix(%d)", stage));
}

void Display::ResetTextureMatrix(int stage) {
    if (StageState* s = Stage(stage)) {
        s->hasTextureMatrix = false;
        s->textureMatrix = Matrix4::Identity();
    }
    Log(Text("ResetTextureMatrix(%d)", stage));
}

void Display::BindTexture(int stage, const Texture* texture) {
    // Stage only checks the index here; bound textures live in values_, not in StageState.
    if (Stage(stage) != nullptr)
        values_.textures[std::size_t(stage)] = texture;
    Log(Text("BindTexture(%d)", stage));
}

void Display::DisableTextureStage(int stage) {
    if (Stage(stage) != nullptr)
        values_.textures[std::size_t(stage)] = nullptr;
    Log(Text("DisableTextureStage(%d)", stage));
}

void Display::SetTextureStageConstant(int stage, const Color& c) {
    if (Stage(stage) != nullptr)
        values_.stageConstants[std::size_t(stage)] = c;
    Log(Text("SetTextureStageConstant(%d,%g,%g,%g,%g)", stage, double(c.r), double(c.g),
             double(c.b), double(c.a)));
}

void Display::ClearTextureStage(int stage) {
    // Same effect on values_ as DisableTextureStage; only the log line differs.
    if (Stage(stage) != nullptr)
        values_.textures[std::size_t(stage)] = nullptr;
    Log(Text("ClearTextureStage(%d)", stage));
}

void Display::EnableCombiner(const TextureCombiner* combiner) {
    // Null disables the combiner; while one is set, DrawChunk reads its registers, so it must
    // outlive its use.
    values_.combiner = combiner;
    Log(combiner ? "EnableCombiner(" + combiner->GetName() + ")" : std::string("DisableCombiner"));
}

void Display::SetLighting(const VertexProgram* program, std::size_t lights, float opacity,
                          const Color& ambient, const Color& specular) {
    values_.materialAmbient = ambient;
    values_.materialSpecular = specular;
    values_.lightingProgram = program;
    values_.lightCount = lights;
    values_.lightingOpacity = opacity;
    Log(Text("SetLightingState(%zu,%g)", lights, double(opacity)));
}

int Display::CreateTextureStageState(int stage, const TextureArgs& color,
                                     const TextureArgs& alpha) {
    // Every attempt is counted, failed ones too, so the attempt whose count equals
    // failStageStateCreation fails; 0 is the failure handle.
    ++creations_;
    if (creations_ == failStageStateCreation || Stage(stage) == nullptr) {
        Log(Text("CreateTextureStageState(%d)=0", stage));
        return 0;
    }
    // Handles rise by one per successful creation; released handles are listed in released_.
    const int handle = nextHandle_++;
    stageStates_.emplace(handle, StageStateRecord{stage, color, alpha});
    Log(Text("CreateTextureStageState(%d)=%d", stage, handle));
    return handle;
}

void Display::ApplyTextureStageState(int handle) {
    // A handle this display never made (or released) changes nothing.
    const auto it = stageStates_.find(handle);
    // The handle lands on the stage it was created for; this call takes no stage of its own.
    if (it != stageStates_.end())
        state_.stages[std::size_t(it->second.stage)].appliedState = handle;
    Log(Text("ApplyTextureStageState(%d)", handle));
}

void Display::ReleaseTextureStageState(int handle) {
    const auto it = stageStates_.find(handle);
    if (it != stageStates_.end()) {
        StageState& s = state_.stages[std::size_t(it->second.stage)];
        // Cleared only if this handle is the one applied, so releasing an unapplied state leaves
        // the stage's current state alone.
        if (s.appliedState == handle)
            s.appliedState = 0;
        stageStates_.erase(it);
        released_.push_back(handle);
    }
    Log(Text("ReleaseTextureStageState(%d)", handle));
}

void Display::ResetTextureStage(int stage) {
    // Drops the applied state without releasing its record, which stays in stageStates_.
    if (StageState* s = Stage(stage))
        s->appliedState = 0;
    Log(Text("ResetTextureStage(%d)", stage));
}

void Display::RegisterVertexType(DeclaredVertexType* type, int, int) {
    // The reference taken here is given back in ~Display; the two int parameters are ignored.
    type->AddRef();
    vertexTypes_.push_back(type);
    Log(Text("RegisterVertexType(%u)", unsigned(type->GetType()->id)));
}

void Display::DrawChunk(const GeometryChunk* chunk, const VertexProgram* program,
                        uint32_t indexCount) {
    if (!recording)
        return;
    // Registers are fetched at draw time, before the record is pushed.
    if (values_.combiner != nullptr)
        values_.combinerRegisters = values_.combiner->GetRegisters();
    // Each record pairs the chunk, program and index count with the current state_ and values_.
    draws_.push_back({chunk, program, indexCount, state_, values_});
    Log(Text("Draw(%s,%u)", program ? program->GetName().c_str() : "-", unsigned(indexCount)));
}

const VertexType* Display::GetVertexType(int format) const {
    // Only these four formats are known; any other gives null, which the draw calls log as type 0
    // and record with no vertex bytes.
    static const VertexType kTypes[] = {
        {kVertexFormatXYZColor, 16},
        {kVertexFormatXYZColorUV, 24},
        {kVertexFormatXYZRHWColorUV, 28},
        {kVertexFormatXYZColorUVUV, 32},
    };
    for (const VertexType& type : kTypes)
        if (int(type.id) == format)
            return &type;
    return nullptr;
}

void Display::DrawPrimitive(const VertexType* type, int primitive, int primitiveCount,
                            const void* vertices, uint32_t vertexCount) {
    Log(Text("DrawPrimitive(%u,%d,%d,%u)", type ? unsigned(type->id) : 0u, primitive,
             primitiveCount, unsigned(vertexCount)));
    if (!recording)
        return;
    const auto* bytes = static_cast<const uint8_t*>(vertices);
    // Bytes are kept only when both type and data are given, count times the type's size: 3
    // vertices of a 24-byte type give 72 bytes.
    const std::size_t size = type && bytes ? std::size_t(vertexCount) * type->size : 0;
    primitiveDraws_.push_back({false,
                               primitive,
                               primitiveCount,
                               type ? type->id : 0,
                               vertexCount,
                               std::vector<uint8_t>(bytes, bytes + size),
                               {},
                               {values_.textures[0], values_.textures[1]}});
}

void Display::DrawIndexedPrimitive(const VertexType* type, int primitive, int primitiveCount,
                                   const void* vertices, uint32_t vertexCount,
                                   const uint16_t* indices, uint32_t indexCount) {
    Log(Text("DrawIndexedPrimitive(%u,%d,%d,%u,%u)", type ? unsigned(type->id) : 0u, primitive,
             primitiveCount, unsigned(vertexCount), unsigned(indexCount)));
    if (!recording)
        return;
    const auto* bytes = static_cast<const uint8_t*>(vertices);
    const std::size_t size = type && bytes ? std::size_t(vertexCount) * type->size : 0;
    // Null indices give an empty index list; indexCount then appears only in the log.
    primitiveDraws_.push_back(
        {true,
         primitive,
         primitiveCount,
         type ? type->id : 0,
         vertexCount,
         std::vector<uint8_t>(bytes, bytes + size),
         indices ? std::vector<uint16_t>(indices, indices + indexCount) : std::vector<uint16_t>(),
         {values_.textures[0], values_.textures[1]}});
}

void Display::SetViewport(const ViewRect& rect) {
    viewport_ = rect;
    Log(Text("SetViewport(%d,%d,%d,%d)", rect.left, rect.top, rect.right, rect.bottom));
}

void Display::Set2DView(float left, float top, float right, float bottom, float nearZ, float farZ) {
    view2D_ = {left, top, right, bottom, nearZ, farZ};
    Log(Text("Set2DView(%g,%g,%g,%g,%g,%g)", double(left), double(top), double(right),
             double(bottom), double(nearZ), double(farZ)));
}

void Display::Set2DViewNormalized(bool on) {
    view2DNormalized_ = on;
    Log(Text("Set2DViewNormalized(%d)", int(on)));
}

Texture* Display::CreateTexture() {
    // A forced failure returns before counting, so texturesCreated_ counts only attempts past this
    // test; the nothrow new may still give null.
    if (failTextureCreation) {
        Log("CreateTexture=0");
        return nullptr;
    }
    ++texturesCreated_;
    Log(Text("CreateTexture=%d", texturesCreated_));
    return new (std::nothrow) Texture("render-texture", this);
}

bool Display::GetCapability(int capability) {
    ++calls_.capabilityQueries;
    const auto it = capabilities_.find(capability);
    // Every query counts; a capability never set reads as false.
    return it != capabilities_.end() && it->second;
}

// The colors are left as they are; only the call is counted.
void Display::ConvertColorArray(uint32_t*, std::size_t) { ++calls_.colorConversions; }

VertexBuffer* Display::CreateStaticVertexBuffer(uint32_t count, const VertexType* type) {
    // A forced failure or a null type returns null without counting a creation.
    if (failBufferCreation || type == nullptr)
        return nullptr;
    ++calls_.vertexBuffersCreated;
    // The nothrow new may give null after the creation was counted.
    return new (std::nothrow) VertexBuffer(count, type);
}

IndexBuffer* Display::CreateStaticIndexBuffer(uint32_t count) {
    if (failBufferCreation)
        return nullptr;
    ++calls_.indexBuffersCreated;
    return new (std::nothrow) IndexBuffer(count);
}

bool Display::UploadVertices(VertexBuffer* buffer, const void* vertices, uint32_t count,
                             const VertexType* type) {
    ++calls_.vertexUploads;
    // Example: 10 vertices of a 16-byte type need 160 bytes; an upload larger than the buffer
    // fails instead of being cut, and each call is counted even when it fails.
    const std::size_t bytes = std::size_t(count) * (type ? type->size : 0);
    if (failUploads || buffer == nullptr || type == nullptr || bytes > buffer->bytes.size())
        return false;
    // memcpy is skipped for zero bytes, so a count of 0 with null vertices succeeds.
    if (bytes > 0)
        std::memcpy(buffer->bytes.data(), vertices, bytes);
    return true;
}

int Display::UploadIndices(IndexBuffer* buffer, const uint16_t* indices, uint32_t count) {
    ++calls_.indexUploads;
    // count is in indices, each copied as 2 bytes of uint16_t; -1 reports failure and 0 success.
    if (failUploads || buffer == nullptr || count > buffer->indices.size())
        return -1;
    if (count > 0)
        std::memcpy(buffer->indices.data(), indices, std::size_t(count) * 2);
    return 0;
}

}  // namespace Nimb
