// Nimb::DisplayLight and the light list a chunk is drawn with. The list is
// the engine's chunked array: blocks of up to 13 light pointers; walking it
// visits every block's items from the first block on.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "engine/render_types.h"

namespace Nimb {

class DisplayLight {
public:
    enum Type : int { kAmbient = 0, kPoint = 1, kSpot = 2, kParallel = 3 };

    DisplayLight() = default;
    virtual ~DisplayLight() = default;

    virtual Vector3 GetPosition() const { return position; }
    virtual Vector3 GetDirection() const { return direction; }

    int type = kAmbient;
    Color ambient;
    Color diffuse;
    Color specular;
    float spotAngle = 0;  // degrees
    float radius = 1;
    Vector3 position;
    Vector3 direction;
};

class LightList {
public:
    static constexpr std::size_t kBlockSize = 13;

    void Add(DisplayLight* light) {
        if (blocks_.empty() || blocks_.back().count == kBlockSize)
            blocks_.emplace_back();
        Block& block = blocks_.back();
        block.items[block.count++] = light;
    }
    bool IsEmpty() const { return blocks_.empty(); }
    std::size_t Count() const {
        std::size_t n = 0;
        for (const Block& block : blocks_)
            n += block.count;
        return n;
    }
    template <class Visit>
    void ForEach(Visit&& visit) const {
        for (const Block& block : blocks_)
            for (std::size_t i = 0; i < block.count; ++i)
                visit(block.items[i]);
    }

private:
    struct Block {
        std::size_t count = 0;
        std::array<DisplayLight*, kBlockSize> items{};
    };
    std::vector<Block> blocks_;
};

}  // namespace Nimb
