// KUID: the asset identifier (user id, content id, version), its packed
// two-word form, its 8-byte stream record, its text forms and its parsers.
#pragma once

#include <cstdint>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"

class TStream;

class KUID {
public:
    // Bits of word 0 that hold the user id; the version sits above them.
    static constexpr uint32_t kUserIdMask = 0x1FFFFFF;
    static constexpr int32_t kMaxVersion = 127;

    int32_t userId = -1;
    int32_t contentId = -1;
    int32_t version = 127;

    // The NULL KUID.
    constexpr KUID() = default;
    constexpr KUID(int32_t user, int32_t content, int32_t ver)
        : userId(user), contentId(content), version(ver) {}

    // A user id of 0..0x1FFFFFF with any version 0..127, or a negative one
    // that fits in 25 bits with version 127.
    constexpr bool IsValid() const {
        uint32_t high = static_cast<uint32_t>(userId) & ~kUserIdMask;
        return static_cast<uint32_t>(version) <= kMaxVersion &&
               (high == 0 || (high == ~kUserIdMask && version == kMaxVersion));
    }

    // word 0 = version << 25 | user id (25 bits); word 1 = content id.
    constexpr void Pack(uint32_t& word0, uint32_t& word1) const {
        word0 =
            (static_cast<uint32_t>(version) << 25) | (static_cast<uint32_t>(userId) & kUserIdMask);
        word1 = static_cast<uint32_t>(contentId);
    }
    void Pack(uint32_t words[2]) const { Pack(words[0], words[1]); }
    // The user id is sign-extended from bit 24.
    constexpr void Unpack(uint32_t word0, uint32_t word1) {
        uint32_t user = word0 & kUserIdMask;
        if (user & 0x1000000)
            user |= ~kUserIdMask;
        userId = static_cast<int32_t>(user);
        contentId = static_cast<int32_t>(word1);
        version = static_cast<int32_t>(word0 >> 25);
    }
    void Unpack(const uint32_t words[2]) { Unpack(words[0], words[1]); }

    // Fills this KUID from a text; every text not accepted (and a null one)
    // gives the NULL KUID. Strict accepts only the "<kuid:..>", "<kuid2:..>",
    // "kuid:", "kuid2:" and "<NULL>" forms.
    void Parse(const char* text, bool strict);

    // "<kuid:u:c>" when the version is implied by the user id's sign (0 for
    // a user id of 0 or more, 127 for a negative one), else "<kuid2:u:c:v>";
    // "<NULL>" for the NULL KUID.
    Nimb::PString GetTagString() const;
    // The same text written into out (kTagTextSize bytes at least) without
    // interning it; returns its length.
    static constexpr size_t kTagTextSize = 48;
    size_t WriteTagString(char* out) const;
    // "<kuid:u:c>" whatever the version; "<NULL>" for the NULL KUID.
    Nimb::PString GetUnversionedTagString() const;
    // "u:c" or "u:c:v" under the tag form's rule; "NULLKUID" for NULL.
    Nimb::String GetShortString() const;
    // "kuid u c" or "kuid2 u c v" under the tag form's rule; "NULLKUID".
    Nimb::String GetLogString() const;

    // The 8-byte record: content id, then packed word 0.
    void WriteToStream(TStream& stream) const;
    // A record cut short gives the NULL KUID's words for what is missing and
    // latches the stream's short-read error.
    static KUID ReadFromStream(TStream& stream);

    friend constexpr bool operator==(const KUID& a, const KUID& b) {
        return a.userId == b.userId && a.contentId == b.contentId && a.version == b.version;
    }
    friend constexpr bool operator!=(const KUID& a, const KUID& b) { return !(a == b); }
    // User id, then content id, then version, each compared unsigned.
    friend constexpr bool operator<(const KUID& a, const KUID& b) {
        if (a.userId != b.userId)
            return static_cast<uint32_t>(a.userId) < static_cast<uint32_t>(b.userId);
        if (a.contentId != b.contentId)
            return static_cast<uint32_t>(a.contentId) < static_cast<uint32_t>(b.contentId);
        return static_cast<uint32_t>(a.version) < static_cast<uint32_t>(b.version);
    }

private:
    // Room for the longest text form and its NUL.
    static constexpr size_t kMaxTextSize = kTagTextSize;
    enum class Form { Tag, Unversioned, Short, Log };
    // Writes the form into `out` without allocating; returns its length.
    size_t Format(Form form, char* out) const;

    // True when the short forms (no version) name this KUID exactly.
    constexpr bool VersionImplied() const {
        return (version == 0 && userId >= 0) || (version == kMaxVersion && userId < 0);
    }
};

// The one value for "no asset".
inline constexpr KUID NULL_KUID{-1, -1, 127};
