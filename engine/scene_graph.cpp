// Nimb::SceneGraph: the scene roots of the render kernel.
#include "engine/scene_graph.h"

#include <algorithm>

namespace Nimb {

void SceneGraph::AddScene(Particle* root) {
    // Null and already-linked roots are ignored, so each root appears at most once and
    // RemoveScene's single erase fully unlinks it.
    if (root && !HasScene(root))
        scenes_.push_back(root);
}

bool SceneGraph::RemoveScene(Particle* root) {
    const auto it = std::find(scenes_.begin(), scenes_.end(), root);
    if (it == scenes_.end())
        return false;
    scenes_.erase(it);
    return true;
}

bool SceneGraph::HasScene(const Particle* root) const {
    return std::find(scenes_.begin(), scenes_.end(), root) != scenes_.end();
}

}  // namespace Nimb
