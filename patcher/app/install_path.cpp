// The install-folder lookup over the registry stand-in.
#include "patcher/app/install_path.h"

#include "platform/codepage.h"
#include "platform/registry.h"

namespace {

// Only A to Z are lowered, by adding 32, so every other byte, UTF-8 multibyte sequences included,
// must match exactly; names of different byte lengths never match.
bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

std::u16string FindInstallPath(const std::u16string& productKey,
                               const std::u16string& productClass) {
    // An empty product key returns empty without reading the registry.
    if (productKey.empty())
        return {};
    std::string key =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostik\\Products\\" + platform::Utf16ToUtf8(productKey);
    std::string wanted = platform::Utf16ToUtf8(productClass);
    std::string result;
    // Every subkey is visited and each later match overwrites result, so the last match wins: if
    // subkeys A and B both match, B's path is returned. A missing value reads as empty, so a
    // missing ProductClass fails any non-empty wanted class, and a missing path leaves result
    // unchanged.
    for (const std::string& subkey : platform::registry::ListSubkeys(key)) {
        std::string path = key + "\\" + subkey;
        std::string found = platform::registry::ReadValue(path, "ProductClass").value_or("");
        if (!wanted.empty() && !SameNoCase(found, wanted))
            continue;
        std::string install =
            platform::registry::ReadValue(path, "ProductInstallPath").value_or("");
        if (!install.empty())
            result = install;
    }
    return platform::Utf8ToUtf16(result);
}
