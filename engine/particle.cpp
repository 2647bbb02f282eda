// Nimb::ParticleBone: a bone tree.
#include "engine/particle.h"

#include <utility>

namespace Nimb {

void ParticleBone::SetReferenceFrame(const float position[3], const float orientation[4]) {
    for (int i = 0; i < 3; ++i)
        position_[i] = position[i];
    for (int i = 0; i < 4; ++i)
        orientation_[i] = orientation[i];
}

ParticleBone* ParticleBone::AddChild(std::unique_ptr<ParticleBone> child) {
    child->parent_ = this;
    children_.push_back(std::move(child));
    return children_.back().get();
}

ParticleBone* ParticleBone::FindByName(const PString& name) {
    if (name_ == name)
        return this;
    for (auto& child : children_)
        if (ParticleBone* found = child->FindByName(name))
            return found;
    return nullptr;
}

}  // namespace Nimb
