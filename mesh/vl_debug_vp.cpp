// VLDebugVp: the global do-nothing debug viewport.
#include "mesh/vl_debug_vp.h"

#include <atomic>

namespace Velmar {

namespace {

// Holds the registered viewport, or null once it has been destroyed.
std::atomic<VLDebugVp*> g_current{nullptr};

}  // namespace

VLDebugVp::VLDebugVp() {
    for (auto& set : points_)
        for (auto& array : set)
            array.SetGrowth(1000);
    // Construction registers this object with release ordering, so Current's acquire load sees a
    // fully built viewport.
    g_current.store(this, std::memory_order_release);
}

VLDebugVp::~VLDebugVp() {
    VLDebugVp* self = this;
    // The compare-exchange clears the registration only if it still points here, so destroying one
    // viewport never unregisters another that was constructed later.
    g_current.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

void VLDebugVp::DrawPrimitives(int, const VLVector3*, const uint16_t*, uint32_t, uint32_t,
                               uint32_t) {}

void VLDebugVp::DrawLine(const VLVector3& a, const VLVector3& b, uint32_t colour) {
    const VLVector3 points[2] = {a, b};
    static constexpr uint16_t kIndices[2] = {0, 1};
    // The line is forwarded through the virtual DrawPrimitives as kind 0, with two points and one
    // index pair, so an override receives lines too.
    DrawPrimitives(0, points, kIndices, 2, 2, colour);
}

// This can return null after the global viewport is destroyed at static shutdown.
VLDebugVp* VLDebugVp::Current() { return g_current.load(std::memory_order_acquire); }

// Constructed at start-up, as the engine's viewport was.
VLDebugVp g_debugViewport;

}  // namespace Velmar
