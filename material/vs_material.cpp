// The vertex-program one-texture material, its plugin and its program text.
#include "material/vs_material.h"

#include <cmath>

#include "material/material_support.h"
#include "material/material_types.h"
#include "mesh/geometry_chunk_formats.h"

namespace Nimb {

// These names must match the group and program declarations inside kVSProgramText: CreatePrograms
// registers the text under kVSProgramGroup and then asks for each program by name.
const char* const kVSProgramGroup = "VelmarColOneTexMaterial_Vtx";
// The parallel program outputs max(N·-lightDir, 0) times local 4 plus local 8 as the vertex
// colour, keeps the vertex's own alpha, copies texcoord 0 into both output texture units, and
// writes the eye-space distance as the fog coordinate.
const char* const kVSParallelLightProgram = "VelmarColOneTex_ParallelLight";
const char* const kVSSpotLightProgram = "VelmarColOneTex_SpotLight";

// Local parameters: 4 light colour (light times material), 5 light position
// and 7 light direction in object space, 6 spot parameters (cos angle,
// 1 / radius, 0, 0), 8 ambient; 9 to 13 are declared for the bump family
// and unused here.
const char* const kVSProgramText = R"(group VelmarColOneTexMaterial_Vtx
version 2.0
vertexProgram(VelmarColOneTexMaterial_Vtx)
{
    program VelmarColOneTex_ParallelLight(PCNTA) = ParallelLight, OneTex, Fog;
    program VelmarColOneTex_SpotLight(PCNTA) = SpotLight, OneTex, Fog;
}
API(common)
!!ARBvp1.0
PARAM mvp[4] = { state.matrix.mvp };
PARAM mv[4] = { state.matrix.modelview };
PARAM tex0[4] = { state.matrix.texture[0] };
PARAM lightColor = program.local[4];
PARAM lightPos = program.local[5];
PARAM spotParams = program.local[6];
PARAM lightDir = program.local[7];
PARAM ambient = program.local[8];
PARAM basisU = program.local[9];
PARAM basisV = program.local[10];
PARAM basisW = program.local[11];
PARAM globalAmbient = program.local[12];
PARAM cameraPos = program.local[13];
PARAM half = { 0.5, 0.5, 0.5, 0.5 };
PARAM small = { 0.05, 0.05, 0.05, 0.05 };
PARAM consts = { 0.0, 1.0, 0.75, 0.25 };
ATTRIB iPos = vertex.position;
ATTRIB iColor = vertex.color;
ATTRIB iNormal = vertex.normal;
ATTRIB iTex0 = vertex.texcoord[0];
ATTRIB iTangent = vertex.attrib[4];
OUTPUT oPos = result.position;
OUTPUT oColor = result.color;
OUTPUT oTex0 = result.texcoord[0];
OUTPUT oTex1 = result.texcoord[1];
OUTPUT oFog = result.fogcoord;
TEMP r0, r1, r2, r3;
DP4 oPos.x, mvp[0], iPos;
DP4 oPos.y, mvp[1], iPos;
DP4 oPos.z, mvp[2], iPos;
DP4 oPos.w, mvp[3], iPos;
%ifdef ParallelLight
DP3 r0.x, iNormal, -lightDir;
MAX r0.x, r0.x, consts.x;
MAD oColor.xyz, r0.x, lightColor, ambient;
%endif ParallelLight
%ifdef SpotLight
SUB r1, lightPos, iPos;
MUL r2, r1, spotParams.y;
DP3 r2.x, r2, r2;
SUB r2.x, consts.y, r2.x;
MAX r2.x, r2.x, consts.x;
DP3 r3.x, r1, r1;
RSQ r3.x, r3.x;
MUL r1.xyz, r1, r3.x;
DP3 r3.x, r1, -lightDir;
SGE r3.y, r3.x, spotParams.x;
MUL r3.x, r3.x, r3.y;
MUL r3.x, r3.x, r2.x;
DP3 r0.x, iNormal, -lightDir;
MAD r0.x, r0.x, consts.z, consts.w;
MUL r3.x, r3.x, r0.x;
MUL oColor.xyz, lightColor, r3.x;
%endif SpotLight
%ifdef OneTex
MOV oTex0, iTex0;
MOV oTex1, iTex0;
%endif OneTex
%ifdef Fog
DP4 r0.x, mv[0], iPos;
DP4 r0.y, mv[1], iPos;
DP4 r0.z, mv[2], iPos;
DP3 r0.w, r0, r0;
RSQ r0.w, r0.w;
RCP oFog.x, r0.w;
%endif Fog
MOV oColor.w, iColor.w;
END
)";

namespace {

constexpr int kLocalLightColor = 4;
constexpr int kLocalLightPosition = 5;
// The spot program fades by max(0, 1 - (distance/radius)²), gates by the cosine of the angle to
// the light axis against x, and scales by (N·-lightDir)·0.75 + 0.25; for example radius 10 and a
// vertex 5 units away give a fade of 1 - 0.25 = 0.75.
constexpr int kLocalSpotParameters = 6;
constexpr int kLocalLightDirection = 7;
constexpr int kLocalAmbient = 8;
// The additive pass: source factor 4, destination factor 1.
constexpr int kAddSource = 4;
constexpr int kAddDestination = 1;
constexpr int kProgramValue = 40;
// Used to turn the light's spot angle from degrees into radians before std::cos.
constexpr float kPi = 3.1415927f;

// Fallback matrix, used when a caller passes no matrix or the viewport has no view transform.
const Matrix4 kIdentity;

// V x inverse(matrix): from world space into the model's object space as the
// programs see it.
Matrix4 ObjectSpaceOf(ViewPort* viewport, const Matrix4& matrix) {
    Matrix4 inverse;
    // When the model matrix cannot be inverted, the identity stands in, so directions and
    // positions are then moved by the view transform alone.
    if (!matrix.Invert(inverse))
        inverse = Matrix4::Identity();
    const Matrix4* view = ViewTransformOf(viewport);
    Matrix4 out;
    Matrix4Multiply(view ? *view : kIdentity, inverse, out);
    return out;
}

// Per-channel product of the light's diffuse and the material's diffuse, with the material's
// alpha: light (1, 0.5, 0) and diffuse (0.8, 0.8, 0.8, 0.6) give (0.8, 0.4, 0, 0.6).
Color LitColor(const DisplayLight& light, const Color& diffuse) {
    return {light.diffuse.r * diffuse.r, light.diffuse.g * diffuse.g, light.diffuse.b * diffuse.b,
            diffuse.a};
}

}  // namespace

// ---- material

VelmarColorOneTextureVSMaterial::VelmarColorOneTextureVSMaterial(
    MaterialManager* manager, MaterialChunkCache* chunkCache, AlphaMaskCache* maskCache,
    AlphaBlendCache* blendCache, VertexProgram* parallel, VertexProgram* spot)
    : VelmarGroundBaseMaterial(GetMaterialType(kTypeColorOneTextureVS).typeName, manager,
                               chunkCache, maskCache, blendCache) {
    parallel_.Reset(parallel);
    spot_.Reset(spot);
}

// The hint is changed in place, so the caller sees the cleared separate-normals bit and any
// shared-capable bit added here.
GeometryChunk* VelmarColorOneTextureVSMaterial::CreateGeometryChunk(
    uint32_t vertices, uint32_t faces, uint32_t indices, uint32_t faceNormals, GeometryType type,
    GeometryChunkCreateHint* hint) {
    bool shared = false;
    if (hint != nullptr && (hint->validMask & GeometryChunkCreateHint::kOptionsValid)) {
        // When the options are valid, shared ends up equal to the shared bit alone: a hint with
        // shared but not shared-capable fails here, then gets shared-capable added below and
        // shared set to true.
        shared = (hint->bits & kHintShared) && (hint->bits & kHintSharedCapable);
        // The programs light every vertex: normals are never kept apart.
        hint->bits &= ~kHintSeparateNormals;
        if ((hint->bits & kHintShared) && !shared) {
            hint->bits |= kHintSharedCapable;
            shared = true;
        }
    }
    // A default hint stands in when none is given, so the flags still come from
    // MakeGeometryChunkFlags.
    const GeometryChunkCreateHint none;
    const uint32_t flags = MakeGeometryChunkFlags(type, hint ? *hint : none);
    GeometryChunk* chunk = NewChunk<ChunkPCNTA>(vertices, faces, indices, faceNormals, flags);
    // The chunk is returned as null without any dynamic or shared settings being applied.
    if (chunk == nullptr)
        return nullptr;
    // Vertex data becomes dynamic for vertex usage 1, or for any nonzero usage when the chunk is
    // shared; usage 0 never makes it dynamic.
    if (hint != nullptr && hint->vertexUsage != 0 && (hint->vertexUsage == 1 || shared))
        chunk->SetVertexDataDynamic(0, -2, true);
    if (shared)
        chunk->SetVertexDataShared(0, 0, false);
    // Index data is made dynamic only for index usage 1.
    if (hint != nullptr && hint->indexUsage == 1)
        chunk->SetIndexDataDynamic();
    return chunk;
}

// Base state first, then colour-material mode on; ClearDisplayState reverses both.
void VelmarColorOneTextureVSMaterial::SetDisplayState(Display* display) const {
    VelmarGroundBaseMaterial::SetDisplayState(display);
    display->SetColorMaterialMode(kColorMaterialOn);
}

void VelmarColorOneTextureVSMaterial::ClearDisplayState(Display* display) const {
    VelmarGroundBaseMaterial::ClearDisplayState(display);
    display->SetColorMaterialMode(kColorMaterialOff);
}

// Only the strongest parallel light in the list is used; other parallel lights add nothing.
void VelmarColorOneTextureVSMaterial::SetParallelConstants(Display* display, ViewPort* viewport,
                                                           const LightList* lights,
                                                           const Matrix4& matrix) const {
    VertexProgram* program = parallel_.Get();
    const Color ambient = AmbientSum(display, lights, false);
    display->SetModelMatrix(matrix);
    // The light direction is moved into object space, so the program can dot it with untransformed
    // vertex normals.
    if (const DisplayLight* parallel = StrongestLight(lights, DisplayLight::kParallel)) {
        const Vector3 direction =
            TransformDirection(parallel->GetDirection(), ObjectSpaceOf(viewport, matrix));
        program->SetLocalConstant(kLocalLightDirection, direction);
        program->SetLocalConstant(kLocalLightColor, LitColor(*parallel, GetDiffuseColor()));
    } else {
        // No parallel light: the ambient term alone colours the chunk.
        program->SetLocalConstant(kLocalLightDirection, Vector3{0, 0, 0});
        // With a zero direction the program's dot product is 0, so the vertex colour is the
        // ambient constant alone.
        program->SetLocalConstant(kLocalLightColor, Color{1, 1, 1, 1});
    }
    // The ambient constant is the material ambient times the summed scene ambient plus emissive,
    // clamped: ambient 0.5, scene 0.4 and emissive 0.1 give 0.3 in that channel.
    const Color m = GetAmbientColor(), e = GetEmissiveColor();
    Color lit =
        ColorClamp({m.r * ambient.r + e.r, m.g * ambient.g + e.g, m.b * ambient.b + e.b, 1.0f});
    lit.a = 1;
    program->SetLocalConstant(kLocalAmbient, lit);
}

// Only the spot program's constants are set here; the ambient constant is not written, since the
// spot program does not read it.
void VelmarColorOneTextureVSMaterial::SetSpotConstants(Display* display, ViewPort* viewport,
                                                       const DisplayLight& light,
                                                       const Matrix4& matrix) const {
    VertexProgram* program = spot_.Get();
    display->SetModelMatrix(matrix);
    const Matrix4 objectSpace = ObjectSpaceOf(viewport, matrix);
    program->SetLocalConstant(kLocalLightDirection,
                              TransformDirection(light.GetDirection(), objectSpace));
    program->SetLocalConstant(kLocalLightPosition,
                              TransformPoint(light.GetPosition(), objectSpace));
    // The spot angle is taken in degrees, so 60 gives cos(π/3) = 0.5, and a vertex whose direction
    // to the light is within 60 degrees of the axis passes the gate.
    program->SetLocalConstant(kLocalSpotParameters,
                              Vector3{std::cos(light.spotAngle * kPi / 180), 1 / light.radius, 0});
    program->SetLocalConstant(kLocalLightColor, LitColor(light, GetDiffuseColor()));
}

// A range with null indices draws the whole chunk; otherwise only the given indices and primitives
// are drawn.
void VelmarColorOneTextureVSMaterial::Draw(Display* display, ViewPort* viewport,
                                           GeometryChunk* chunk, VertexProgram* program,
                                           const Range& range) const {
    if (range.indices == nullptr)
        chunk->RenderGeometry(display, viewport, program, true, 0);
    else
        chunk->RenderPrimitives(display, viewport, program, range.indexCount, range.indices,
                                range.primitiveCount, range.primitive, true, 0);
}

// Only blending, the blend function and the fog mode are restored from the saved state, which are
// the three settings this pass changes.
void VelmarColorOneTextureVSMaterial::SpotPass(Display* display, ViewPort* viewport,
                                               GeometryChunk* chunk, const DisplayLight& light,
                                               const Matrix4& matrix, const Range& range) const {
    const Display::RenderState saved = display->GetRenderState();
    display->SetAlphaBlendMode(true);
    display->SetAlphaBlendFunction(kAddSource, kAddDestination);
    // Fog is off during the additive pass, so only the parallel pass carries fog.
    display->SetFogMode(0);
    SetSpotConstants(display, viewport, light, matrix);
    Draw(display, viewport, chunk, spot_.Get(), range);
    display->SetAlphaBlendMode(saved.blend);
    display->SetAlphaBlendFunction(saved.blendSource, saved.blendDestination);
    display->SetFogMode(saved.fogMode);
}

// A null matrix is replaced by the fallback matrix for both passes.
void VelmarColorOneTextureVSMaterial::RenderPasses(Display* display, ViewPort* viewport,
                                                   GeometryChunk* chunk, const LightList* lights,
                                                   const Matrix4* matrix,
                                                   const Range& range) const {
    const Matrix4& m = matrix ? *matrix : kIdentity;
    SetDisplayState(display);
    SetParallelConstants(display, viewport, lights, m);
    display->SetModelMatrix(m);
    Draw(display, viewport, chunk, parallel_.Get(), range);
    // The spot pass runs only when the list holds a spot light, and then only for its strongest
    // one; it is added on top of the parallel pass just drawn.
    if (const DisplayLight* spot = StrongestLight(lights, DisplayLight::kSpot))
        SpotPass(display, viewport, chunk, *spot, m, range);
    ClearDisplayState(display);
}

void VelmarColorOneTextureVSMaterial::RenderChunk(Display* display, ViewPort* viewport,
                                                  GeometryChunk* chunk, const LightList* lights,
                                                  const Matrix4* matrix, int) const {
    // The whole-chunk range; the trailing int argument is not used.
    RenderPasses(display, viewport, chunk, lights, matrix, {0, nullptr, 0, 0});
}

void VelmarColorOneTextureVSMaterial::RenderPrimitives(
    Display* display, ViewPort* viewport, GeometryChunk* chunk, const LightList* lights,
    const Matrix4* matrix, unsigned indexCount, const uint16_t* indices, unsigned primitiveCount,
    int primitive, int) const {
    // The index range is passed through unchanged to both passes.
    RenderPasses(display, viewport, chunk, lights, matrix,
                 {indexCount, indices, primitiveCount, primitive});
}

// All parallel passes are drawn first under one SetDisplayState, then the additive spot passes, so
// each spot pass adds onto its chunk's finished base pass.
void VelmarColorOneTextureVSMaterial::RenderNumChunks(Display* display, ViewPort* viewport,
                                                      GeometryChunk* const* chunks,
                                                      const LightList* const* lights,
                                                      const Matrix4* const* matrices,
                                                      unsigned count, int) const {
    const Range whole{0, nullptr, 0, 0};
    // A null lights array means no lights for any chunk, and a null matrices array or entry falls
    // back to the fallback matrix.
    auto lightsOf = [&](unsigned i) { return lights ? lights[i] : nullptr; };
    auto matrixOf = [&](unsigned i) -> const Matrix4& {
        return matrices && matrices[i] ? *matrices[i] : kIdentity;
    };
    SetDisplayState(display);
    for (unsigned i = 0; i < count; ++i) {
        // Constants are set again for every chunk, since each chunk has its own lights and matrix.
        SetParallelConstants(display, viewport, lightsOf(i), matrixOf(i));
        display->SetModelMatrix(matrixOf(i));
        Draw(display, viewport, chunks[i], parallel_.Get(), whole);
    }
    for (unsigned i = 0; i < count; ++i) {
        const LightList* list = lightsOf(i);
        // Chunks with no light list or an empty one skip the spot pass.
        if (list == nullptr || list->IsEmpty())
            continue;
        if (const DisplayLight* spot = StrongestLight(list, DisplayLight::kSpot))
            SpotPass(display, viewport, chunks[i], *spot, matrixOf(i), whole);
    }
    ClearDisplayState(display);
}

// ---- plugin

VelmarColorOneTextureVSMaterialPlugin::VelmarColorOneTextureVSMaterialPlugin()
    : VelmarColorOneTextureMaterialPlugin(
          GetMaterialType(kTypeColorOneTextureVS).typeName,
          GetMaterialType(kTypeColorOneTextureVS).id.Text().c_str()) {}

// Without a display or without the vertex-program capability the plain colour one-texture type is
// offered as fallback; fallbackType is left untouched when supported.
bool VelmarColorOneTextureVSMaterialPlugin::IsSupported(Display* display, PString& fallbackType) {
    if (display != nullptr && display->HasCapability(kCapabilityVertexPrograms))
        return true;
    fallbackType = GetMaterialType(kTypeColorOneTexture).typeName;
    return false;
}

bool VelmarColorOneTextureVSMaterialPlugin::CreatePrograms(RenderKernel* kernel) {
    // Once both programs exist they are reused, so later CreateMaterial calls skip registration
    // and creation.
    if (parallel_ && spot_)
        return true;
    Display* display = kernel ? kernel->GetDisplay() : nullptr;
    if (display == nullptr)
        return false;
    VertexProgramManager* programs = display->GetVertexProgramManager();
    if (programs == nullptr)
        return false;
    // The program text is registered before either program is created, because CreateProgram looks
    // programs up by group and name.
    programs->RegisterBuiltInPrograms(kVSProgramGroup, kVSProgramText);
    int result = -1;
    VertexProgram* made = nullptr;
    programs->CreateProgram(result, kernel, &made, kProgramValue, 0, kVSParallelLightProgram,
                            kVSProgramGroup, 0, 0);
    // Whatever CreateProgram handed back is adopted before the result is checked, so parallel_
    // holds it even on failure; CreateMaterial then drops both references.
    parallel_.Adopt(made);
    if (result != VertexProgramManager::kOk)
        return false;
    // Cleared so that a failed second call cannot leave the parallel program's pointer to be
    // adopted by spot_.
    made = nullptr;
    programs->CreateProgram(result, kernel, &made, kProgramValue, 0, kVSSpotLightProgram,
                            kVSProgramGroup, 0, 0);
    spot_.Adopt(made);
    // The spot program is only attempted after the parallel one succeeded.
    return result == VertexProgramManager::kOk;
}

Material* VelmarColorOneTextureVSMaterialPlugin::CreateMaterial(MaterialManager* manager,
                                                                RenderKernel* kernel) {
    if (!CreatePrograms(kernel)) {
        parallel_.Reset(nullptr);
        spot_.Reset(nullptr);
        return nullptr;
    }
    // The stage state is the colour one-texture plugin's, built through the inherited
    // CreateResources.
    CreateResources(kernel);
    // Unlike the non-program plugins, this one hands the material its mask cache as well as both
    // programs.
    auto* material =
        new VelmarColorOneTextureVSMaterial(manager, GetChunkCache(), GetAlphaMaskCache(),
                                            GetAlphaBlendCache(), parallel_.Get(), spot_.Get());
    material->SetStageHandle(GetStageHandle());
    material->Assign(this);
    return material;
}

}  // namespace Nimb
