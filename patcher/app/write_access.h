// The check, before an install is touched, that this user may write where
// patching writes: the registry, the private temporary folder and the game's
// program file "bin/Velmar.exe". Nothing is changed; the registry's folder
// and the temporary folder may be created.
#pragma once

#include <string>

// The user's private temporary folder ("mendwell-<uid>", mode 0700, under
// $TMPDIR), where patch archives are kept from run to run; empty when it
// cannot be made or is not this user's own.
std::u16string PatcherTempFolder();
// This run's folder inside it, for unpacked patches and the build list:
// removed at exit, or by the first later run when this one was killed.
// Empty when it cannot be made.
std::u16string PatcherRunFolder();

// True when every probe succeeded: the registry is writable, the temporary
// folder exists and is writable, and "bin/Velmar.exe" under installPath,
// when it exists, is not read-only and opens for reading and writing.
bool CheckInstallWriteAccess(const std::u16string& installPath);
