// Texture format lists: parsing, the text form and lookups.
#include "texture/texture_format_list.h"

#include <cassert>
#include <cstring>
#include <string>

namespace {

// Older names of two compression families.
const struct {
    const char* from;
    const char* to;
} kAliases[] = {
    {"s3tc", "dxtc"},
    {"etc", "etc1"},
};

}  // namespace

// "Velmar; S3TC ;;etc" gives "velmar" and "dxtc": " S3TC " is lower-cased, trimmed to "s3tc" and
// mapped to "dxtc", then the empty item stops the parse, so "etc" is never read.
void TextureFormatList::Parse(const char* text) {
    Clear();
    if (!text)
        return;
    const char* p = text;
    for (;;) {
        const char* end = std::strchr(p, ';');
        const size_t n = end ? size_t(end - p) : std::strlen(p);
        Nimb::PString item(p, n);
        item.ToLower();
        TrimBlanks(item);
        if (item.IsEmpty())
            return;
        // Aliases are matched against the whole trimmed item only.
        for (const auto& alias : kAliases)
            if (std::strcmp(item.c_str(), alias.from) == 0)
                item = alias.to;
        Append(item);
        if (!end)
            return;
        p = end + 1;
    }
}

Nimb::String TextureFormatList::ToString() const {
    std::string out;
    for (uint32_t i = 0; i < count_; ++i) {
        if (i)
            out += "; ";
        out += items_[i].c_str();
    }
    return Nimb::String(out.c_str());
}

// Only the asked name is lower-cased; stored names are compared as they are, which relies on them
// being lower-case.
bool TextureFormatList::Contains(const char* name) const {
    Nimb::PString asked(name ? name : "");
    asked.ToLower();
    for (uint32_t i = 0; i < count_; ++i)
        if (items_[i] == asked)
            return true;
    return false;
}

void TextureFormatList::Assign(const TextureFormatList& other) {
    assert(this != &other);
    Clear();
    for (uint32_t i = 0; i < other.count_; ++i)
        Append(other.items_[i]);
}

void TextureFormatList::Append(const Nimb::PString& name) {
    if (count_ == capacity_) {
        // The smallest multiple of the step that holds one more name.
        const uint32_t capacity = (count_ + 1 + kGrowStep - 1) / kGrowStep * kGrowStep;
        auto items = std::make_unique<Nimb::PString[]>(capacity);
        for (uint32_t i = 0; i < count_; ++i)
            items[i] = std::move(items_[i]);
        items_ = std::move(items);
        capacity_ = capacity;
    }
    items_[count_++] = name;
}

// Names are destroyed but the array and its capacity stay, so a later Parse reuses them.
void TextureFormatList::Clear() {
    for (uint32_t i = 0; i < count_; ++i)
        items_[i].Destroy();
    count_ = 0;
}

void TextureFormatList::TrimBlanks(Nimb::PString& item) {
    const char* text = item.c_str();
    size_t b = 0, e = std::strlen(text);
    while (b < e && text[b] == ' ')
        ++b;
    while (e > b && text[e - 1] == ' ')
        --e;
    // Nothing to trim: the name is left untouched.
    if (b == 0 && e == std::strlen(text))
        return;
    // Copied first because text points into the item that is about to be replaced.
    const std::string kept(text + b, e - b);
    item = kept.c_str();
}
