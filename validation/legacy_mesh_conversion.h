// Conversions of pre-2.9 asset configurations that build "mesh-table",
// "bogeys" and "attached-track" from implicit mesh names, loose numbered
// bogey tags and the attachment points of the asset's own meshes.
#pragma once

#include <string>
#include <string_view>

#include "foundation/data/file_utils.h"  // IsContentRelativePath
#include "tags/soup.h"

void ConvertBogeyMeshTable(Soup& config, const std::string& af);
void ConvertTraincarMeshTable(Soup& config, const std::string& af);
void ConvertBogeys(Soup& config);
void ConvertJunctionMeshTable(Soup& config);
void ConvertInteriorMeshTable(Soup& config);
void ConvertSceneryMeshTable(Soup& config, const std::string& af);
void ConvertTurntableMeshTable(Soup& config);
void ConvertCrossingMeshTable(Soup& config);
// The number of consecutive "a.name%d" points of the mesh, from 0.
int CountNameAttachments(const std::string& meshPath);

// The engine path join: one "/" between a and b unless a is empty or ends in
// a separator; leading separators of b are dropped.
std::string JoinContentPath(std::string_view a, std::string_view b);
