// The installed builds of the game and the utility-tool runs that tell them:
// the build list of the settings (first entry = current build), the
// "listbuilds" run with its build-list file ("100,200," = builds 100 and
// 200; text after the last comma is ignored), the "closevaddaemon" runs, and
// the test whether this process may hold the asset database alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The build list's largest size; a larger file counts as unreadable.
inline constexpr uint64_t kMaxBuildListSize = 64 * 1024;

// Appends build unless an equal one (same bytes) is listed.
void AddInstalledBuild(const std::string& build);
// Moves or inserts build to the front.
void MakeCurrentBuild(const std::string& build);
// The first build, "" when none.
std::string GetCurrentBuild();
// Removes the first build; true when builds remain.
bool DropCurrentBuild();
void ClearInstalledBuilds();
// Current build, "_to_", target build.
std::string GetPatchArchiveName();

// The builds a build-list text names, in order: each piece followed by a
// comma (the text ends at its first NUL byte).
std::vector<std::string> ParseBuildList(std::string_view text);

// The whole build-list file as text (up to its first NUL byte); false when
// it is missing, unreadable or larger than 64 KiB.
bool ReadBuildListFile(const std::u16string& path, std::string& text);

// Runs the tool with "listbuilds", reads and deletes the list file, adds its
// builds and has the tool close the daemon; true when a build was found. A
// tool that cannot be started, or a list it left unreadable, is reported as
// an error naming the path.
bool ListInstalledBuilds(const std::u16string& tool, const std::u16string& listFile);

// A named object of the install that cannot be opened (another user's, say)
// is neither held nor free: the two tests below then fail at once and set
// *unopened, when given, to a message naming the object and its owner.

// True when this process holds the asset database of the settings' install
// alone (attached and claimed; the claim lasts until ReleaseAssetDatabase).
// Asks the daemon once to close and polls five times, two seconds apart.
bool IsAssetDatabaseFree(std::u16string* unopened = nullptr);
// Gives the claim and the block up, so that the tool and the daemon may open
// the database. The install's run lock goes with it only when no run is
// under way: a run keeps it through the database repair.
void ReleaseAssetDatabase();

// The install's run lock, taken when a run starts, before the database
// check: false at once when another Mendwell holds it, that is, runs on the
// install (its database repair included) or still claims its database.
bool LockInstallForRun(const std::u16string& install, std::u16string* unopened = nullptr);
// The run is over: the lock goes, unless this process still claims the
// database (a run that ended before the repair keeps the claim).
void EndInstallRun();

// The pause between the in-use polls (2000 ms); tests shorten it.
void SetAssetDatabasePollInterval(uint32_t milliseconds);
