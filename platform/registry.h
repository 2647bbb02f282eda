// The registry stand-in: an INI file whose sections are key paths and whose
// entries are a key's values. The file is $VELMAR_REGISTRY, by default
// $XDG_CONFIG_HOME/velmar/registry.ini (~/.config when that is unset).
//
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Ostik\Products\VelmarSimulator\1]
//   ProductClass=Velmar
//   ProductInstallPath=/games/velmar
//
// Key paths and value names match without regard to ASCII case, as registry
// keys do; "/" and "\" both separate key components. A section names its key
// and, implicitly, every key above it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

struct Section {
    std::string key;  // as written, separators turned into "\"
    std::vector<std::pair<std::string, std::string>> values;
};

// A larger file is refused as a whole (read as empty).
inline constexpr std::size_t kMaxRegistryFileSize = 1u << 20;

// Lines are "[key]", "name=value", blank or ";"/"#" comments; anything else
// is skipped. Blanks around names and values are trimmed.
std::vector<Section> ParseRegistryText(std::string_view text);

std::string RegistryFilePath();

// The names of the keys directly below key, in order of first appearance.
std::vector<std::string> ListSubkeys(std::string_view key);
// The value of a key; the last entry wins when a name repeats.
std::optional<std::string> ReadValue(std::string_view key, std::string_view name);

// True when this user could write the registry: the file's folder exists
// (it is created when missing) and is writable, and so is the file when it
// exists. Nothing in the file is changed.
bool CanWriteRegistry();

// Sets a value: replaces the key's entries of that name, or adds the entry to
// the key's last section (a new section at the end when the key has none).
// The file is rewritten through a temporary name beside it, so a reader sees
// the old or the new file whole. False when it cannot be written.
bool WriteValue(std::string_view key, std::string_view name, std::string_view value);
// Removes every entry of that name from the key; true also when there was none.
bool DeleteValue(std::string_view key, std::string_view name);

}  // namespace platform::registry
