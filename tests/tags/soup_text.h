// Soups in tests: read from tag text, and their tag names in order.
#pragma once

#include <cstdint>
#include <string>

#include "tags/soup.h"
#include "tags/text_format.h"

namespace souptest {

// The soup that the text describes, read as a container's config text is.
inline Soup FromText(const std::string& text) {
    Soup s;
    ReadTextSoup(s, text.data(), text.size(), true);
    return s;
}

// The soup's tag names in order, each followed by a blank.
inline std::string Order(const Soup& s) {
    std::string out;
    for (uint32_t i = 0; i < s.CountTags(); ++i)
        out += std::string(s.GetIndexedTagName(i).View()) + " ";
    return out;
}

}  // namespace souptest
