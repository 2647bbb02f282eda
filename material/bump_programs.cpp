// The bump materials' program texts. Vertex programs: registers 4 to 13
// are the locals the materials load (5 light position, 6 cone cosine and
// inverse radius, 7 light direction, 13 camera position, all in object
// space; 4, 8 and 9 to 12 are declared and never loaded). Combiners: the
// stage inputs are the bitmap (0), the bump map (1), the half vector in
// stage 2's coordinates and the second map (3).
#include "material/bump_programs.h"

#include <iterator>

namespace Nimb {

namespace {

// The body shared by both vertex texts; "%ifdef Col" adds the vertex colour.
#define VELMAR_BUMP_VERTEX_BODY                              \
    "API(common)\n"                                          \
    "!!ARBvp1.0\n"                                           \
    "PARAM mvp[4] = { state.matrix.mvp };\n"                 \
    "PARAM mv[4] = { state.matrix.modelview };\n"            \
    "PARAM mvit[4] = { state.matrix.modelview.invtrans };\n" \
    "PARAM tex1[4] = { state.matrix.texture[1] };\n"         \
    "PARAM lightColor = program.local[4];\n"                 \
    "PARAM lightPos = program.local[5];\n"                   \
    "PARAM spotParams = program.local[6];\n"                 \
    "PARAM lightDir = program.local[7];\n"                   \
    "PARAM lightAmbient = program.local[8];\n"               \
    "PARAM basisU = program.local[9];\n"                     \
    "PARAM basisV = program.local[10];\n"                    \
    "PARAM basisW = program.local[11];\n"                    \
    "PARAM globalAmbient = program.local[12];\n"             \
    "PARAM cameraPos = program.local[13];\n"                 \
    "PARAM consts = { 0.5, 0.05, 0.0, 1.0 };\n"              \
    "ATTRIB iPos = vertex.position;\n"                       \
    "ATTRIB iNormal = vertex.normal;\n"                      \
    "ATTRIB iTangent = vertex.attrib[4];\n"                  \
    "ATTRIB iTex0 = vertex.texcoord[0];\n"                   \
    "%ifdef Col\n"                                           \
    "ATTRIB iColor = vertex.color;\n"                        \
    "%endif Col\n"                                           \
    "OUTPUT oPos = result.position;\n"                       \
    "OUTPUT oColor = result.color.primary;\n"                \
    "OUTPUT oSpec = result.color.secondary;\n"               \
    "OUTPUT oTex0 = result.texcoord[0];\n"                   \
    "OUTPUT oTex1 = result.texcoord[1];\n"                   \
    "OUTPUT oTex2 = result.texcoord[2];\n"                   \
    "OUTPUT oTex3 = result.texcoord[3];\n"                   \
    "OUTPUT oFog = result.fogcoord;\n"                       \
    "TEMP bitan, l, h, e, r0, r1, att;\n"                    \
    "DP4 oPos.x, mvp[0], iPos;\n"                            \
    "DP4 oPos.y, mvp[1], iPos;\n"                            \
    "DP4 oPos.z, mvp[2], iPos;\n"                            \
    "DP4 oPos.w, mvp[3], iPos;\n"                            \
    "MOV oTex0, iTex0;\n"                                    \
    "MOV oTex1, iTex0;\n"                                    \
    "XPD bitan, iTangent, iNormal;\n"                        \
    "SUB e, cameraPos, iPos;\n"                              \
    "DP3 e.w, e, e;\n"                                       \
    "RSQ e.w, e.w;\n"                                        \
    "MUL e.xyz, e, e.w;\n"                                   \
    "SUB r0.xyz, e, lightDir;\n"                             \
    "%ifdef ParallelLight\n"                                 \
    "DP3 r1.w, r0, r0;\n"                                    \
    "RSQ r1.w, r1.w;\n"                                      \
    "MUL r0.xyz, r0, r1.w;\n"                                \
    "DP3 l.x, iTangent, -lightDir;\n"                        \
    "DP3 l.y, bitan, -lightDir;\n"                           \
    "DP3 l.z, iNormal, -lightDir;\n"                         \
    "MOV att.x, consts.w;\n"                                 \
    "%endif ParallelLight\n"                                 \
    "%ifdef SpotLight\n"                                     \
    "SUB r1.xyz, lightPos, iPos;\n"                          \
    "MUL att.xyz, r1, spotParams.y;\n"                       \
    "DP3 att.y, att, att;\n"                                 \
    "SUB att.y, consts.w, att.y;\n"                          \
    "MAX att.y, att.y, consts.z;\n"                          \
    "DP3 r1.w, r1, r1;\n"                                    \
    "RSQ r1.w, r1.w;\n"                                      \
    "MUL r1.xyz, r1, r1.w;\n"                                \
    "DP3 att.z, r1, -lightDir;\n"                            \
    "SGE att.w, att.z, spotParams.x;\n"                      \
    "MUL att.x, att.z, att.w;\n"                             \
    "MUL att.x, att.x, att.y;\n"                             \
    "DP3 l.x, iTangent, r1;\n"                               \
    "DP3 l.y, bitan, r1;\n"                                  \
    "DP3 l.z, iNormal, r1;\n"                                \
    "MUL l.xyz, l, att.x;\n"                                 \
    "MUL r0.xyz, r0, att.x;\n"                               \
    "%endif SpotLight\n"                                     \
    "DP3 h.x, iTangent, r0;\n"                               \
    "DP3 h.y, bitan, r0;\n"                                  \
    "DP3 h.z, iNormal, r0;\n"                                \
    "MAD oColor.xyz, l, consts.x, consts.x;\n"               \
    "%ifdef Col\n"                                           \
    "MOV oColor.w, iColor.w;\n"                              \
    "%endif Col\n"                                           \
    "MAD oTex2.xyz, h, consts.x, consts.x;\n"                \
    "MAX r1.x, h.z, consts.z;\n"                             \
    "MUL r1.x, r1.x, r1.x;\n"                                \
    "MUL r1.x, r1.x, r1.x;\n"                                \
    "MUL r1.x, r1.x, r1.x;\n"                                \
    "MUL r1.x, r1.x, r1.x;\n"                                \
    "MUL oSpec, r1.x, r1.x;\n"                               \
    "DP3 r0.x, mvit[0], iNormal;\n"                          \
    "DP3 r0.y, mvit[1], iNormal;\n"                          \
    "DP3 r0.z, mvit[2], iNormal;\n"                          \
    "%ifdef SphereMap\n"                                     \
    "MOV r0.y, -r0.y;\n"                                     \
    "MAD r0.xyz, r0, consts.x, consts.x;\n"                  \
    "MAD oTex3.xyz, iTex0, consts.y, r0;\n"                  \
    "MOV oTex3.w, consts.w;\n"                               \
    "%endif SphereMap\n"                                     \
    "DP4 r1.x, mv[0], iPos;\n"                               \
    "DP4 r1.y, mv[1], iPos;\n"                               \
    "DP4 r1.z, mv[2], iPos;\n"                               \
    "%ifdef CubeMap\n"                                       \
    "DP3 r1.w, r1, r1;\n"                                    \
    "RSQ r1.w, r1.w;\n"                                      \
    "MUL e.xyz, r1, r1.w;\n"                                 \
    "DP3 r0.w, e, r0;\n"                                     \
    "ADD r0.w, r0.w, r0.w;\n"                                \
    "MAD e.xyz, -r0, r0.w, e;\n"                             \
    "DP3 oTex3.x, tex1[0], e;\n"                             \
    "DP3 oTex3.y, tex1[1], e;\n"                             \
    "DP3 oTex3.z, tex1[2], e;\n"                             \
    "%endif CubeMap\n"                                       \
    "%ifdef Fog\n"                                           \
    "DP3 r1.w, r1, r1;\n"                                    \
    "RSQ r1.w, r1.w;\n"                                      \
    "RCP oFog.x, r1.w;\n"                                    \
    "%endif Fog\n"                                           \
    "END\n"

}  // namespace

// The plain vertex-program text: a group header that names six programs, each with a feature list
// picking the %ifdef blocks of the shared body, followed by that body. Every program builds a
// tangent frame from the normal and attribute 4, with bitangent = tangent x normal. The
// tangent-space light vector goes out as the primary colour and the tangent-space half vector as
// coordinate 2, both packed from [-1, 1] into [0, 1] as v x 0.5 + 0.5. The secondary colour is
// max(h.z, 0) squared five times, so it is raised to the 32nd power: 0.9 becomes about 0.034.
const char* const kBumpVertexText =
    "group VelmarBumpMaterial_Vtx\n"
    "version 2.0\n"
    "vertexProgram(VelmarBumpMaterial_Vtx)\n"
    "{\n"
    "    program VelmarBump_ParallelLight(PNTA) = ParallelLight, OneTex, Fog;\n"
    "    program VelmarBump_SpotLight(PNTA) = SpotLight, OneTex, Fog;\n"
    "    program VelmarBumpEnv_ParallelLight(PNTA) = ParallelLight, OneTex, CubeMap, Fog;\n"
    "    program VelmarBumpEnv_SpotLight(PNTA) = SpotLight, OneTex, CubeMap, Fog;\n"
    "    program VelmarBumpGloss_ParallelLight(PNTA) = ParallelLight, OneTex, SphereMap, Fog;\n"
    "    program VelmarBumpGloss_SpotLight(PNTA) = SpotLight, OneTex, SphereMap, Fog;\n"
    "}\n" VELMAR_BUMP_VERTEX_BODY;

// The vertex-colour text: the same body with Col set, so vertex.color is read and its alpha passes
// through in the primary colour's w. Here the Gloss programs use the CubeMap block, where the
// plain text's Gloss programs use SphereMap. In the SpotLight block, attenuation is max(1 -
// (distance x inverse radius)^2, 0) times the cosine to the light direction, and it is zero
// outside the cone. At distance 5, inverse radius 0.1 and cosine 0.9 against a cone cosine of 0.8,
// attenuation is 0.75 x 0.9 = 0.675, which scales both l and the half vector.
const char* const kBumpColVertexText =
    "group VelmarBumpColMaterial_Vtx\n"
    "version 2.0\n"
    "vertexProgram(VelmarBumpColMaterial_Vtx)\n"
    "{\n"
    "    program VelmarBumpCol_ParallelLight(PCNTA) = Col, ParallelLight, OneTex, Fog;\n"
    "    program VelmarBumpCol_SpotLight(PCNTA) = Col, SpotLight, OneTex, Fog;\n"
    "    program VelmarBumpGlossCol_ParallelLight(PCNTA) = Col, ParallelLight, OneTex, CubeMap, "
    "Fog;\n"
    "    program VelmarBumpGlossCol_SpotLight(PCNTA) = Col, SpotLight, OneTex, CubeMap, Fog;\n"
    "}\n" VELMAR_BUMP_VERTEX_BODY;

#undef VELMAR_BUMP_VERTEX_BODY

namespace {

// One combiner: its registers and the features of the shared body.
struct CombinerSpec {
    // Compared exactly against the name that BumpCombinerText and BumpSpecularRegister receive.
    const char* name;
    // Register lines that go between the version line and the features line; each entry uses one
    // of the three macros below.
    const char* registers;
    // Space-separated names written onto the features line. An empty list leaves k on the LRP path
    // and the alpha as LightDiff.a alone.
    const char* features;
    // Either 2 or 3. BumpCombinerText keys its placeholder choice on this value: 3 means Lerp is
    // in register 2.
    int specularRegister;
};

// Each register line is an index, a name and four default values. This layout has no Lerp line,
// and the only feature that reads lerp, GlossLerp, is set in no entry that uses this layout.
#define VELMAR_REGISTERS_PLAIN       \
    "register 0 LightDiff 0 0 0 1\n" \
    "register 1 LightAmb 0 0 0 1\n"  \
    "register 2 Specular 0.9 0.9 0.9 0.75\n"
// Lerp is in register 2 and Specular in register 3; every entry that uses this layout has
// specularRegister 3.
#define VELMAR_REGISTERS_LERP_FIRST  \
    "register 0 LightDiff 0 0 0 1\n" \
    "register 1 LightAmb 0 0 0 1\n"  \
    "register 2 Lerp 0 0 1 1\n"      \
    "register 3 Specular 0.9 0.9 0.9 0.75\n"
// Specular stays in register 2 and Lerp moves to register 3, so the one entry that uses this
// layout has specularRegister 2, and LERP is then replaced by 3.
#define VELMAR_REGISTERS_LERP_LAST           \
    "register 0 LightDiff 0 0 0 1\n"         \
    "register 1 LightAmb 0 0 0 1\n"          \
    "register 2 Specular 0.9 0.9 0.9 0.75\n" \
    "register 3 Lerp 0 0 1 1\n"

// Features: GlossMask (k from Specular.a, specular x bump alpha), Col (alpha
// x vertex alpha), EnvLerp / GlossLerp / InvAlphaLerp (the second map's
// blend into the lit colour), BitmapAlpha (alpha from the bitmap).
constexpr CombinerSpec kCombiners[] = {
    {"VelmarBumpMat_ParallelLight", VELMAR_REGISTERS_PLAIN, "GlossMask BitmapAlpha", 2},
    {"VelmarBumpColMat_ParallelLight", VELMAR_REGISTERS_PLAIN, "GlossMask BitmapAlpha Col", 2},
    {"VelmarBumpEnvMat_ParallelLight", VELMAR_REGISTERS_PLAIN, "EnvLerp", 2},
    {"VelmarBumpEnvMat_SpotLight", VELMAR_REGISTERS_PLAIN, "", 2},
    {"VelmarBumpGlossMat_ParallelLight", VELMAR_REGISTERS_LERP_FIRST, "GlossLerp", 3},
    {"VelmarBumpGlossMat_SpotLight", VELMAR_REGISTERS_LERP_FIRST, "", 3},
    {"VelmarBumpGlossColMat_ParallelLight", VELMAR_REGISTERS_LERP_LAST, "InvAlphaLerp Col", 2},
    {"VelmarBumpGlossColMat_SpotLight", VELMAR_REGISTERS_LERP_FIRST, "Col", 3},
};

#undef VELMAR_REGISTERS_PLAIN
#undef VELMAR_REGISTERS_LERP_FIRST
#undef VELMAR_REGISTERS_LERP_LAST

// N, H and L expanded to [-1, 1]; d = sat(N.L), s = sat(N.H); lit =
// sat(d x LightDiff + LightAmb) x bitmap x 2; p = sat(4 (s^4 - k)); w =
// sat(4 (N.z - k)); specular = w x secondary + (1 - w) x p.
constexpr const char* kCombinerBody =
    "!!ARBfp1.0\n"
    "PARAM lightDiff = program.local[0];\n"
    "PARAM lightAmb = program.local[1];\n"
    "PARAM lerp = program.local[LERP];\n"
    "PARAM specColor = program.local[SPECULAR];\n"
    "PARAM consts = { 2.0, 1.0, 4.0, 0.0 };\n"
    "TEMP base, bump, n, h, l, d, s, lit, k, p, w, spec, env;\n"
    "TEX base, fragment.texcoord[0], texture[0], 2D;\n"
    "TEX bump, fragment.texcoord[1], texture[1], 2D;\n"
    "MAD n.xyz, bump, consts.x, -consts.y;\n"
    "MAD h.xyz, fragment.texcoord[2], consts.x, -consts.y;\n"
    "MAD l.xyz, fragment.color.primary, consts.x, -consts.y;\n"
    "DP3_SAT d.x, n, l;\n"
    "DP3_SAT s.x, n, h;\n"
    "MAD_SAT lit, d.x, lightDiff, lightAmb;\n"
    "MUL lit, lit, base;\n"
    "MUL lit, lit, consts.x;\n"
    "%ifdef GlossMask\n"
    "MOV k.x, specColor.w;\n"
    "%else\n"
    "LRP k.x, lightAmb.w, specColor.w, bump.w;\n"
    "%endif\n"
    "MUL s.x, s.x, s.x;\n"
    "MUL s.x, s.x, s.x;\n"
    "SUB p.x, s.x, k.x;\n"
    "MUL_SAT p.x, p.x, consts.z;\n"
    "SUB w.x, n.z, k.x;\n"
    "MUL_SAT w.x, w.x, consts.z;\n"
    "LRP spec, w.x, fragment.color.secondary, p.x;\n"
    "MUL spec.xyz, spec, specColor;\n"
    "%ifdef GlossMask\n"
    "MUL spec.xyz, spec, bump.w;\n"
    "%endif\n"
    "%ifdef EnvLerp\n"
    "TEX env, fragment.texcoord[3], texture[3], CUBE;\n"
    "LRP lit.xyz, base.w, env, lit;\n"
    "%endif\n"
    "%ifdef GlossLerp\n"
    "TEX env, fragment.texcoord[3], texture[3], 2D;\n"
    "LRP lit.xyz, lerp, env, lit;\n"
    "%endif\n"
    "%ifdef InvAlphaLerp\n"
    "TEX env, fragment.texcoord[3], texture[3], CUBE;\n"
    "SUB k.y, consts.y, base.w;\n"
    "LRP lit.xyz, k.y, env, lit;\n"
    "%endif\n"
    "ADD result.color.xyz, lit, spec;\n"
    "%ifdef BitmapAlpha\n"
    "MUL lit.w, base.w, lightDiff.w;\n"
    "%else\n"
    "MOV lit.w, lightDiff.w;\n"
    "%endif\n"
    "%ifdef Col\n"
    "MUL lit.w, lit.w, fragment.color.primary.w;\n"
    "%endif\n"
    "MOV result.color.w, lit.w;\n"
    "END\n";

// A linear scan over the table by exact string comparison; it answers null when no entry matches.
const CombinerSpec* FindCombiner(const std::string& name) {
    for (const CombinerSpec& spec : kCombiners)
        if (name == spec.name)
            return &spec;
    return nullptr;
}

}  // namespace

// Builds the text as a combiner header, version 1.1, the register lines, the features line and the
// body. A worked specular value: with GlossMask, k = Specular.a = 0.75, so s = 0.95 gives s^4 ≈
// 0.815 and p = sat(4 x 0.065) ≈ 0.26. Without GlossMask, k = LightAmb.a x Specular.a + (1 -
// LightAmb.a) x bump alpha, which equals Specular.a when LightAmb.a has its default of 1.
std::string BumpCombinerText(const std::string& name) {
    const CombinerSpec* spec = FindCombiner(name);
    // An unknown name returns before any text is built.
    if (spec == nullptr)
        return {};
    // The body reads the second map on stage 3. EnvLerp treats it as a cube map blended in by the
    // bitmap's alpha, and InvAlphaLerp blends it by one minus that alpha, so a bitmap alpha of
    // 0.25 gives 25% and 75% of the map. GlossLerp treats it as a 2D map blended per channel by
    // Lerp, so the default 0 0 1 takes only blue from the map.
    std::string body = kCombinerBody;
    // A specularRegister of 3 means Lerp 2 and Specular 3; any other value means Specular 2 and
    // Lerp 3.
    const bool lerpFirst = spec->specularRegister == 3;
    // The constant body holds each placeholder once, in its PARAM lines. Replacing 4 and 8
    // characters removes exactly LERP and SPECULAR.
    body.replace(body.find("LERP"), 4, lerpFirst ? "2" : "3");
    body.replace(body.find("SPECULAR"), 8, lerpFirst ? "3" : "2");
    // The register lines already end in a newline, so the features line starts on a line of its
    // own.
    return std::string("combiner ") + spec->name + "\nversion 1.1\n" + spec->registers +
           "features " + spec->features + "\n" + body;
}

// Unknown names get 2, the register Specular holds in the plain layout and in the layout with Lerp
// last.
int BumpSpecularRegister(const std::string& name) {
    const CombinerSpec* spec = FindCombiner(name);
    return spec ? spec->specularRegister : 2;
}

}  // namespace Nimb
