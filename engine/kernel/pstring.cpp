// Nimb::PString over the string pool.
#include "engine/kernel/pstring.h"

#include "engine/kernel/ascii.h"
#include "engine/kernel/format.h"

#include <cstring>
#include <string>

namespace Nimb {

namespace {

constexpr auto Lower = AsciiLower;
constexpr auto Upper = AsciiUpper;

}  // namespace

PString::PString(const char* text) { Create(text); }

PString::PString(const char* text, std::size_t n) { Create(text, n); }

// The copy shares the node and adds one reference; copying an empty string passes null, which
// AddRef ignores.
PString::PString(const PString& other) : node_(other.node_) { PStringCache::AddRef(node_); }

// The reference is dropped, but the pool keeps the node until CollectGarbage frees it.
PString::~PString() { PStringCache::Destroy(node_); }

// Strings with equal text already share a node, so assigning between them takes no pool lock.
PString& PString::operator=(const PString& other) {
    if (node_ != other.node_) {
        PStringCache::AddRef(other.node_);
        PStringCache::Destroy(node_);
        node_ = other.node_;
    }
    return *this;
}

// Takes over the other string's reference without changing any count; the other string becomes
// empty.
PString& PString::operator=(PString&& other) noexcept {
    if (this != &other) {
        PStringCache::Destroy(node_);
        node_ = other.node_;
        other.node_ = nullptr;
    }
    return *this;
}

PString& PString::operator=(const char* text) {
    Create(text);
    return *this;
}

// A null text gives length 0, which the pool turns into the empty string.
void PString::Create(const char* text) { Replace(text, text ? std::strlen(text) : 0); }

void PString::Create(const char* text, std::size_t n) {
    // The scan stops at a terminator or after n bytes, whichever comes first.
    Replace(text, text ? strnlen(text, n) : 0);
}

void PString::Replace(const char* text, std::size_t n) {
    // Intern first: the text may be this string's own.
    PStringNode* node = PStringCache::Create(text, text ? strnlen(text, n) : 0);
    // The old node is released only after Create returned, so a throw from the pool leaves this
    // string unchanged.
    PStringCache::Destroy(node_);
    node_ = node;
}

void PString::Destroy() {
    PStringCache::Destroy(node_);
    node_ = nullptr;
}

bool PString::operator<(const PString& other) const {
    // One shared node means equal text, so false without comparing; the empty string reads as ""
    // and sorts before any other.
    return node_ != other.node_ && std::strcmp(c_str(), other.c_str()) < 0;
}

bool PString::EqualsIgnoreCase(const PString& other) const {
    return node_ == other.node_ || EqualsIgnoreCaseASCII(c_str(), other.c_str());
}

bool PString::EqualsIgnoreCase(const char* text) const {
    return EqualsIgnoreCaseASCII(c_str(), text ? text : "");
}

// For "abc", Find("", 3) gives 3 and Find("", 4) gives -1; the empty string has no node, so it
// gives -1 for any search.
int PString::Find(const char* text, std::uint32_t start) const {
    if (!node_ || !text || start > node_->length)
        return -1;
    const char* hit = std::strstr(node_->Text() + start, text);
    return hit ? static_cast<int>(hit - node_->Text()) : -1;
}

// The lowered copy is interned only if some byte changed, so an already lower-case string keeps
// its node and takes no pool lock.
void PString::ToLower() {
    std::string t(c_str(), Length());
    bool changed = false;
    for (char& c : t) {
        const char l = Lower(c);
        changed |= l != c;
        c = l;
    }
    if (changed)
        Replace(t.data(), t.size());
}

// Same steps as ToLower, using the ASCII upper-case mapping.
void PString::ToUpper() {
    std::string t(c_str(), Length());
    bool changed = false;
    for (char& c : t) {
        const char u = Upper(c);
        changed |= u != c;
        c = u;
    }
    if (changed)
        Replace(t.data(), t.size());
}

void PString::Ins(const char* text, std::uint32_t position) {
    // Position equal to Length appends; a larger position or an empty text changes nothing.
    if (!text || !*text || position > Length())
        return;
    std::string t(c_str(), Length());
    t.insert(position, text);
    Replace(t.data(), t.size());
}

void PString::Del(std::uint32_t position, std::uint32_t count) {
    if (position >= Length() || count == 0)
        return;
    std::string t(c_str(), Length());
    // erase clamps count to the end: "abcdef" with Del(4, 10) becomes "abcd".
    t.erase(position, count);
    Replace(t.data(), t.size());
}

void PString::Setf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBuffer f(format, args);
    va_end(args);
    // An empty formatted result gives length 0, so the string becomes empty.
    Replace(f.Text(), f.Length());
}

int PString::Addf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBuffer f(format, args);
    va_end(args);
    // Nothing is re-interned when the format produced no bytes; the return value is the number of
    // bytes appended.
    if (f.Length()) {
        std::string t(c_str(), Length());
        t.append(f.Text(), f.Length());
        Replace(t.data(), t.size());
    }
    return static_cast<int>(f.Length());
}

// Same steps and result as Addf.
int PString::Add(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatBuffer f(format, args);
    va_end(args);
    if (f.Length()) {
        std::string t(c_str(), Length());
        t.append(f.Text(), f.Length());
        Replace(t.data(), t.size());
    }
    return static_cast<int>(f.Length());
}

}  // namespace Nimb
