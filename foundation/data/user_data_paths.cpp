// The install and UserData paths and the key-form containment tests.
#include "foundation/data/user_data_paths.h"

#include <cstring>

#include "foundation/data/file_utils.h"

namespace {

// Function-local statics are built on first use, so a caller during static initialisation sees an
// empty path.
Nimb::File::Path& Install() {
    static Nimb::File::Path path;
    return path;
}

Nimb::File::Path& UserData() {
    static Nimb::File::Path path;
    return path;
}

// Copies base and appends one component with AddPath; base itself is unchanged.
Nimb::File::Path Join(const Nimb::File::Path& base, const char* component) {
    Nimb::File::Path out(base);
    out.AddPath(component);
    return out;
}

}  // namespace

bool IsUserDataFolderName(const Nimb::PString& name) {
    // A linear scan over seven names; any other name, an empty one included, gives false.
    static const Nimb::PString names[] = {"cache",   "local",    "original", "backups",
                                          "editing", "settings", "packages"};
    for (const Nimb::PString& n : names)
        if (n == name)
            return true;
    return false;
}

const Nimb::File::Path& GetInstallPath() { return Install(); }
const Nimb::File::Path& GetUserDataPath() { return UserData(); }

void StoreInstallPath(const Nimb::File::Path& install) {
    Nimb::File::Path path(install);
    // An empty install skips normalising, and UserData is then cleared below as well.
    if (!path.IsEmpty()) {
        path.Normalize();
        // A one-character path keeps its only character instead of losing it to DelSlash.
        if (path.Length() > 1)
            path.DelSlash();
    }
    Install() = path;
    // UserData always follows the stored install, so the two are set or cleared together.
    UserData() = path.IsEmpty() ? Nimb::File::Path() : Join(path, "UserData");
}

Nimb::File::Path GetUserDataFolderPath(const Nimb::PString& name) {
    // Tested first, so even a UserData folder name gives an empty path while no install is stored.
    if (Install().IsEmpty())
        return Nimb::File::Path();
    static const Nimb::PString data("data");
    static const Nimb::PString base("base");
    // UserData names are checked before "data" and "base", so those two always resolve into the
    // install.
    if (IsUserDataFolderName(name))
        return UserData().IsEmpty() ? Nimb::File::Path() : Join(UserData(), name.c_str());
    // The install's content folders carry capitals on disk.
    if (name == data)
        return Join(Install(), "Data");
    if (name == base)
        return Join(Install(), "Base");
    // Any other name is joined as given, so "Shaders" becomes the install path plus "Shaders".
    return Join(Install(), name.c_str());
}

bool GetPathRelativeTo(const Nimb::File::Path& base, const Nimb::File::Path& path,
                       Nimb::File::Path& remainder) {
    // An empty base or path never matches, and the remainder is cleared.
    if (base.IsEmpty() || path.IsEmpty()) {
        remainder = Nimb::File::Path();
        return false;
    }
    Nimb::File::Path baseKey(base);
    Nimb::File::Path pathKey(path);
    NormaliseFolderPath(baseKey);
    NormaliseFolderPath(pathKey);
    const std::uint32_t n = baseKey.Length();
    // A prefix test over the base key's length; on a mismatch the remainder is left as it was.
    if (std::strncmp(pathKey.c_str(), baseKey.c_str(), n) != 0)
        return false;
    // Once the prefix has matched, a key no longer than the base means the same folder.
    if (pathKey.Length() <= n) {
        remainder = Nimb::File::Path();
        return true;
    }
    // The next character must be a separator, so base "a\b" matches "a\b\c" but not "a\bc".
    if (pathKey.c_str()[n] != '\\') {
        remainder = Nimb::File::Path();
        return false;
    }
    // The key differs from the normalised path only in case and separators,
    // so the two line up character for character.
    Nimb::File::Path own(path);
    own.Normalize();
    // Skips the base's n characters and the separator: base key "c:\x" (n 4) and path "C:/x/Foo"
    // give "Foo".
    remainder = Nimb::File::Path(own.c_str() + n + 1);
    remainder.DelSlash();
    return true;
}

bool IsInsideUserData(const Nimb::File::Path& path) {
    if (Install().IsEmpty())
        return false;
    Nimb::File::Path rest;
    if (GetPathRelativeTo(UserData(), path, rest))
        return true;
    // Three bases are tried in turn: UserData itself, then UserData/cache/libraries, then UserData
    // plus "libraries/".
    Nimb::File::Path libraries(UserData());
    libraries.AddPath("cache");
    libraries.AddPath("libraries");
    if (GetPathRelativeTo(libraries, path, rest))
        return true;
    return GetPathRelativeTo(Join(UserData(), "libraries/"), path, rest);
}
