// Nimb::SceneGraph: the render kernel's list of scene roots. A root is owned
// by whoever added it; the graph only links it. Nodes a root gives up are
// deleted by their owner at once, so the death row has nothing to purge.
#pragma once

#include <cstddef>
#include <vector>

namespace Nimb {

class Particle;

class SceneGraph {
public:
    void AddScene(Particle* root);
    // False when the root was not linked.
    bool RemoveScene(Particle* root);
    void PurgeDeathRow() {}
    std::size_t SceneCount() const { return scenes_.size(); }
    bool HasScene(const Particle* root) const;

private:
    std::vector<Particle*> scenes_;
};

}  // namespace Nimb
