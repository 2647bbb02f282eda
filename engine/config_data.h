// Nimb::ConfigData: a configuration data record, a tree of named entries
// each holding a text value and children, looked up by name without regard
// to case; several children may share a name. Nimb::ConfigParser fills one
// from a text configuration file. Texture options travel in one ("Hint" = "dynamic"), and the
// engine hands resources its settings in one (section "Texture", key
// "AndroidVelmarMaxTextureSize" = "512").
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Nimb {

class ConfigData {
public:
    explicit ConfigData(std::string name = {}, std::string value = {})
        : name_(std::move(name)), value_(std::move(value)) {}
    ConfigData(const ConfigData&) = delete;
    ConfigData& operator=(const ConfigData&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& Value() const { return value_; }
    void SetValue(std::string value) { value_ = std::move(value); }

    // Appends a child and answers it.
    ConfigData& Add(std::string name, std::string value = {});
    // The first child of that name, or null.
    const ConfigData* Find(const char* name) const;
    ConfigData* Find(const char* name);
    // The nth child of that name (counted from 0, in order), or null.
    const ConfigData* Find(const char* name, size_t nth) const;
    // The number of children of that name.
    size_t CountOf(const char* name) const;
    // Every child of that name, in order (one pass, for long lists).
    std::vector<const ConfigData*> FindAll(const char* name) const;
    // The first child of that name, appended when there is none.
    ConfigData& FindOrAdd(const char* name);

    size_t Count() const { return children_.size(); }
    // Removes child i (below Count()).
    void Remove(size_t i) { children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i)); }
    const ConfigData& Child(size_t i) const { return *children_[i]; }

    // Typed reads of a child's value: false when the child is absent or its
    // whole value (trailing blanks aside) is not a number of that type.
    [[nodiscard]] bool GetInt(const char* name, int32_t& out) const;
    [[nodiscard]] bool GetUInt(const char* name, uint32_t& out) const;
    [[nodiscard]] bool GetFloat(const char* name, float& out) const;
    // A list of floats apart by blanks, line ends and commas (out cleared first).
    [[nodiscard]] bool GetFloats(const char* name, std::vector<float>& out) const;
    // "true", "yes", "1" or "false", "no", "0", without regard to case.
    [[nodiscard]] bool GetBool(const char* name, bool& out) const;

    // The same reads of this entry's own value.
    [[nodiscard]] bool AsInt(int32_t& out) const;
    [[nodiscard]] bool AsUInt(uint32_t& out) const;
    [[nodiscard]] bool AsFloat(float& out) const;
    [[nodiscard]] bool AsFloats(std::vector<float>& out) const;
    [[nodiscard]] bool AsBool(bool& out) const;

private:
    std::string name_;
    std::string value_;
    std::vector<std::unique_ptr<ConfigData>> children_;
};

}  // namespace Nimb
