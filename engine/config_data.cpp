// Configuration data records: children, lookups and typed reads.
#include "engine/config_data.h"

#include <cerrno>
#include <cstdlib>

#include "engine/kernel/ascii.h"

namespace Nimb {

ConfigData& ConfigData::Add(std::string name, std::string value) {
    children_.push_back(std::make_unique<ConfigData>(std::move(name), std::move(value)));
    return *children_.back();
}

const ConfigData* ConfigData::Find(const char* name) const {
    for (const auto& child : children_)
        if (EqualsIgnoreCaseASCII(child->name_.c_str(), name))
            return child.get();
    return nullptr;
}

ConfigData* ConfigData::Find(const char* name) {
    return const_cast<ConfigData*>(static_cast<const ConfigData*>(this)->Find(name));
}

ConfigData& ConfigData::FindOrAdd(const char* name) {
    if (ConfigData* found = Find(name))
        return *found;
    return Add(name);
}

bool ConfigData::GetInt(const char* name, int32_t& out) const {
    const ConfigData* child = Find(name);
    if (!child || child->value_.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(child->value_.c_str(), &end, 10);
    if (errno || *end || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = int32_t(v);
    return true;
}

bool ConfigData::GetUInt(const char* name, uint32_t& out) const {
    const ConfigData* child = Find(name);
    if (!child || child->value_.empty() || child->value_[0] == '-')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(child->value_.c_str(), &end, 10);
    if (errno || *end || v > UINT32_MAX)
        return false;
    out = uint32_t(v);
    return true;
}

}  // namespace Nimb
