// The program texts of the bump materials: two vertex-program texts (PNTA
// and PCNTA members), each declaring the parallel- and spot-light programs
// of its members, and one pixel-program (texture combiner) text per
// combiner name, with its constant registers.
#pragma once

#include <string>

namespace Nimb {

extern const char* const kBumpVertexText;     // "VelmarBumpMaterial_Vtx"
extern const char* const kBumpColVertexText;  // "VelmarBumpColMaterial_Vtx"

// The text of the named combiner, or empty for a name of no bump combiner.
std::string BumpCombinerText(const std::string& name);

// The register of a combiner's "Specular" colour (2, or 3 where "Lerp" is 2).
int BumpSpecularRegister(const std::string& name);

}  // namespace Nimb
