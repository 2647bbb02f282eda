// The engine's skeletal animation as the asset checker meets it: a skeleton
// modifier over a scene node, an animator that takes named animations from a
// resource database, and the animation modifier made from one such file.
// The stand-in reads no key frames: an animation is accepted when its file
// exists, and its one value is the file's size in bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/kernel/pstring.h"

namespace Nimb {

class Display;
class Particle;
class ResourceDatabase;

class SkeletonModifier {
public:
    SkeletonModifier(Particle* node, float factor) : node_(node), factor_(factor) {}
    Particle* GetNode() const { return node_; }
    float GetFactor() const { return factor_; }

private:
    Particle* node_;
    float factor_;
};

class Animator {
public:
    // Answers of AddAnimation.
    static constexpr int kAdded = 0;
    static constexpr int kNoSkeleton = 2;
    static constexpr int kNoResource = 3;
    static constexpr int kNoObserver = 4;

    Animator(Display* display, ResourceDatabase* database, SkeletonModifier* modifier)
        : display_(display), database_(database), modifier_(modifier) {}

    // kNoObserver without a modifier, kNoSkeleton when the modifier has no
    // node, kNoResource when the database lacks the file, else kAdded.
    int AddAnimation(const PString& name);
    std::size_t GetAnimationCount() const { return count_; }
    Display* GetDisplay() const { return display_; }

private:
    Display* display_;
    ResourceDatabase* database_;
    SkeletonModifier* modifier_;
    std::size_t count_ = 0;
};

class AnimationModifier {
public:
    // The animation in the database's file of that name, or null.
    static std::unique_ptr<AnimationModifier> CreateInstance(ResourceDatabase* database,
                                                             const PString& name, int mode);
    uint32_t GetValue() const { return value_; }
    int GetMode() const { return mode_; }

private:
    AnimationModifier(uint32_t value, int mode) : value_(value), mode_(mode) {}
    uint32_t value_;
    int mode_;
};

}  // namespace Nimb
