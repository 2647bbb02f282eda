// The gloss-rust material and its plugin.
#include "material/gloss_rust_material.h"

#include <algorithm>

#include "material/material_support.h"
#include "material/material_types.h"

namespace Nimb {

namespace {

// Gloss strengths at or below 1/255 draw nothing visible.
constexpr double kGlossThreshold = 0.003921569;
// Rust age splits here. Below it, gloss fades as (1 - 2 * age); above it, rust shows with strength
// (age - 0.5) * 2 and specular dims.
constexpr float kRustMidpoint = 0.5f;
// Chunks whose flags carry this bit keep their vertex data to themselves.
constexpr uint32_t kChunkOwnVertices = 0x1000;

// Used in place of a matrix the caller does not pass, or a view transform the viewport lacks.
const Matrix4 kIdentity;

// The stage pairs: gloss on stages 0 and 1, rust on stages 0 and 1.
struct StagePair {
    // The texture stage whose state the color and alpha arguments are created for.
    int stage;
    TextureArgs color;
    TextureArgs alpha;
};
// Built on first call and shared by every plugin. The order fixes the handle layout: handles 0 and
// 1 are gloss and 2 and 3 are rust, which ApplyHandles(display, 0) and ApplyHandles(display, 2)
// rely on.
const std::array<StagePair, 4>& StagePairs() {
    static const std::array<StagePair, 4> pairs{{
        {0,
         {0, 2, kModeColor, 1, {0, 0, 0}, {0, 0, 2}, {0, 3, 3}, {0, 3, 3}},
         {0, 1, kModeAlpha, 0, {0, 1, 0}, {0, 3, 3}, {0, 3, 3}, {0, 3, 3}}},
        {1,
         {1, 1, kModeColor, 7, {0, 0, 2}, {0, 0, 0}, {0, 0, 3}, {0, 3, 3}},
         {1, 1, kModeAlpha, 0, {0, 1, 1}, {0, 3, 3}, {0, 3, 3}, {0, 3, 3}}},
        {0,
         {0, 2, kModeColor, 1, {0, 0, 0}, {0, 0, 2}, {0, 3, 3}, {0, 3, 3}},
         {0, 1, kModeAlpha, 1, {1, 1, 2}, {0, 1, 3}, {0, 3, 3}, {0, 3, 3}}},
        {1,
         {1, 1, kModeColor, 7, {0, 0, 3}, {0, 0, 0}, {0, 1, 0}, {0, 3, 3}},
         {1, 1, kModeAlpha, 0, {0, 1, 1}, {0, 3, 3}, {0, 3, 3}, {0, 3, 3}}},
    }};
    return pairs;
}

// A chunk without the property reads as age 0, fully glossy. Chunks made by CreateGeometryChunk
// start at 0.
float RustAgeOf(const GeometryChunk* chunk) {
    float age = 0;
    if (!chunk->GetChunkProperty(RustAgeName().c_str(), age))
        return 0;
    return age;
}

// For gloss 1 and age 0.25: 0.5 > threshold, so gloss is visible. At age 0.5 the product is 0, and
// above 0.5 it is negative, so gloss is not visible for any positive gloss amount.
bool GlossVisible(float rustAge, float glossAmount) {
    return double((1 - 2 * rustAge) * glossAmount) > kGlossThreshold;
}

}  // namespace

// ---- material

VelmarGlossRustMaterial::VelmarGlossRustMaterial(MaterialManager* manager,
                                                 MaterialChunkCache* chunkCache,
                                                 AlphaBlendCache* blendCache, unsigned count,
                                                 const int* handles)
    : ReflectiveMaterial(GetMaterialType(kTypeGlossRust).typeName, manager, chunkCache, blendCache,
                         count, handles) {}

GeometryChunk* VelmarGlossRustMaterial::CreateGeometryChunk(uint32_t vertices, uint32_t faces,
                                                            uint32_t indices, uint32_t faceNormals,
                                                            GeometryType type,
                                                            GeometryChunkCreateHint* hint) {
    GeometryChunk* chunk =
        ReflectiveMaterial::CreateGeometryChunk(vertices, faces, indices, faceNormals, type, hint);
    if (chunk == nullptr)
        return nullptr;
    // Chunks without the own-vertices bit have their vertex data marked shared.
    if (!(chunk->GetFlags() & kChunkOwnVertices))
        chunk->SetVertexDataShared(0, -3, false);
    // The age is set to 0 only when adding the property succeeds.
    if (chunk->AddChunkProperty(RustAgeName().c_str()))
        chunk->SetChunkProperty(RustAgeName().c_str(), 0.0f);
    return chunk;
}

// If the manager's instance for this type name is missing or is not this class, it is released and
// null returned, so no caller gets a mistyped clone.
Material* VelmarGlossRustMaterial::Clone() const {
    Material* made = CreateInstance(GetMaterialType(kTypeGlossRust).typeName, GetManager());
    auto* copy = dynamic_cast<VelmarGlossRustMaterial*>(made);
    if (copy == nullptr) {
        if (made != nullptr)
            made->Release();
        return nullptr;
    }
    copy->ReflectiveMaterial::InitInstance(*this);
    return copy;
}

// Equal only to another material of this exact class whose reflective state compares equal.
bool VelmarGlossRustMaterial::IsEqual(const Material* other) const {
    const auto* o = dynamic_cast<const VelmarGlossRustMaterial*>(other);
    return o != nullptr && ReflectiveMaterial::Equals(*o);
}

// Stage 1 is reset before stage 0, after the base state is cleared.
void VelmarGlossRustMaterial::ClearDisplayState(Display* display) const {
    OneTextureMaterial::ClearDisplayState(display);
    display->ResetTextureStage(1);
    display->ResetTextureStage(0);
}

// The same value goes into all four channels of both stages. For gloss 0.8 and age 0.25, v = 0.8 *
// 0.5 = 0.4.
void VelmarGlossRustMaterial::SetGlossConstant(Display* display, float rustAge) const {
    const float v = GetGlossAmount() * (1 - 2 * rustAge);
    display->SetTextureStageConstant(0, {v, v, v, v});
    display->SetTextureStageConstant(1, {v, v, v, v});
}

// RGB is the clamped ambient light sum times the ambient colour saved before RenderOne forced
// white. Alpha is the rust strength: age 0.75 gives 0.5, and any age up to 0.5 gives 0.
void VelmarGlossRustMaterial::SetRustConstant(Display* display, const LightList* lights,
                                              const Color& ambient, float rustAge) const {
    const Color s = ColorClamp(AmbientSum(display, lights, true));
    const Color c{s.r * ambient.r, s.g * ambient.g, s.b * ambient.b,
                  std::max(0.0f, (rustAge - kRustMidpoint) * 2)};
    display->SetTextureStageConstant(0, c);
    display->SetTextureStageConstant(1, c);
}

void VelmarGlossRustMaterial::SetReflectionMatrix(Display* display, const Matrix4& s) const {
    // The transpose of the source's rotation, without its translation.
    const float values[16] = {s[0], s[1], s[2],  0, s[4], s[5], s[6], 0,
                              s[8], s[9], s[10], 0, 0,    0,    0,    1};
    // The product with the material's texture matrix is both loaded and set on stage 1.
    Matrix4 t;
    Matrix4Multiply(MatrixFromValues(values), GetTextureMatrix(), t);
    display->LoadTextureMatrix(t);
    display->SetTextureMatrix(1, t);
}

// Applies two consecutive stage handles, starting at `first`. Callers check the handle count
// before calling.
void VelmarGlossRustMaterial::ApplyHandles(Display* display, unsigned first) const {
    display->ApplyTextureStageState(GetHandles()[first]);
    display->ApplyTextureStageState(GetHandles()[first + 1]);
}

void VelmarGlossRustMaterial::Light(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                                    VertexProgram* program, const LightList* lights,
                                    const Matrix4& matrix) const {
    // Opacity is the material's opacity times the chunk's. The model matrix is set after the
    // lighting state.
    SetLightingState(display, ViewTransformOf(viewport), chunk, program, lights, &matrix,
                     GetOpacity() * chunk->GetOpacity(), 0);
    display->SetModelMatrix(matrix);
}

void VelmarGlossRustMaterial::Draw(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                                   VertexProgram* program, const Range& range) const {
    // Null indices means the whole chunk; otherwise only the given primitives are drawn.
    if (range.indices == nullptr)
        chunk->RenderGeometry(display, viewport, program, true, 0);
    else
        chunk->RenderPrimitives(display, viewport, program, range.indexCount, range.indices,
                                range.primitiveCount, range.primitive, true, 0);
}

// Draws one chunk with either a gloss pass or a rust pass, never both. Without a reflection
// texture nothing is drawn. Ambient is forced to white and specular may be dimmed while drawing;
// both are restored at the end.
void VelmarGlossRustMaterial::RenderOne(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                                        const LightList* lights, const Matrix4* matrix,
                                        const Range& range) const {
    Texture* reflection = GetReflectionTexture();
    if (reflection == nullptr)
        return;
    const Matrix4& m = matrix ? *matrix : kIdentity;
    const Color ambient = GetAmbientColor();
    SetAmbientColor({1, 1, 1, 1});
    const float rustAge = RustAgeOf(chunk);
    const Color specular = GetSpecularColor();
    // For age 0.8, specular is scaled by 1 - 0.3 = 0.7.
    if (rustAge > kRustMidpoint)
        SetSpecularColor(ColorScale(specular, 1 - (rustAge - kRustMidpoint)));

    VertexProgram* program = chunk->GetVertexProgram(0);
    OneTextureMaterial::SetDisplayState(display);
    const unsigned count = GetHandleCount();
    // The reflection texture is bound to stage 1 only when the material has stage handles.
    if (count != 0)
        reflection->Bind(1);
    Light(display, viewport, chunk, program, lights, m);
    if (GlossVisible(rustAge, GetGlossAmount())) {
        ChangeTexGen(display, program == nullptr);
        if (count >= 2)
            ApplyHandles(display, 0);
        SetGlossConstant(display, rustAge);
        const bool kind1 = reflection->GetKind() == 1;
        // Sphere coordinates are computed for the chunk when the sphere-map option is off and the
        // texture is not kind 1. The view-based reflection matrix instead needs a viewport, the
        // camera-reflection option and a loaded kind-1 texture.
        if (!(GetOptions() & kOptionSphereMap) && !kind1) {
            SetSphericalTexureCoordinates(chunk, &m);
        } else if (viewport != nullptr && (GetOptions() & kOptionCameraReflection) &&
                   reflection->IsLoaded() && kind1) {
            const Matrix4* view = ViewTransformOf(viewport);
            SetReflectionMatrix(display, view ? *view : kIdentity);
        }
        Draw(display, viewport, chunk, program, range);
        // Stage 1's texture-coordinate generation and matrix are restored before the common
        // cleanup.
        if (UsesTexGen())
            display->SetTextureCoordGen(1, 0, 2);
        display->ResetTextureMatrix(1);
    } else {
        // This branch also covers ages below the midpoint when the gloss amount is near zero; the
        // rust constant's alpha is then 0.
        if (count >= 4)
            ApplyHandles(display, 2);
        SetRustConstant(display, lights, ambient, rustAge);
        Draw(display, viewport, chunk, program, range);
    }
    ClearDisplayState(display);
    SetAmbientColor(ambient);
    SetSpecularColor(specular);
}

void VelmarGlossRustMaterial::RenderChunk(Display* display, ViewPort* viewport,
                                          GeometryChunk* chunk, const LightList* lights,
                                          const Matrix4* matrix, int) const {
    // The whole-chunk range; the trailing int argument is ignored.
    RenderOne(display, viewport, chunk, lights, matrix, {0, nullptr, 0, 0});
}

void VelmarGlossRustMaterial::RenderPrimitives(Display* display, ViewPort* viewport,
                                               GeometryChunk* chunk, const LightList* lights,
                                               const Matrix4* matrix, unsigned indexCount,
                                               const uint16_t* indices, unsigned primitiveCount,
                                               int primitive, int) const {
    RenderOne(display, viewport, chunk, lights, matrix,
              {indexCount, indices, primitiveCount, primitive});
}

// Batch drawing in two passes sharing one state setup. The first pass draws gloss for each chunk
// whose gloss is visible. The second draws rust for each chunk aged at or above the midpoint,
// after the gloss stages are restored.
void VelmarGlossRustMaterial::RenderNumChunks(Display* display, ViewPort* viewport,
                                              GeometryChunk* const* chunks,
                                              const LightList* const* lights,
                                              const Matrix4* const* matrices, unsigned count,
                                              int) const {
    Texture* reflection = GetReflectionTexture();
    // The lights and matrices arrays may be null, and so may individual matrix entries.
    if (reflection == nullptr || count == 0 || chunks == nullptr)
        return;
    const Range whole{0, nullptr, 0, 0};
    auto lightsOf = [&](unsigned i) { return lights ? lights[i] : nullptr; };
    auto matrixOf = [&](unsigned i) -> const Matrix4& {
        return matrices && matrices[i] ? *matrices[i] : kIdentity;
    };
    const Color ambient = GetAmbientColor();
    SetAmbientColor({1, 1, 1, 1});
    // The texture-generation mode follows the first chunk's vertex program. It is changed in the
    // loop only when a chunk's program presence differs, avoiding redundant state changes.
    bool noProgram = chunks[0]->GetVertexProgram(0) == nullptr;
    const bool kind1 = reflection->GetKind() == 1;
    const unsigned handles = GetHandleCount();

    OneTextureMaterial::SetDisplayState(display);
    if (handles != 0)
        reflection->Bind(1);
    ChangeTexGen(display, noProgram);
    if (handles >= 2)
        ApplyHandles(display, 0);
    for (unsigned i = 0; i < count; ++i) {
        GeometryChunk* chunk = chunks[i];
        const float rustAge = RustAgeOf(chunk);
        if (!GlossVisible(rustAge, GetGlossAmount()))
            continue;
        SetGlossConstant(display, rustAge);
        if (!(GetOptions() & kOptionSphereMap) && !kind1)
            SetSphericalTexureCoordinates(chunk, &matrixOf(i));
        else if (viewport != nullptr && reflection->IsLoaded() && kind1)
            SetReflectionMatrix(display, matrixOf(i));
        VertexProgram* program = chunk->GetVertexProgram(0);
        if ((program == nullptr) != noProgram) {
            noProgram = program == nullptr;
            ChangeTexGen(display, noProgram);
        }
        Light(display, viewport, chunk, program, lightsOf(i), matrixOf(i));
        Draw(display, viewport, chunk, program, whole);
    }
    // Gloss-pass state on stage 1 is undone before the rust handles are applied.
    display->ResetTextureMatrix(1);
    if (UsesTexGen())
        display->SetTextureCoordGen(1, 0, 2);
    if (handles >= 4)
        ApplyHandles(display, 2);
    for (unsigned i = 0; i < count; ++i) {
        GeometryChunk* chunk = chunks[i];
        const float rustAge = RustAgeOf(chunk);
        if (rustAge < kRustMidpoint)
            continue;
        // Specular is saved and restored per chunk, so each chunk's scaling starts from the
        // original value.
        const Color specular = GetSpecularColor();
        SetSpecularColor(ColorScale(specular, 1 - (rustAge - kRustMidpoint)));
        SetRustConstant(display, lightsOf(i), ambient, rustAge);
        Light(display, viewport, chunk, chunk->GetVertexProgram(0), lightsOf(i), matrixOf(i));
        Draw(display, viewport, chunk, chunk->GetVertexProgram(0), whole);
        SetSpecularColor(specular);
    }
    ClearDisplayState(display);
    SetAmbientColor(ambient);
}

// ---- plugin

VelmarGlossRustMaterialPlugin::VelmarGlossRustMaterialPlugin()
    : OneTextureMaterialPlugin(GetMaterialType(kTypeGlossRust).typeName,
                               GetMaterialType(kTypeGlossRust).id.Text().c_str()) {}

// Handles are released only if CreateResources recorded a display.
VelmarGlossRustMaterialPlugin::~VelmarGlossRustMaterialPlugin() {
    if (display_ != nullptr)
        for (unsigned i = 0; i < count_; ++i)
            display_->ReleaseTextureStageState(handles_[i]);
}

// Without the capability or a display, the caller is pointed to the plain one-texture type.
bool VelmarGlossRustMaterialPlugin::IsSupported(Display* display, PString& fallbackType) {
    if (display != nullptr && display->HasCapability(kCapabilityGlossRust))
        return true;
    fallbackType = OneTextureMaterial::UndecoratedType();
    return false;
}

// The four stage states are created once per plugin, on the first call with a display. Later calls
// return true as soon as count_ is nonzero. A handle of 0 means creation failed.
bool VelmarGlossRustMaterialPlugin::CreateResources(RenderKernel* kernel) {
    CreatePluginResources(kernel);
    Display* display = kernel ? kernel->GetDisplay() : nullptr;
    if (display == nullptr)
        return false;
    if (count_ != 0)
        return true;
    // Stored first so the destructor releases the handles with the same display that made them.
    display_ = display;
    for (const StagePair& pair : StagePairs()) {
        const int handle = display->CreateTextureStageState(pair.stage, pair.color, pair.alpha);
        if (handle == 0) {
            // All four or none: give back what this attempt made.
            for (unsigned i = 0; i < count_; ++i) {
                display->ReleaseTextureStageState(handles_[i]);
                handles_[i] = 0;
            }
            count_ = 0;
            return false;
        }
        handles_[count_++] = handle;
    }
    return true;
}

Material* VelmarGlossRustMaterialPlugin::CreateMaterial(MaterialManager* manager,
                                                        RenderKernel* kernel) {
    // No material without its stage handles. Each material gets count_ and a pointer into the
    // plugin's own handle array.
    if (!CreateResources(kernel))
        return nullptr;
    auto* material = new VelmarGlossRustMaterial(manager, GetChunkCache(), GetAlphaBlendCache(),
                                                 count_, handles_.data());
    material->Assign(this);
    return material;
}

}  // namespace Nimb
