// Nimb::OrientedBox: construction from points, corners and the ray test.
#include "engine/oriented_box.h"

#include <algorithm>
#include <cmath>

namespace Nimb {

OrientedBox OrientedBox::FromPoints(const float (*points)[3], std::size_t count) {
    // With no points this returns the default box: zero centre and extents, identity axes.
    OrientedBox box;
    if (count == 0)
        return box;
    float lo[3], hi[3];
    for (int k = 0; k < 3; ++k)
        lo[k] = hi[k] = points[0][k];
    for (std::size_t i = 1; i < count; ++i)
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], points[i][k]);
            hi[k] = std::max(hi[k], points[i][k]);
        }
    for (int k = 0; k < 3; ++k) {
        // Points (0,0,0) and (2,4,0) give centre (1,2,0) and extents (1,2,0).
        box.centre[k] = 0.5f * (lo[k] + hi[k]);
        box.extents[k] = 0.5f * (hi[k] - lo[k]);
    }
    return box;
}

void OrientedBox::GetCorners(float corners[8][3]) const {
    for (int c = 0; c < 8; ++c)
        for (int k = 0; k < 3; ++k) {
            // Bit a of c picks the plus or minus side along axis a. Corner 0 is minus on every
            // axis, corner 7 is plus on every axis, and corner 1 is plus only along axis 0.
            float v = centre[k];
            for (int a = 0; a < 3; ++a)
                v += ((c >> a) & 1 ? extents[a] : -extents[a]) * axes[a][k];
            corners[c][k] = v;
        }
}

bool OrientedBox::TestCollision(const float point[3], const float direction[3]) const {
    // Slabs along each axis, in the box's own frame.
    double tmin = 0, tmax = INFINITY;
    // tmin starts at 0, so only the part of the ray ahead of point counts. Each axis narrows
    // [tmin, tmax] to where the ray lies between that axis's two faces, working in double
    // precision.
    for (int a = 0; a < 3; ++a) {
        double p = 0, d = 0;
        for (int k = 0; k < 3; ++k) {
            p += double(point[k] - centre[k]) * axes[a][k];
            d += double(direction[k]) * axes[a][k];
        }
        const double e = extents[a];
        // A direction nearly parallel to the faces never crosses them, so the ray meets the box
        // only if its start already lies between them.
        if (std::fabs(d) < 1e-12) {
            if (p < -e || p > e)
                return false;
            continue;
        }
        double t0 = (-e - p) / d, t1 = (e - p) / d;
        // The swap makes t0 the entry value even when d is negative.
        if (t0 > t1)
            std::swap(t0, t1);
        tmin = std::max(tmin, t0);
        tmax = std::min(tmax, t1);
        if (tmin > tmax)
            return false;
    }
    return true;
}

}  // namespace Nimb
