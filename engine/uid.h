// Nimb::UId: a 128-bit identifier parsed from its text form
// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX". The text is kept as written, mixed
// letter case included, because plugin tables show it that way.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace Nimb {

class UId {
public:
    UId() = default;
    // The identifier of text; IsValid() is false when text is not one.
    explicit UId(const char* text);

    bool IsValid() const { return valid_; }
    const std::string& Text() const { return text_; }
    const std::array<uint8_t, 16>& Bytes() const { return bytes_; }
    bool operator==(const UId& other) const {
        return valid_ && other.valid_ && bytes_ == other.bytes_;
    }

private:
    std::array<uint8_t, 16> bytes_{};
    std::string text_;
    bool valid_ = false;
};

}  // namespace Nimb
