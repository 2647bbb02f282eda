// The texture checks' reading of texture descriptions.
#include "validation/texture_description.h"

namespace VETLib {

namespace {

// Each key is matched only at the very start of a piece, with case counting, so " Primary=" or
// "primary=" leaves the value unchanged.
constexpr std::string_view kPrimary = "Primary=";
constexpr std::string_view kAlpha = "Alpha=";

// The caller has already matched key at the start of line. The value runs to the first CR or LF,
// or to the end of the piece; a line of just "Alpha=" gives an empty value.
std::string ValueAfter(std::string_view line, std::string_view key) {
    std::string_view value = line.substr(key.size());
    return std::string(value.substr(0, value.find_first_of("\r\n")));
}

}  // namespace

void TextureDescriptionReader::Feed(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80)
            nonAnsi = true;
        line_ += c;
        // A CR before the LF stays in line_ until ValueAfter cuts it off. A 600-character line
        // goes out as a 511-character piece and then an 89-character one.
        if (c == '\n' || line_.size() == kDescriptionPieceLimit) {
            Line(line_);
            line_.clear();
        }
    }
}

// Hands on a last line that has no LF, so a file that does not end in a newline still sets its
// value.
void TextureDescriptionReader::Finish() {
    if (!line_.empty())
        Line(line_);
    line_.clear();
}

void TextureDescriptionReader::Line(std::string_view line) {
    if (line.substr(0, kPrimary.size()) == kPrimary)
        primary = ValueAfter(line, kPrimary);
    else if (line.substr(0, kAlpha.size()) == kAlpha)
        alpha = ValueAfter(line, kAlpha);
}

}  // namespace VETLib
