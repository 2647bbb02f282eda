// The bump material family and its plugins.
#include "material/bump_material.h"

#include <cmath>
#include <type_traits>

#include "material/bump_programs.h"
#include "material/material_support.h"
#include "mesh/geometry_chunk_formats.h"

namespace Nimb {

// The tangent-carrying record of the PNTA members.
template <>
struct VertexTraits<PackedVertexPNTA> {
    static constexpr uint32_t kTypeID = kVertexTypePNTA;
};
using ChunkPNTA = GeometryChunkTemplate<PackedVertexPNTA, GeometryChunkSingleStream>;

namespace {

constexpr const char* kVertexGroup = "VelmarBumpMaterial_Vtx";
constexpr const char* kColVertexGroup = "VelmarBumpColMaterial_Vtx";
// These are the vertex format numbers given to CreateProgram. In the kinds below the plain vertex
// group goes with PNTA and the col group with PCNTA.
constexpr int kFormatPNTA = 99;
constexpr int kFormatPCNTA = 40;

// Locals of the vertex programs and registers of the combiners.
constexpr int kLocalLightPosition = 5;
constexpr int kLocalSpotParameters = 6;
constexpr int kLocalLightDirection = 7;
constexpr int kLocalCameraPosition = 13;
constexpr int kRegisterLightDiff = 0;
constexpr int kRegisterLightAmb = 1;
constexpr int kRegisterLerp = 2;
// This is the alpha of the specular register, whatever the light's or the material's alpha.
constexpr float kSpecularAlpha = 0.75f;

// Blend factors of the additive spot pass: source alpha (4) or one (1), one.
constexpr int kFactorOne = 1;
// Ordinary spot passes blend with source alpha; the spot pass in RenderGloss blends with one.
constexpr int kFactorSourceAlpha = 4;
// Gloss strengths at or below 1/255 draw nothing visible.
constexpr float kGlossThreshold = 0.0039215687f;
// Chunks whose flags carry this bit keep their vertex data to themselves.
constexpr uint32_t kChunkOwnVertices = 0x1000;
constexpr float kPi = 3.1415927f;

// This default-constructed matrix is used wherever a world or view matrix pointer is null.
const Matrix4 kIdentity;

// SetEnvironmentTextureProvider sets this once for every bump material. While it is null,
// RenderChunk clears the environment stage.
EnvironmentTextureProvider gEnvironmentProvider = nullptr;

// V x inverse(world): light and camera from the view's space into the
// model's object space as the programs see them.
Matrix4 ObjectSpace(const Matrix4& view, const Matrix4& world) {
    Matrix4 inverse;
    // A singular world matrix falls back to identity, so the result is the view matrix alone.
    if (!world.Invert(inverse))
        inverse = Matrix4::Identity();
    Matrix4 out;
    Matrix4Multiply(view, inverse, out);
    return out;
}

// Where the view transform puts the camera: the origin of the view's space.
Vector3 CameraPosition(const Matrix4& view) {
    Matrix4 inverse;
    // A singular view puts the camera at the origin.
    if (!view.Invert(inverse))
        return {};
    return {inverse[12], inverse[13], inverse[14]};
}

Color Lit(const Color& light, const Color& material, float alpha) {
    // The result is the component products with an alpha the caller picks: light (1, 0.5, 0) on
    // material (0.5, 0.5, 1) gives (0.5, 0.25, 0).
    return {light.r * material.r, light.g * material.g, light.b * material.b, alpha};
}

void BindOrDisable(Display* display, Texture* texture, int stage) {
    // A missing texture turns its stage off instead of leaving the previous binding in place.
    if (texture != nullptr)
        texture->Bind(stage);
    else
        display->DisableTextureStage(stage);
}

float RustAgeOf(const GeometryChunk* chunk) {
    float age = 0;
    // A chunk without the property reads as age 0, which is the case for chunks made while the
    // kind has no rust age.
    return chunk->GetChunkProperty(RustAgeName().c_str(), age) ? age : 0.0f;
}

}  // namespace

// kBumpTex and kBumpColTex have no second texture and no parent, and repeat one name in the last
// two pass-name fields. kBumpTex's fallback of kMaterialTypeCount makes IsSupported offer the
// undecorated one-texture type.
const BumpKind kBumpTex = {kTypeBump,
                           kMaterialTypeCount,
                           kVertexGroup,
                           "VelmarBump_ParallelLight",
                           "VelmarBump_SpotLight",
                           "VelmarBumpMat_ParallelLight",
                           "VelmarBumpMat_ParallelLight",
                           kFormatPNTA,
                           BumpKind::kNoSecond,
                           false,
                           false,
                           false,
                           nullptr};
// Activate skips the second texture for this type. RenderChunk binds the provider's environment
// texture at stage 3 in its place.
const BumpKind kBumpEnv = {kTypeBumpEnv,
                           kTypeOneTexNoAlpha,
                           kVertexGroup,
                           "VelmarBumpEnv_ParallelLight",
                           "VelmarBumpEnv_SpotLight",
                           "VelmarBumpEnvMat_ParallelLight",
                           "VelmarBumpEnvMat_SpotLight",
                           kFormatPNTA,
                           BumpKind::kEnvironment,
                           true,
                           true,
                           false,
                           &kBumpTex};
// A kGloss second texture sends RenderChunk through RenderGloss. On the one-texture base,
// SetDisplayState then binds the second texture at stage 3.
const BumpKind kBumpGloss = {kTypeBumpGloss,
                             kTypeGlossRust,
                             kVertexGroup,
                             "VelmarBumpGloss_ParallelLight",
                             "VelmarBumpGloss_SpotLight",
                             "VelmarBumpGlossMat_ParallelLight",
                             "VelmarBumpGlossMat_SpotLight",
                             kFormatPNTA,
                             BumpKind::kGloss,
                             false,
                             true,
                             true,
                             &kBumpTex};
const BumpKind kBumpColTex = {kTypeBumpColor,
                              kTypeColorOneTextureVS,
                              kColVertexGroup,
                              "VelmarBumpCol_ParallelLight",
                              "VelmarBumpCol_SpotLight",
                              "VelmarBumpColMat_ParallelLight",
                              "VelmarBumpColMat_ParallelLight",
                              kFormatPCNTA,
                              BumpKind::kNoSecond,
                              false,
                              false,
                              false,
                              nullptr};
// The second kind is kEnvironment but the type is not kTypeBumpEnv. So Activate does activate its
// second texture, and RenderChunk binds no provider texture. Through its parent kBumpColTex, a
// kBumpColTex material's IsEqual can accept it, but not the other way round.
const BumpKind kBumpGlossCol = {kTypeBumpGlossCol,
                                kTypeBumpColor,
                                kColVertexGroup,
                                "VelmarBumpGlossCol_ParallelLight",
                                "VelmarBumpGlossCol_SpotLight",
                                "VelmarBumpGlossColMat_ParallelLight",
                                "VelmarBumpGlossColMat_SpotLight",
                                kFormatPCNTA,
                                BumpKind::kEnvironment,
                                true,
                                true,
                                true,
                                &kBumpColTex};

void SetEnvironmentTextureProvider(EnvironmentTextureProvider provider) {
    // One provider serves every bump kind.
    gEnvironmentProvider = provider;
}

// ---- material

template <class Base>
BumpMaterialCore<Base>::BumpMaterialCore(const BumpKind& kind, MaterialManager* manager,
                                         MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
                                         AlphaBlendCache* blendCache, const BumpPrograms& programs)
    : Base(GetMaterialType(kind.type).typeName, manager, chunkCache, maskCache, blendCache),
      kind_(kind) {
    // The material refers to the same four program and combiner objects as the set it is given.
    programs_.parallelVertex.Reset(programs.parallelVertex.Get());
    programs_.parallelCombiner.Reset(programs.parallelCombiner.Get());
    programs_.spotVertex.Reset(programs.spotVertex.Get());
    programs_.spotCombiner.Reset(programs.spotCombiner.Get());
    // A quarter turn about x: rows (1,0,0,0), (0,0,1,0), (0,-1,0,0), (0,0,0,1).
    cubeMatrix_.m = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    // The alpha hint starts at 0; SetTexture by name sets it to -1 after a successful load.
    this->SetAlphaHint(0);
}

template <class Base>
GeometryChunk* BumpMaterialCore<Base>::CreateGeometryChunk(uint32_t vertices, uint32_t faces,
                                                           uint32_t indices, uint32_t faceNormals,
                                                           Material::GeometryType type,
                                                           GeometryChunkCreateHint* hint) {
    bool shared = false;
    // The hint changes only when its options are marked valid, and the caller's own hint is the
    // one changed.
    if (hint != nullptr && (hint->validMask & GeometryChunkCreateHint::kOptionsValid)) {
        // The programs light every vertex: normals are never kept apart.
        hint->bits &= ~kHintSeparateNormals;
        // A shared request is also marked shared-capable, and it sets up shared vertex data below.
        if (hint->bits & kHintShared) {
            hint->bits |= kHintSharedCapable;
            shared = true;
        }
    }
    const GeometryChunkCreateHint none;
    const uint32_t flags = Material::MakeGeometryChunkFlags(type, hint ? *hint : none);
    // Ground-based bump materials get PCNTA chunks; the one-texture family gets PNTA chunks.
    GeometryChunk* chunk = std::is_same_v<Base, VelmarGroundBaseMaterial>
                               ? NewChunk<ChunkPCNTA>(vertices, faces, indices, faceNormals, flags)
                               : NewChunk<ChunkPNTA>(vertices, faces, indices, faceNormals, flags);
    // If chunk construction fails, no chunk is returned.
    if (chunk == nullptr)
        return nullptr;
    // Vertex data is made dynamic for vertex usage 1, or for any nonzero usage of a shared chunk,
    // and never for usage 0.
    if (hint != nullptr && hint->vertexUsage != 0 && (hint->vertexUsage == 1 || shared))
        chunk->SetVertexDataDynamic(0, -2, true);
    if (shared)
        chunk->SetVertexDataShared(0, 0, false);
    if (hint != nullptr && hint->indexUsage == 1)
        chunk->SetIndexDataDynamic();
    // Kinds with a second texture share their vertex data unless the chunk's flags keep its
    // vertices to itself.
    if (kind_.second != BumpKind::kNoSecond && !(chunk->GetFlags() & kChunkOwnVertices))
        chunk->SetVertexDataShared(0, -3, false);
    // The rust-age property is set to 0 only when AddChunkProperty reports that it was added.
    if (kind_.rustAge && chunk->AddChunkProperty(RustAgeName().c_str()))
        chunk->SetChunkProperty(RustAgeName().c_str(), 0.0f);
    return chunk;
}

template <class Base>
Material* BumpMaterialCore<Base>::Clone() const {
    // A fresh instance is built through the type name and state is copied into it. Anything that
    // is not a bump material of this exact kind is released, and the clone returns null.
    Material* made = Material::CreateInstance(this->GetTypeName(), this->GetManager());
    auto* copy = dynamic_cast<BumpMaterialCore*>(made);
    if (copy == nullptr || &copy->kind_ != &kind_) {
        if (made != nullptr)
            made->Release();
        return nullptr;
    }
    // Base one-texture state goes first, then the bump and second textures, the second weight and
    // the cube matrix. The copy refers to the same texture objects.
    copy->OneTextureMaterial::InitInstance(*this);
    copy->bump_.Reset(bump_.Get());
    copy->second_.Reset(second_.Get());
    copy->secondWeight_ = secondWeight_;
    copy->cubeMatrix_ = cubeMatrix_;
    return copy;
}

template <class Base>
bool BumpMaterialCore<Base>::IsEqual(const Material* other) const {
    // The kind test is one-sided. A kBumpTex material accepts a kBumpEnv one, whose parent is
    // kBumpTex, but kBumpEnv's IsEqual rejects a kBumpTex one, whose parent is null.
    const auto* o = dynamic_cast<const BumpMaterialCore*>(other);
    // Of this member's class or of a class derived from it.
    if (o == nullptr || (&o->kind_ != &kind_ && o->kind_.parent != &kind_))
        return false;
    // Textures are compared by identity, not by content.
    if (bump_.Get() != o->bump_.Get())
        return false;
    // The second texture and its weight count only when this kind has a second texture.
    if (kind_.second != BumpKind::kNoSecond &&
        (second_.Get() != o->second_.Get() || secondWeight_ != o->secondWeight_))
        return false;
    if constexpr (std::is_same_v<Base, VelmarGroundBaseMaterial>) {
        // Ground-based materials also differ by depth write and alpha test.
        if (this->GetDepthWrite() != o->GetDepthWrite() ||
            this->GetAlphaTest() != o->GetAlphaTest())
            return false;
    }
    // All remaining state is compared by the base's Equals.
    return this->Equals(*o);
}

template <class Base>
void BumpMaterialCore<Base>::Activate(int level) {
    // The second texture is activated for every second-texture kind except the plain environment
    // type, whose stage-3 texture RenderChunk takes from the provider.
    if (kind_.second != BumpKind::kNoSecond && kind_.type != kTypeBumpEnv && second_)
        second_->Activate(level);
    if (bump_)
        bump_->Activate(level);
    Base::Activate(level);
}

template <class Base>
AutoReference<Texture>* BumpMaterialCore<Base>::Slot(int index) {
    // Only the two bump indices map to references. Any other index, or the second index on a kind
    // without one, gives null, and callers then pass the call to the base.
    if (index == kBumpTextureIndex)
        return &bump_;
    if (index == kSecondTextureIndex && kind_.second != BumpKind::kNoSecond)
        return &second_;
    return nullptr;
}

template <class Base>
int BumpMaterialCore<Base>::DuplicateTexture(int index) {
    AutoReference<Texture>* slot = Slot(index);
    if (slot == nullptr)
        return Base::DuplicateTexture(index);
    // An empty slot has nothing to duplicate.
    if (!*slot)
        return Material::kResultNoTexture;
    // The slot takes the duplicate in place of the texture it held.
    slot->Adopt((*slot)->Duplicate());
    return Material::kResultOk;
}

template <class Base>
Texture* BumpMaterialCore<Base>::GetTexture(int index) const {
    if (index == kBumpTextureIndex)
        return bump_.Get();
    if (index == kSecondTextureIndex && kind_.second != BumpKind::kNoSecond)
        return second_.Get();
    return Base::GetTexture(index);
}

template <class Base>
int BumpMaterialCore<Base>::StoreTexture(int index, Texture* texture, float value) {
    // Preconditions: index must resolve in Slot, and texture must be non-null. Both are
    // dereferenced here.
    Slot(index)->Reset(texture);
    texture->SetResourcePriority(this->GetResourcePriority());
    this->SetTextureDefinition(index, texture->GetName().c_str(), value);
    // The value stored with the second texture is also its weight, which IsEqual and SetGlossLerp
    // read.
    if (index == kSecondTextureIndex)
        secondWeight_ = value;
    return Material::kResultOk;
}

template <class Base>
int BumpMaterialCore<Base>::SetTexture(int index, Texture* texture, float value) {
    // Indices the bump core does not own go to the base.
    if (Slot(index) == nullptr)
        return Base::SetTexture(index, texture, value);
    // An empty reference keeps the texture held.
    if (texture == nullptr)
        return Material::kResultNoTexture;
    return StoreTexture(index, texture, value);
}

template <class Base>
int BumpMaterialCore<Base>::SetTexture(int index, ResourceDatabase* database, const char* name,
                                       float value, const char* key) {
    if (Slot(index) == nullptr)
        return Base::SetTexture(index, database, name, value, key);
    MaterialManager* manager = this->GetManager();
    // With no manager or no name nothing is loaded, and the call reports no texture.
    Texture* loaded = manager && name ? manager->LoadTexture(database, name, key) : nullptr;
    if (loaded == nullptr)
        return Material::kResultNoTexture;
    // StoreTexture always reports ok, so its result is not checked.
    StoreTexture(index, loaded, value);
    // StoreTexture stored the texture with Reset; the reference from LoadTexture is released here.
    loaded->Release();
    // The definition is written again with the requested name, replacing the texture's own name
    // that StoreTexture wrote.
    this->SetTextureDefinition(index, name, value);
    this->SetAlphaHint(-1);
    return Material::kResultOk;
}

template <class Base>
int BumpMaterialCore<Base>::IsLoaded() const {
    // The material counts as not loaded until both the bump texture and the second texture (when
    // the kind has one) exist and report loaded. Only then is the base asked.
    if (kind_.second != BumpKind::kNoSecond && (!second_ || !second_->IsLoaded()))
        return Material::kResultNotLoaded;
    if (!bump_ || !bump_->IsLoaded())
        return Material::kResultNotLoaded;
    return Base::IsLoaded();
}

template <class Base>
void BumpMaterialCore<Base>::CacheAlphaHint() const {
    // Kinds with a second texture fix the hint at 0 instead of asking the base.
    if (kind_.second != BumpKind::kNoSecond)
        this->SetAlphaHint(0);
    else
        Base::CacheAlphaHint();
}

template <class Base>
void BumpMaterialCore<Base>::SetDisplayState(Display* display) const {
    // The two bases bind in different orders. Ground-based materials bind any second texture at
    // stage 3, then the base state, then the bump at stage 1. The one-texture family binds a
    // second texture only for gloss kinds, then the bump, then the base state.
    if constexpr (std::is_same_v<Base, VelmarGroundBaseMaterial>) {
        if (kind_.second != BumpKind::kNoSecond)
            BindOrDisable(display, second_.Get(), 3);
        Base::SetDisplayState(display);
        BindOrDisable(display, bump_.Get(), 1);
    } else {
        if (kind_.second == BumpKind::kGloss)
            BindOrDisable(display, second_.Get(), 3);
        BindOrDisable(display, bump_.Get(), 1);
        Base::SetDisplayState(display);
    }
}

template <class Base>
void BumpMaterialCore<Base>::ClearDisplayState(Display* display) const {
    // This undoes SetDisplayState's stages: stage 3 for second-texture kinds, stage 1 always, and
    // also stage 2 on the one-texture base.
    if (kind_.second != BumpKind::kNoSecond)
        display->ResetTextureStage(3);
    display->ResetTextureStage(1);
    if constexpr (!std::is_same_v<Base, VelmarGroundBaseMaterial>)
        display->ResetTextureStage(2);
    // The cube texture matrix is display state the parallel set-up loaded.
    if (kind_.cubeMatrix && second_)
        display->ResetTextureMatrix(1);
    Base::ClearDisplayState(display);
}

template <class Base>
void BumpMaterialCore<Base>::SetParallelLightConstants(const LightList* lights, Display* display,
                                                       ViewPort* viewport,
                                                       const Matrix4& world) const {
    VertexProgram* program = programs_.parallelVertex.Get();
    TextureCombiner* combiner = programs_.parallelCombiner.Get();
    const Color ambient = AmbientSum(display, lights, false);
    // Only the one light StrongestLight returns lights this pass; the ambient sum covers the
    // scene.
    const DisplayLight* parallel = StrongestLight(lights, DisplayLight::kParallel);
    display->SetModelMatrix(world);
    const Matrix4* viewPtr = ViewTransformOf(viewport);
    const Matrix4& view = viewPtr ? *viewPtr : kIdentity;
    // The cube texture matrix is loaded only for cube kinds that have a second texture, matching
    // the reset in ClearDisplayState.
    if (kind_.cubeMatrix && second_) {
        // The transpose of the view's rotation, without translation.
        Matrix4 r;
        for (int row = 0; row < 3; ++row)
            for (int col = 0; col < 3; ++col)
                r[4 * row + col] = view[4 * col + row];
        Matrix4 t;
        Matrix4Multiply(r, cubeMatrix_, t);
        display->SetTextureMatrix(1, t);
    }
    // The specular register depends on the combiner and is found from its name.
    const int specular = BumpSpecularRegister(combiner->GetName());
    if (parallel != nullptr) {
        // The light direction and the camera move into the model's object space through this
        // matrix.
        const Matrix4 m = ObjectSpace(view, world);
        program->SetLocalConstant(kLocalLightDirection,
                                  TransformDirection(parallel->GetDirection(), m));
        combiner->SetRegister(kRegisterLightDiff, Lit(parallel->diffuse, this->GetDiffuseColor(),
                                                      this->GetDiffuseColor().a));
        program->SetLocalConstant(kLocalCameraPosition, TransformPoint(CameraPosition(view), m));
        combiner->SetRegister(specular,
                              Lit(parallel->specular, this->GetSpecularColor(), kSpecularAlpha));
    } else {
        // Without a parallel light every light term is zero, with alpha 1 in the registers, so
        // only ambient and emissive remain.
        program->SetLocalConstant(kLocalLightDirection, Vector3{0, 0, 0});
        combiner->SetRegister(kRegisterLightDiff, {0, 0, 0, 1});
        program->SetLocalConstant(kLocalCameraPosition, Vector3{0, 0, 0});
        combiner->SetRegister(specular, {0, 0, 0, 1});
    }
    const Color a = this->GetAmbientColor(), e = this->GetEmissiveColor();
    // Scene ambient times material ambient, plus emissive, is clamped: 0.5 × 0.8 + 0.2 gives 0.6
    // per channel. Alpha is forced to 1 after the clamp.
    Color amb =
        ColorClamp({ambient.r * a.r + e.r, ambient.g * a.g + e.g, ambient.b * a.b + e.b, 1});
    amb.a = 1;
    combiner->SetRegister(kRegisterLightAmb, amb);
}

template <class Base>
void BumpMaterialCore<Base>::SetSpotLightConstants(Display* display, const Matrix4& world,
                                                   const DisplayLight& spot, ViewPort* viewport,
                                                   VertexProgram* program,
                                                   TextureCombiner* combiner) const {
    display->SetModelMatrix(world);
    const Matrix4* viewPtr = ViewTransformOf(viewport);
    const Matrix4& view = viewPtr ? *viewPtr : kIdentity;
    // Direction, position and camera all go into object space through the same matrix.
    const Matrix4 m = ObjectSpace(view, world);
    program->SetLocalConstant(kLocalLightDirection, TransformDirection(spot.GetDirection(), m));
    program->SetLocalConstant(kLocalCameraPosition, TransformPoint(CameraPosition(view), m));
    program->SetLocalConstant(kLocalLightPosition, TransformPoint(spot.GetPosition(), m));
    // The cone is passed as the cosine of spotAngle in degrees and the reciprocal of the radius:
    // 60 degrees and radius 20 give (0.5, 0.05, 0). A radius of 0 gives an infinite reciprocal.
    program->SetLocalConstant(kLocalSpotParameters,
                              Vector3{std::cos(spot.spotAngle * kPi / 180), 1 / spot.radius, 0});
    combiner->SetRegister(kRegisterLightDiff,
                          Lit(spot.diffuse, this->GetDiffuseColor(), this->GetDiffuseColor().a));
    // Ambient is zero here because the parallel pass already added ambient, and this pass is
    // blended on top of it.
    combiner->SetRegister(kRegisterLightAmb, {0, 0, 0, 1});
    combiner->SetRegister(BumpSpecularRegister(combiner->GetName()),
                          Lit(spot.specular, this->GetSpecularColor(), kSpecularAlpha));
}

template <class Base>
void BumpMaterialCore<Base>::SetGlossLerp(TextureCombiner* combiner, float rustAge) const {
    // The weight is scaled by 1 - 2 × rust age: weight 0.8 at age 0.25 gives 0.4, and from age 0.5
    // the value is 0 or negative.
    const float v = secondWeight_ * (1 - 2 * rustAge);
    combiner->SetRegister(kRegisterLerp, {v, v, v, v});
}

template <class Base>
void BumpMaterialCore<Base>::Draw(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                                  VertexProgram* program, const TextureCombiner* combiner,
                                  const Range& range) const {
    display->EnableCombiner(combiner);
    // A null index pointer draws the whole chunk; otherwise only the given primitives are drawn,
    // in the form the sorted alpha cache passes them.
    if (range.indices == nullptr)
        chunk->RenderGeometry(display, viewport, program, true, 0);
    else
        chunk->RenderPrimitives(display, viewport, program, range.indexCount, range.indices,
                                range.primitiveCount, range.primitive, true, 0);
    display->DisableCombiner();
}

template <class Base>
void BumpMaterialCore<Base>::ParallelPass(Display* display, ViewPort* viewport,
                                          GeometryChunk* chunk, const LightList* lights,
                                          const Matrix4& world, const Range& range) const {
    SetParallelLightConstants(lights, display, viewport, world);
    Draw(display, viewport, chunk, programs_.parallelVertex.Get(), programs_.parallelCombiner.Get(),
         range);
}

template <class Base>
void BumpMaterialCore<Base>::SpotPass(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                                      const DisplayLight& spot, const Matrix4& world,
                                      const Range& range, int source) const {
    // The whole render state is saved, but only blend mode, blend function and fog are changed and
    // restored.
    const Display::RenderState saved = display->GetRenderState();
    // The pass is additive, adding the spot light on top of what the parallel pass drew, with fog
    // off for its duration.
    display->SetAlphaBlendMode(true);
    display->SetAlphaBlendFunction(source, kFactorOne);
    display->SetFogMode(0);
    SetSpotLightConstants(display, world, spot, viewport, programs_.spotVertex.Get(),
                          programs_.spotCombiner.Get());
    Draw(display, viewport, chunk, programs_.spotVertex.Get(), programs_.spotCombiner.Get(), range);
    display->SetAlphaBlendMode(saved.blend);
    display->SetAlphaBlendFunction(saved.blendSource, saved.blendDestination);
    display->SetFogMode(saved.fogMode);
}

template <class Base>
void BumpMaterialCore<Base>::RenderGloss(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                                         const LightList* lights, const Matrix4& world) const {
    const Color ambient = this->GetAmbientColor();
    // The material's ambient is set to white for the gloss passes and restored at the end, so this
    // const method changes material state for the time of the call.
    this->SetAmbientColor({1, 1, 1, 1});
    const float rustAge = RustAgeOf(chunk);
    const DisplayLight* spot = StrongestLight(lights, DisplayLight::kSpot);
    SetDisplayState(display);
    const Range whole{0, nullptr, 0, 0};
    // The passes draw only when the lerp value exceeds 1/255. Weight 0.5 at age 0.4 gives 0.1 and
    // draws; an age of 0.5 or more never draws. Display state is set and cleared either way.
    if ((1 - 2 * rustAge) * secondWeight_ > kGlossThreshold) {
        SetGlossLerp(programs_.parallelCombiner.Get(), rustAge);
        ParallelPass(display, viewport, chunk, lights, world, whole);
        if (spot != nullptr) {
            SetGlossLerp(programs_.spotCombiner.Get(), rustAge);
            // Gloss spot passes blend with one, not with source alpha.
            SpotPass(display, viewport, chunk, *spot, world, whole, kFactorOne);
        }
    }
    ClearDisplayState(display);
    this->SetAmbientColor(ambient);
}

template <class Base>
void BumpMaterialCore<Base>::RenderChunk(Display* display, ViewPort* viewport, GeometryChunk* chunk,
                                         const LightList* lights, const Matrix4* matrix,
                                         int) const {
    // Nothing is drawn without a viewport or a chunk; a null matrix means the default matrix.
    if (viewport == nullptr || chunk == nullptr)
        return;
    const Matrix4& world = matrix ? *matrix : kIdentity;
    if (kind_.second == BumpKind::kGloss) {
        RenderGloss(display, viewport, chunk, lights, world);
        return;
    }
    SetDisplayState(display);
    if (kind_.type == kTypeBumpEnv) {
        // Only the plain environment type asks the provider. With no provider, or when it returns
        // null, stage 3 is cleared.
        Texture* environment =
            gEnvironmentProvider ? gEnvironmentProvider(this, viewport) : nullptr;
        if (environment != nullptr)
            environment->Bind(3);
        else
            display->ClearTextureStage(3);
    }
    const Range whole{0, nullptr, 0, 0};
    ParallelPass(display, viewport, chunk, lights, world, whole);
    // At most one additive spot pass runs, for the strongest spot light.
    if (const DisplayLight* spot = StrongestLight(lights, DisplayLight::kSpot))
        SpotPass(display, viewport, chunk, *spot, world, whole, kFactorSourceAlpha);
    ClearDisplayState(display);
}

template <class Base>
void BumpMaterialCore<Base>::RenderPrimitives(Display* display, ViewPort* viewport,
                                              GeometryChunk* chunk, const LightList* lights,
                                              const Matrix4* matrix, unsigned indexCount,
                                              const uint16_t* indices, unsigned primitiveCount,
                                              int primitive, int) const {
    // Single-chunk kinds draw nothing from a primitive range.
    if (kind_.singleChunks || viewport == nullptr || chunk == nullptr)
        return;
    const Matrix4& world = matrix ? *matrix : kIdentity;
    const Range range{indexCount, indices, primitiveCount, primitive};
    SetDisplayState(display);
    ParallelPass(display, viewport, chunk, lights, world, range);
    if (const DisplayLight* spot = StrongestLight(lights, DisplayLight::kSpot))
        SpotPass(display, viewport, chunk, *spot, world, range, kFactorSourceAlpha);
    ClearDisplayState(display);
}

template <class Base>
void BumpMaterialCore<Base>::RenderNumChunks(Display* display, ViewPort* viewport,
                                             GeometryChunk* const* chunks,
                                             const LightList* const* lights,
                                             const Matrix4* const* matrices, unsigned count,
                                             int) const {
    if (viewport == nullptr || chunks == nullptr || count == 0)
        return;
    // Null light or matrix arrays, and null entries in them, read as no lights and the default
    // matrix.
    auto lightsOf = [&](unsigned i) { return lights ? lights[i] : nullptr; };
    auto matrixOf = [&](unsigned i) -> const Matrix4& {
        return matrices && matrices[i] ? *matrices[i] : kIdentity;
    };
    if (kind_.singleChunks) {
        // Single-chunk kinds draw each chunk whole through RenderChunk, gloss kinds included.
        for (unsigned i = 0; i < count; ++i)
            RenderChunk(display, viewport, chunks[i], lightsOf(i), &matrixOf(i), 0);
        return;
    }
    const Range whole{0, nullptr, 0, 0};
    // Display state is set once for the batch, and every parallel pass runs before any spot pass.
    SetDisplayState(display);
    for (unsigned i = 0; i < count; ++i)
        ParallelPass(display, viewport, chunks[i], lightsOf(i), matrixOf(i), whole);
    for (unsigned i = 0; i < count; ++i)
        if (const DisplayLight* spot = StrongestLight(lightsOf(i), DisplayLight::kSpot))
            SpotPass(display, viewport, chunks[i], *spot, matrixOf(i), whole, kFactorSourceAlpha);
    ClearDisplayState(display);
}

// The template is built for two bases: the one-texture family and the ground family.
template class BumpMaterialCore<OneTextureMaterial>;
template class BumpMaterialCore<VelmarGroundBaseMaterial>;

// ---- plugin

BumpMaterialPlugin::BumpMaterialPlugin(const BumpKind& kind)
    : MaterialPlugin(GetMaterialType(kind.type).typeName,
                     GetMaterialType(kind.type).id.Text().c_str()),
      kind_(kind) {}

bool BumpMaterialPlugin::IsSupported(Display* display, PString& fallbackType) {
    // Bump materials need both combiners and vertex programs. Otherwise fallbackType names the
    // kind's fallback and the call returns false.
    if (display != nullptr && display->HasCapability(kCapabilityCombiners) &&
        display->HasCapability(kCapabilityVertexPrograms))
        return true;
    // A fallback of kMaterialTypeCount means the undecorated one-texture type.
    fallbackType = kind_.fallback == kMaterialTypeCount ? OneTextureMaterial::UndecoratedType()
                                                        : GetMaterialType(kind_.fallback).typeName;
    return false;
}

bool BumpMaterialPlugin::EnsureRenderingCaches(RenderKernel* kernel) {
    if (kernel == nullptr)
        return false;
    // Each cache is either found in the kernel or added to it; success needs all three.
    FindOrAddCache(kernel, AlphaBlendCache::AlphaBlendCacheID, blendCache_);
    FindOrAddCache(kernel, AlphaMaskCache::AlphaMaskCacheID, maskCache_);
    FindOrAddCache(kernel, MaterialChunkCache::MaterialChunkCacheID, chunkCache_);
    return blendCache_ && maskCache_ && chunkCache_;
}

void BumpMaterialPlugin::ReleasePrograms() {
    programs_.parallelVertex.Reset(nullptr);
    programs_.parallelCombiner.Reset(nullptr);
    programs_.spotVertex.Reset(nullptr);
    programs_.spotCombiner.Reset(nullptr);
}

bool BumpMaterialPlugin::EnsurePrograms(RenderKernel* kernel) {
    // Once made, the programs are kept and reused for later materials.
    if (programs_.Complete())
        return true;
    Display* display = kernel ? kernel->GetDisplay() : nullptr;
    VertexProgramManager* vertex = display ? display->GetVertexProgramManager() : nullptr;
    TextureCombinerManager* combiners = display ? display->GetCombinerManager() : nullptr;
    if (vertex == nullptr || combiners == nullptr)
        return false;
    // The vertex group name picks the source text: the col group gets the col vertex source.
    const bool col = std::string(kind_.vertexText) == kColVertexGroup;
    vertex->RegisterBuiltInPrograms(kind_.vertexText, col ? kBumpColVertexText : kBumpVertexText);
    combiners->RegisterBuiltInCombiners(kind_.parallelCombiner,
                                        BumpCombinerText(kind_.parallelCombiner).c_str());
    combiners->RegisterBuiltInCombiners(kind_.spotCombiner,
                                        BumpCombinerText(kind_.spotCombiner).c_str());

    // The made object is adopted even when the result reports failure.
    auto makeProgram = [&](const char* name, AutoReference<VertexProgram>& into) {
        int result = -1;
        VertexProgram* made = nullptr;
        vertex->CreateProgram(result, kernel, &made, kind_.vertexFormat, 0, name, kind_.vertexText,
                              0, 0);
        into.Adopt(made);
        return result == VertexProgramManager::kOk && made != nullptr;
    };
    auto makeCombiner = [&](const char* name, AutoReference<TextureCombiner>& into) {
        TextureCombiner* made = nullptr;
        const int result = combiners->CreateCombiner(name, &made);
        into.Adopt(made);
        return result == CombinerManager::kOk && made != nullptr;
    };
    // The chain stops at the first failure, leaving later references empty. CreateMaterial then
    // releases the whole set.
    return makeProgram(kind_.parallelProgram, programs_.parallelVertex) &&
           makeProgram(kind_.spotProgram, programs_.spotVertex) &&
           makeCombiner(kind_.parallelCombiner, programs_.parallelCombiner) &&
           makeCombiner(kind_.spotCombiner, programs_.spotCombiner);
}

Material* BumpMaterialPlugin::CreateMaterial(MaterialManager* manager, RenderKernel* kernel) {
    if (!EnsureRenderingCaches(kernel))
        return nullptr;
    if (!EnsurePrograms(kernel)) {
        // Dropped, so the next request builds all four again.
        ReleasePrograms();
        return nullptr;
    }
    // A material is built only once the caches and all four programs are in place, and this plugin
    // is passed to its Assign.
    Material* material = NewMaterial(manager);
    material->Assign(this);
    return material;
}

}  // namespace Nimb
