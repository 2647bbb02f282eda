// Configuration data records: children, lookups and typed reads.
#include "engine/config_data.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "engine/kernel/ascii.h"

namespace Nimb {

// Children are held through unique_ptr, so the returned reference survives later growth of
// children_ until Remove drops that child.
ConfigData& ConfigData::Add(std::string name, std::string value) {
    children_.push_back(std::make_unique<ConfigData>(std::move(name), std::move(value)));
    return *children_.back();
}

const ConfigData* ConfigData::Find(const char* name) const { return Find(name, 0); }

ConfigData* ConfigData::Find(const char* name) {
    return const_cast<ConfigData*>(static_cast<const ConfigData*>(this)->Find(name));
}

// nth drops only on name matches, and the post-decrement tests the old value: with nth 1 the first
// match is skipped and the second is returned.
const ConfigData* ConfigData::Find(const char* name, size_t nth) const {
    for (const auto& child : children_)
        if (EqualsIgnoreCaseASCII(child->name_.c_str(), name) && nth-- == 0)
            return child.get();
    return nullptr;
}

size_t ConfigData::CountOf(const char* name) const {
    size_t n = 0;
    for (const auto& child : children_)
        n += EqualsIgnoreCaseASCII(child->name_.c_str(), name);
    return n;
}

// One scan serves every match, where calls to Find(name, i) would rescan from the first child for
// each i.
std::vector<const ConfigData*> ConfigData::FindAll(const char* name) const {
    std::vector<const ConfigData*> found;
    for (const auto& child : children_)
        if (EqualsIgnoreCaseASCII(child->name_.c_str(), name))
            found.push_back(child.get());
    return found;
}

ConfigData& ConfigData::FindOrAdd(const char* name) {
    // Uses the non-const Find; when no child matches, one with an empty value is appended last.
    if (ConfigData* found = Find(name))
        return *found;
    return Add(name);
}

namespace {

// A whole text as one finite float; no blanks around it.
bool ParseFloat(std::string_view text, float& out) {
    if (text.empty())
        return false;
    float v = 0;
    // from_chars skips no blanks and takes no '+', so " 1.5" and "+1.5" fail; trailing text as in
    // "1.5x" leaves end short, and inf or nan fail the finiteness test.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// A value without its trailing blanks, which bare values keep.
std::string Trimmed(const std::string& value) {
    size_t n = value.size();
    // Only trailing spaces and tabs go; leading blanks stay, which strtoll and strtoull skip but
    // from_chars rejects.
    while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t'))
        --n;
    return value.substr(0, n);
}

}  // namespace

bool ConfigData::AsInt(int32_t& out) const {
    const std::string value = Trimmed(value_);
    if (value.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(value.c_str(), &end, 10);
    // A non-null *end means text follows the digits, as in "12ab"; the bounds reject values such
    // as 3000000000 that fit long long but not int32_t.
    if (errno || *end || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int32_t(v);
    return true;
}

bool ConfigData::AsUInt(uint32_t& out) const {
    const std::string value = Trimmed(value_);
    // strtoull takes a leading minus and negates in unsigned arithmetic, so "-0" would read as 0;
    // this test turns such text down before parsing.
    if (value.empty() || value[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
    if (errno || *end || v > UINT32_MAX)
        return false;
    out = uint32_t(v);
    return true;
}

bool ConfigData::AsFloat(float& out) const { return ParseFloat(Trimmed(value_), out); }

bool ConfigData::AsFloats(std::vector<float>& out) const {
    out.clear();
    // No trim is needed since blanks are gaps: "1, 2,,3\n4" gives 1, 2, 3, 4, and a value of gaps
    // only gives an empty list and true.
    std::string_view t = value_;
    size_t i = 0;
    // Line ends too: a quoted list may run over lines.
    auto isGap = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n'; };
    while (i < t.size()) {
        while (i < t.size() && isGap(t[i]))
            ++i;
        if (i >= t.size())
            break;
        size_t b = i;
        while (i < t.size() && !isGap(t[i]))
            ++i;
        float v = 0;
        // Clearing on a bad item means a false result never leaves a partial list in out.
        if (!ParseFloat(t.substr(b, i - b), v)) {
            out.clear();
            return false;
        }
        out.push_back(v);
    }
    return true;
}

bool ConfigData::AsBool(bool& out) const {
    static constexpr struct {
        const char* text;
        bool value;
    } kWords[] = {{"true", true},   {"yes", true}, {"1", true},
                  {"false", false}, {"no", false}, {"0", false}};
    // Matching is on the trimmed value, ignoring case, so "YES " reads true; anything else returns
    // false and leaves out unchanged.
    for (const auto& w : kWords)
        if (EqualsIgnoreCaseASCII(Trimmed(value_).c_str(), w.text)) {
            out = w.value;
            return true;
        }
    return false;
}

// Each Get read uses only the first child of the name.
bool ConfigData::GetInt(const char* name, int32_t& out) const {
    const ConfigData* child = Find(name);
    return child && child->AsInt(out);
}

bool ConfigData::GetUInt(const char* name, uint32_t& out) const {
    const ConfigData* child = Find(name);
    return child && child->AsUInt(out);
}

bool ConfigData::GetFloat(const char* name, float& out) const {
    const ConfigData* child = Find(name);
    return child && child->AsFloat(out);
}

bool ConfigData::GetFloats(const char* name, std::vector<float>& out) const {
    const ConfigData* child = Find(name);
    if (!child) {
        // Cleared here too, so any false result leaves out empty.
        out.clear();
        return false;
    }
    return child->AsFloats(out);
}

bool ConfigData::GetBool(const char* name, bool& out) const {
    const ConfigData* child = Find(name);
    return child && child->AsBool(out);
}

}  // namespace Nimb
