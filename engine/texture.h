// Nimb::Texture as the materials use it: a counted, named texture that binds
// itself on a stage of the display it was loaded for. A test sets whether it
// is loaded, its kind and its alpha. A texture the display created as a render
// texture (SetUp) keeps the texels of its level 0, 32-bit 0xAARRGGBB values
// row by row from the top, so that a test can read what was written into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/counted.h"

namespace Nimb {

class Bitmap;
class Display;

class Texture : public ReferenceCount {
public:
    Texture(const std::string& name, Display* display) : name_(name), display_(display) {}

    void Bind(int stage);
    bool IsLoaded() const { return loaded; }
    // A texture whose file could not be read; it never becomes loaded.
    bool HasFailed() const { return failed; }
    // Finishes loading at once (the stand-in has nothing left to read);
    // false when the texture failed.
    bool LoadNow() {
        if (!failed)
            loaded = true;
        return loaded;
    }
    // A new texture with one reference, a copy of this one.
    Texture* Duplicate() const;
    int GetKind() const { return kind; }
    void Activate(int level) { activeLevel = level; }
    void SetResourcePriority(float p) { priority = p; }
    const std::string& GetName() const { return name_; }
    Display* GetDisplay() const { return display_; }

    // Gives the texture width x height texels of the 32-bit format, all 0;
    // false for a side of 0 or above 4096.
    [[nodiscard]] bool SetUp(uint32_t width, uint32_t height);
    // Writes a bitmap of format 2 or 3 into level 0 with its top-left corner
    // at (x, y); false when it does not lie wholly inside the texture.
    [[nodiscard]] bool WriteSubImage(uint32_t x, uint32_t y, const Bitmap& bitmap);
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    // 0 outside the texture.
    uint32_t Texel(uint32_t x, uint32_t y) const {
        return x < width_ && y < height_ ? texels_[std::size_t(y) * width_ + x] : 0;
    }
    const std::vector<uint32_t>& Texels() const { return texels_; }

    bool loaded = true;
    bool failed = false;
    int kind = 0;
    bool hasAlpha = false;
    int activeLevel = -1;
    float priority = 0;

private:
    std::string name_;
    Display* display_;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    std::vector<uint32_t> texels_;
};

}  // namespace Nimb
