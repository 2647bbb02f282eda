// What the texture checks read of a texture description (name.texture.txt):
// the image names after "Primary=" and "Alpha=" at the start of a line (the
// last line of each kind wins; the value ends at the first CR or LF) and
// whether any byte is 0x80 or above. Lines are taken in pieces of at most
// kDescriptionPieceLimit characters, so a longer line's remainder is read as
// a line of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace VETLib {

constexpr size_t kDescriptionPieceLimit = 511;

class TextureDescriptionReader {
public:
    // Any split of the bytes into calls gives the same result.
    void Feed(std::string_view bytes);
    void Finish();

    std::string primary;
    std::string alpha;
    bool nonAnsi = false;

private:
    void Line(std::string_view line);
    std::string line_;
};

}  // namespace VETLib
