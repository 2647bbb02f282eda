// The check, before an install is touched, that this user may write where
// patching writes: the registry, the private temporary folder and the game's
// program file "bin/Velmar.exe". Nothing is changed; the registry's folder
// and the temporary folder may be created.
#pragma once

#include <string>

// The process's private temporary folder (mode 0700 under $TMPDIR), made on
// first use and removed at exit when it is empty; empty when it cannot be made.
std::u16string PatcherTempFolder();

// True when every probe succeeded: the registry is writable, the temporary
// folder exists and is writable, and "bin/Velmar.exe" under installPath,
// when it exists, is not read-only and opens for reading and writing.
bool CheckInstallWriteAccess(const std::u16string& installPath);
