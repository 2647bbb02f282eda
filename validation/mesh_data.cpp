// The checker's mesh data object.
#include "validation/mesh_data.h"

#include <algorithm>
#include <mutex>

#include "validation/data_manager.h"

namespace {
std::mutex loaderLock;
MeshData::MeshLoader meshLoader;
MeshData::AnimationLoader animationLoader;
}  // namespace

void MeshData::SetLoaders(MeshLoader mesh, AnimationLoader animation) {
    std::lock_guard<std::mutex> hold(loaderLock);
    meshLoader = std::move(mesh);
    animationLoader = std::move(animation);
}

bool MeshData::LoadMesh(const std::string& path) {
    MeshLoader load;
    {
        std::lock_guard<std::mutex> hold(loaderLock);
        load = meshLoader;
    }
    points_.clear();
    path_ = path;
    loaded_ = load && load(path, points_);
    if (!loaded_) {
        points_.clear();
        VETLib::DataManager::Instance().Errors().ReportKey(
            VETLib::kSeverityError, "$vet_mesh_load_mesh", {{"FILENAME", path}});
    }
    return loaded_;
}

bool MeshData::Load(const std::string& path) {
    if (!loaded_)
        return false;
    AnimationLoader load;
    {
        std::lock_guard<std::mutex> hold(loaderLock);
        load = animationLoader;
    }
    bool ok = load && load(path);
    if (ok)
        VETLib::DataManager::Instance().Errors().ReportKey(
            VETLib::kSeverityMessage, "$vet_mesh_successfulanimation", {{"FILENAME", path}});
    return ok;
}

bool MeshData::FindByName(const std::string& name) const {
    return loaded_ && std::find(points_.begin(), points_.end(), name) != points_.end();
}
