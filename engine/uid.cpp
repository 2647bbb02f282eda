// Nimb::UId text parsing.
#include "engine/uid.h"

#include <cstring>

namespace Nimb {

namespace {

// -1 marks a byte that is not a hex digit in either letter case.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

// Null text is kept as the empty string, and any text not exactly 36 long stays invalid.
UId::UId(const char* text) : text_(text ? text : "") {
    // Dashes after 8, 12, 16 and 20 hex digits; 36 characters in all.
    if (text_.size() != 36)
        return;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text_.size();) {
        // In the text, the dashes fall at positions 8, 13, 18 and 23.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text_[i] != '-')
                return;
            ++i;
            continue;
        }
        const int high = HexValue(text_[i]), low = HexValue(text_[i + 1]);
        if (high < 0 || low < 0)
            return;
        // The first digit of a pair is the high half: "a7" gives 167.
        bytes_[byte++] = uint8_t(high * 16 + low);
        i += 2;
    }
    // Reached only after every pair has parsed; 32 digits give 16 bytes.
    valid_ = byte == 16;
}

}  // namespace Nimb
