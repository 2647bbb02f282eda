// TextureFormatList: the targets a texture is prepared for (compression
// families, platforms, product editions) as interned lower-case names,
// parsed from ';'-separated text such as "Velmar;DXTC".
#pragma once

#include <cstdint>
#include <memory>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"

class TextureFormatList {
public:
    // The array grows in steps of this many names.
    static constexpr uint32_t kGrowStep = 128;

    TextureFormatList() = default;
    explicit TextureFormatList(const char* text) { Parse(text); }
    TextureFormatList(const TextureFormatList& other) { Assign(other); }
    TextureFormatList& operator=(const TextureFormatList& other) {
        if (this != &other)
            Assign(other);
        return *this;
    }
    ~TextureFormatList() = default;

    // Replaces the list by the names of the text: each item is lower-cased and
    // stripped of surrounding spaces; the first empty item ends the list even
    // when more text follows; "s3tc" is read as "dxtc" and "etc" as "etc1".
    // Null reads as the empty text.
    void Parse(const char* text);
    // The names joined by "; "; empty for an empty list.
    Nimb::String ToString() const;
    // Whether the name, lower-cased, is in the list.
    bool Contains(const char* name) const;
    bool Contains(const Nimb::PString& name) const { return Contains(name.c_str()); }
    // Replaces the list by a copy of the other's names in order.
    void Assign(const TextureFormatList& other);
    // Appends one name as it is (the caller lower-cases it).
    void Append(const Nimb::PString& name);
    void Clear();

    // Removes leading and trailing spaces (only ' '; tabs stay).
    static void TrimBlanks(Nimb::PString& item);

    bool IsEmpty() const { return count_ == 0; }
    uint32_t Count() const { return count_; }
    uint32_t Capacity() const { return capacity_; }
    const Nimb::PString& operator[](uint32_t i) const { return items_[i]; }

private:
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    std::unique_ptr<Nimb::PString[]> items_;
};

// Target and edition names the texture code asks for.
namespace texture_targets {
inline constexpr const char* kAndroid = "android";
inline constexpr const char* kIos = "ios";
inline constexpr const char* kAtc = "atc";
inline constexpr const char* kEtc1 = "etc1";
inline constexpr const char* kPvrtc = "pvrtc";
inline constexpr const char* kDxtc = "dxtc";
inline constexpr const char* kZekw = "zekw";
inline constexpr const char* kVelmar = "velmar";
inline constexpr const char* kPilotix = "pilotix";
// The list that the compresstexture command converts for.
inline constexpr const char* kDefaultList = "Velmar;DXTC";
}  // namespace texture_targets
