// The kernel, foundation and platform services the tag code calls, under the
// names the tag code uses: interned tag names over Nimb::PString, KUID
// packing and text forms, ANSI-to-UTF-8 text and the program log line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"

// An interned, case-preserving tag name: equal texts share one node, so names
// compare by identity. The empty name has no node. Converts to and from
// Nimb::PString freely.
class TagName {
public:
    TagName() = default;
    TagName(const Nimb::PString& name) : name_(name) {}
    TagName(Nimb::PString&& name) : name_(std::move(name)) {}
    TagName(const char* text) : name_(text) {}
    static TagName Intern(std::string_view text) {
        return TagName(Nimb::PString(text.data(), text.size()));
    }

    operator const Nimb::PString&() const { return name_; }
    const Nimb::PString& PString() const { return name_; }
    std::string_view View() const { return std::string_view(name_.c_str(), name_.Length()); }
    const char* c_str() const { return name_.c_str(); }
    size_t size() const { return name_.Length(); }
    bool empty() const { return name_.IsEmpty(); }
    // Gives the node and its pool reference to the caller; the name becomes empty.
    Nimb::PStringNode* DetachNode() { return name_.Detach(); }
    // Identity of the interned node.
    const void* Key() const { return name_.Node(); }

    friend bool operator==(const TagName& a, const TagName& b) { return a.Key() == b.Key(); }
    friend bool operator!=(const TagName& a, const TagName& b) { return a.Key() != b.Key(); }

private:
    Nimb::PString name_;
};

inline void PackKUID(const KUID& kuid, uint32_t words[2]) { kuid.Pack(words); }
inline KUID UnpackKUID(const uint32_t words[2]) {
    KUID k;
    k.Unpack(words);
    return k;
}
// The lenient parser; text that is not a KUID gives the NULL KUID.
KUID ParseKUIDLenient(std::string_view text);
// "<kuid:%d:%d>", "<kuid2:%d:%d:%d>" or "<NULL>".
// Formatted without interning: value texts are not kept in the string pool.
inline std::string KUIDTagString(const KUID& kuid) {
    char text[KUID::kTagTextSize];
    return std::string(text, kuid.WriteTagString(text));
}

// Converts ANSI code-page (Windows-1252) text to UTF-8; false when it cannot.
bool ConvertAnsiToUTF8(std::string_view in, std::string& out);

// One line of the program log.
void WriteTagLogLine(std::string_view line);
