// TSubFile: a TStream window [start, end) onto another stream, in the parent's
// coordinates; reads stay inside the window.
#pragma once

#include "foundation/data/tstream.h"

class TSubFile : public TStream {
public:
    // The window starts reading at the parent's current position, so callers
    // position the parent first.
    TSubFile(TStream* parent, int64_t start, int64_t end);

    // Relative to the window's start.
    int64_t Tell() override;
    bool IsOpen() override;
    // Writes through the parent at the window's position.
    size_t Write(const void* data, size_t n) override;
    size_t Read(void* dst, size_t n) override;
    // Targets are clamped to the window; origin 2 counts from its end.
    void Seek(int64_t offset, int origin) override;
    bool IsEOF() override;
    virtual void Clear() {}

private:
    TStream* parent_;
    int64_t start_;
    int64_t end_;
    int64_t current_;
};
