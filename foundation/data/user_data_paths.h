// The install and UserData folders as the file utilities see them: the two
// process-wide paths, named content folders under them, and the tests of
// whether a path lies below a folder. The paths keep their case and "/";
// comparisons use the lower-case, back-slashed key form.
#pragma once

#include "engine/kernel/file.h"
#include "engine/kernel/path.h"
#include "engine/kernel/pstring.h"

// Empty until set.
const Nimb::File::Path& GetInstallPath();
const Nimb::File::Path& GetUserDataPath();

// Stores the install path (normalised, no trailing separator) and UserData =
// install + "/UserData"; an empty path clears both.
void StoreInstallPath(const Nimb::File::Path& install);

// The seven content folders that lie in UserData: "cache", "local",
// "original", "backups", "editing", "settings" and "packages".
bool IsUserDataFolderName(const Nimb::PString& name);

// A named content folder: "cache", "local", "original", "backups", "editing",
// "settings" and "packages" lie in UserData; "data" and "base" are the
// install's "Data" and "Base"; any other name is a folder of the install.
// Empty while no install path is set.
Nimb::File::Path GetUserDataFolderPath(const Nimb::PString& name);

// Whether path lies at or below base (compared by key form). On success the
// remainder is the part of the path below the base, in the path's own case
// with "/" separators; empty when the two are the same folder.
bool GetPathRelativeTo(const Nimb::File::Path& base, const Nimb::File::Path& path,
                       Nimb::File::Path& remainder);

// Whether path lies in UserData or its library cache, by key form.
bool IsInsideUserData(const Nimb::File::Path& path);
