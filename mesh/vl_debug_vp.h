// VLDebugVp: the spatial code's debug viewport. One global instance exists for
// the whole process and registers itself as the current debug viewport; it
// accepts line and primitive calls and draws and stores nothing.
#pragma once

#include <cstdint>

#include "mesh/vl_array.h"

namespace Velmar {

class VLDebugVp {
public:
    static constexpr int kColours = 4;

    VLDebugVp();
    virtual ~VLDebugVp();
    VLDebugVp(const VLDebugVp&) = delete;
    VLDebugVp& operator=(const VLDebugVp&) = delete;

    virtual bool IsEnabled() { return enabled_; }
    virtual void Clear() {}
    virtual void Begin() {}
    virtual void End() {}
    // kind 0 draws lines; nothing is drawn here.
    virtual void DrawPrimitives(int kind, const VLVector3* points, const uint16_t* indices,
                                uint32_t pointCount, uint32_t indexCount, uint32_t colour);
    virtual void DrawLine(const VLVector3& a, const VLVector3& b, uint32_t colour);
    virtual void DrawText(const VLVector3&, const char*, uint32_t) {}
    virtual void Flush() {}

    // The registered viewport (the global one unless it is gone).
    static VLDebugVp* Current();

private:
    struct TextEntry {
        VLVector3 at;
        uint32_t colour;
        const char* text;
    };
    VLArray<VLVector3> points_[2][kColours];
    VLArray<TextEntry> texts_{1000};
    bool enabled_ = true;
};

}  // namespace Velmar
