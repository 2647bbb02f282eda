// The install and UserData folders of the program: setting the install path
// with its write-access test, the UserData layout and the eight local
// resource databases opened at start-up, the paths derived from both, and
// the split of an absolute path into a resource database and a path in it.
// The stored paths and the named folders are those of
// foundation/user_data_paths.h.
#pragma once

#include "engine/kernel/path.h"
#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"
#include "foundation/data/user_data_paths.h"

// Stores the install path and tests that UserData can be written. An empty
// path, or a UserData that cannot be written, ends the process through the
// fatal-error path.
bool SetInstallPath(const Nimb::File::Path& path);
bool TestUserDataWriteAccess();

// Lays out UserData and opens the local databases; nothing without an
// install path.
void OpenLocalResourceDatabases();
// Gives back the local databases' uses and removes the "scripts" and
// "libraries" substitutions.
void CloseLocalResourceDatabases();

// The running program's file; false, with out untouched, when unknown.
bool GetModuleFilePath(Nimb::File::Path& out);

Nimb::File::Path GetPluginFolderPath();
Nimb::File::Path GetDaemonExePath();
Nimb::File::Path GetBuiltinFolderPath();
Nimb::File::Path GetAssetDatabaseFilePath();
Nimb::File::Path GetCacheFolderPath();
Nimb::File::Path GetLibraryCacheFolderPath();
// Creates the library cache folder and returns the KUID's folder in it.
Nimb::File::Path GetAssetLibraryCachePath(const KUID& kuid);

// Maps an absolute file path to a resource database and a path inside it.
// A database name already set is kept (true). Below UserData the first
// component names the database (true only for UserData's databases); below
// the install's "builtin" folder it is "builtin\<first component>"; below
// "Base" or "Data" it is "base" or "data". Otherwise both are emptied and
// the result is false.
bool SplitResourcePath(Nimb::PString& databaseName, Nimb::File::Path& path);
