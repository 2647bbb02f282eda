// MeshData: the checker's view of one mesh file: whether it loaded and the
// names of its attachment points. The mesh code installs the loaders; until
// it does, no mesh loads.
#pragma once

#include <functional>
#include <string>
#include <vector>

class MeshData {
public:
    // Reads the mesh at path and fills the attachment-point names; false when it cannot.
    using MeshLoader =
        std::function<bool(const std::string& path, std::vector<std::string>& points)>;
    // Applies the animation file at path to a loaded mesh; false when it cannot.
    using AnimationLoader = std::function<bool(const std::string& path)>;
    static void SetLoaders(MeshLoader mesh, AnimationLoader animation);

    MeshData() = default;
    virtual ~MeshData() = default;
    MeshData(const MeshData&) = delete;
    MeshData& operator=(const MeshData&) = delete;

    // Loads the mesh file; its messages go to the checker's error handler.
    virtual bool LoadMesh(const std::string& path);
    // Loads an animation file (".kin") into the loaded mesh.
    bool Load(const std::string& path);

    bool IsLoaded() const { return loaded_; }
    // The path the mesh was loaded from.
    const std::string& Path() const { return path_; }
    const std::vector<std::string>& AttachmentPoints() const { return points_; }
    // The named point of the loaded mesh.
    bool FindByName(const std::string& name) const;

private:
    bool loaded_ = false;
    std::string path_;
    std::vector<std::string> points_;
};
