// Nimb::OrientedBox: a box of a centre, three unit axes and a half-extent
// along each, and the ray test the mesh code culls collision tests with.
// Boxes built from points here are axis-aligned (identity axes): the mesh
// code only needs them to enclose the points.
#pragma once

#include <cstddef>

namespace Nimb {

struct OrientedBox {
    float centre[3] = {0, 0, 0};
    float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float extents[3] = {0, 0, 0};

    // The axis-aligned box around count points (a zero box for none).
    static OrientedBox FromPoints(const float (*points)[3], std::size_t count);
    // The eight corners.
    void GetCorners(float corners[8][3]) const;
    // Whether the line point + t × direction, t >= 0, meets the box.
    bool TestCollision(const float point[3], const float direction[3]) const;
};

}  // namespace Nimb
