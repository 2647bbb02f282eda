// Nimb::Particle and Nimb::ParticleBone: scene nodes and bone trees.
#include "engine/particle.h"

#include <utility>

namespace Nimb {

// Out of line; destroying a node destroys its whole subtree through children_.
Particle::~Particle() = default;

void Particle::SetPosition(const float position[3]) {
    for (int i = 0; i < 3; ++i)
        position_[i] = position[i];
}

void Particle::SetOrientation(const float orientation[4]) {
    for (int i = 0; i < 4; ++i)
        orientation_[i] = orientation[i];
}

void Particle::SetScale(const float scale[3]) {
    for (int i = 0; i < 3; ++i)
        scale_[i] = scale[i];
    // Any SetScale, even to 1, 1, 1, marks the node as scaled.
    noScale_ = false;
}

Particle* Particle::Add(std::unique_ptr<Particle> child) {
    // The returned pointer stays valid while the child is owned here: the vector moves the
    // unique_ptrs, not the nodes.
    child->parent_ = this;
    children_.push_back(std::move(child));
    return children_.back().get();
}

std::unique_ptr<Particle> Particle::Detach(Particle* child) {
    for (auto it = children_.begin(); it != children_.end(); ++it)
        if (it->get() == child) {
            std::unique_ptr<Particle> taken = std::move(*it);
            children_.erase(it);
            // Clearing the parent means the returned node no longer points at this one. The
            // remaining children keep their order.
            taken->parent_ = nullptr;
            return taken;
        }
    return nullptr;
}

Particle* Particle::FindByName(const PString& name) {
    // Pre-order: this node first, then each child's subtree in the order the children were added.
    if (name_ == name)
        return this;
    for (auto& child : children_)
        if (Particle* found = child->FindByName(name))
            return found;
    return nullptr;
}

void ParticleBone::SetReferenceFrame(const float position[3], const float orientation[4]) {
    SetPosition(position);
    SetOrientation(orientation);
}

ParticleBone* ParticleBone::AddChild(std::unique_ptr<ParticleBone> child) {
    // The cast holds because Add returns the very pointer it was given, which is a ParticleBone.
    return static_cast<ParticleBone*>(Add(std::move(child)));
}

}  // namespace Nimb
