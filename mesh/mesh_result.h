// The result codes of every mesh reader.
#pragma once

namespace Velmar {

enum MeshResult : int {
    kMeshOk = 0,
    kMeshNoData = 2,           // the definition holds no loaded file
    kMeshBadData = 3,          // bad tag or structure, a count over its limit, an index
                               // out of range, a position that does not match a size
    kMeshBadVersion = 4,       // unsupported chunk version
    kMeshMissingArgument = 5,  // no material manager
    kMeshNoMaterial = 6,       // material unknown and substitutes not allowed
    kMeshMaterialFailed = 7,   // no material found or created
    kMeshMissingArray = 8,     // the created chunk lacks an array the data needs
    kMeshBufferFailed = 9,     // display buffers could not be created
};

}  // namespace Velmar
