// The installed-builds list, the utility-tool runs and the database test.
#include "patcher/app/installed_builds.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "assetdb/ownership_block.h"
#include "patcher/app/patcher_settings.h"
#include "patcher/support/application_mutex.h"
#include "patcher/support/child_process.h"
#include "patcher/support/file_buffer.h"
#include "patcher/support/file_utils.h"
#include "patcher/support/os_thread.h"
#include "patcher/support/paths.h"
#include "patcher/support/printf_format.h"
#include "patcher/support/text_encoding.h"
#include "platform/codepage.h"
#include "platform/instance_lock.h"

namespace {

// With the default 2000 ms interval, five polls wait about 5 × 2000 = 10000 ms, the ten seconds
// the status message refers to.
constexpr int kDatabaseTries = 5;
constexpr uint32_t kDaemonCloseWaitMs = 2000;
// Read again on each poll, so a value stored by SetAssetDatabasePollInterval applies from the next
// poll on.
std::atomic<uint32_t> g_pollInterval{2000};

// Taken and released by the patch thread only. The lock is held while a run
// is under way (the database repair included) or this process claims the
// database, whichever ends later.
platform::InstanceLock g_runLock;
bool g_runLocked = false;
bool g_running = false;
bool g_claimed = false;

// Called when either reason for holding the lock ends. The lock is closed only when neither
// remains, so ending a run while the database is still claimed keeps it until
// ReleaseAssetDatabase.
void UnlockUnlessHeld() {
    if (g_running || g_claimed)
        return;
    g_runLock.Close();
    g_runLocked = false;
}

// Null without settings; each list function below then does nothing or returns the empty answer.
std::vector<std::string>* Builds() {
    PatcherSettings* settings = GetPatcherSettings();
    return settings ? &settings->installedBuilds : nullptr;
}

// Reads the child's pipe to its end (the text is not needed), then waits.
void DrainAndClose(ChildProcess* child) {
    // Reading the pipe to its end before waiting keeps the child from blocking on a full pipe.
    // This function takes ownership of the child and deletes it.
    std::string ignored;
    while (child->ReadOutput(ignored))
        ignored.clear();
    (void)child->Wait(OS::kInfinite);
    child->Close();
    delete child;
}

// Starts the tool and waits up to milliseconds (OS::kInfinite: no limit).
void RunTool(const std::u16string& tool, const std::string& arguments, uint32_t milliseconds) {
    // Without a limit, ownership passes to DrainAndClose, which deletes the child, hence
    // release(). With a limit, the output is never read; the child is waited for at most that
    // long, then closed.
    std::unique_ptr<ChildProcess> child(ChildProcess::Start(tool, arguments));
    if (!child)
        return;
    if (milliseconds == OS::kInfinite) {
        DrainAndClose(child.release());
        return;
    }
    (void)child->Wait(milliseconds);
    child->Close();
}

// The message for a named object of the install that this user cannot open.
std::u16string UnopenedObject(const char16_t* what, const platform::NamedObjectError& error) {
    return FormatWide(
        u"Cannot open %s, %s, owned by %s: %s. Run Mendwell as its owner, or have the file "
        u"removed.",
        what, platform::Utf8ToUtf16(error.path).c_str(),
        platform::Utf8ToUtf16(error.OwnerText()).c_str(),
        platform::Utf8ToUtf16(error.ErrorText()).c_str());
}

}  // namespace

bool ReadBuildListFile(const std::u16string& path, std::string& text) {
    BorinDataBufferFile file(path, BorinDataBufferFile::AccessRead);
    if (!file.IsOpen() || file.GetSize() > kMaxBuildListSize)
        return false;
    const uint32_t size = static_cast<uint32_t>(file.GetSize());
    // One byte more than the file, so the buffer always ends in a NUL; c_str then cuts at the
    // first NUL, so the bytes "a,b,\0x" give "a,b,".
    std::string bytes(size + 1, '\0');
    if (size > 0 && file.Read(bytes.data(), size) != BORINRESULT_OK)
        return false;
    text.assign(bytes.c_str());  // up to the first NUL
    return true;
}

void AddInstalledBuild(const std::string& build) {
    std::vector<std::string>* builds = Builds();
    // Duplicates are skipped, so the first-seen order is kept.
    if (builds && std::find(builds->begin(), builds->end(), build) == builds->end())
        builds->push_back(build);
}

void MakeCurrentBuild(const std::string& build) {
    std::vector<std::string>* builds = Builds();
    if (!builds)
        return;
    // Every copy is removed before the insert, so the build appears exactly once and is current.
    builds->erase(std::remove(builds->begin(), builds->end(), build), builds->end());
    builds->insert(builds->begin(), build);
}

std::string GetCurrentBuild() {
    std::vector<std::string>* builds = Builds();
    return builds && !builds->empty() ? builds->front() : std::string();
}

// Returns whether a build remains to become current; false also when the list was already empty.
bool DropCurrentBuild() {
    std::vector<std::string>* builds = Builds();
    if (!builds || builds->empty())
        return false;
    builds->erase(builds->begin());
    return !builds->empty();
}

void ClearInstalledBuilds() {
    if (std::vector<std::string>* builds = Builds())
        builds->clear();
}

std::string GetPatchArchiveName() {
    PatcherSettings* settings = GetPatcherSettings();
    // For example, current "100" and target "105" give "100_to_105"; a part is empty when there
    // are no builds or no settings.
    return GetCurrentBuild() + "_to_" + (settings ? settings->targetBuild : std::string());
}

// Only items followed by a comma are taken, so text after the last comma is dropped and empty
// items are kept: "a,b,c" gives a and b, while "a,,b," gives "a", "" and "b".
std::vector<std::string> ParseBuildList(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    std::vector<std::string> builds;
    std::size_t start = 0;
    for (std::size_t comma; (comma = text.find(',', start)) != std::string_view::npos;
         start = comma + 1)
        builds.emplace_back(text.substr(start, comma - start));
    return builds;
}

bool ListInstalledBuilds(const std::u16string& tool, const std::u16string& listFile) {
    // A relative listFile is replaced by an empty path, both in the tool's arguments and in the
    // read below.
    const std::u16string list = IsRootedPath(listFile) ? listFile : std::u16string();
    const std::string arguments = "listbuilds \"" + ToCp1252(list) + "\" norender";
    ChildProcess* child = ChildProcess::Start(tool, arguments);
    if (!child) {
        PostPatcherMessage(
            PATCHER_MESSAGE_ERROR,
            FormatWide(u"Unable to start %s to list the installed Velmar builds.", tool.c_str()));
        return false;
    }
    // The tool must have finished before the list file is read.
    DrainAndClose(child);

    std::string text;
    if (!ReadBuildListFile(list, text)) {
        PostPatcherMessage(
            PATCHER_MESSAGE_ERROR,
            FormatWide(u"VelmarUtil wrote no readable build list to %s.", listFile.c_str()));
        return false;
    }
    std::vector<std::string> found = ParseBuildList(text);
    for (const std::string& build : found)
        AddInstalledBuild(build);
    PostPatcherMessage(
        PATCHER_MESSAGE_INFO,
        FormatWide(u"%d builds found {%hs}", static_cast<int>(found.size()), text.c_str()));
    (void)BorinUtil::RemoveFile(list);
    // The list file is removed only after a successful read. The daemon-closing run is waited for
    // without a limit.
    RunTool(tool, "closevaddaemon -nostartvaddaemon norender", OS::kInfinite);
    return !found.empty();
}

bool IsAssetDatabaseFree(std::u16string* unopened) {
    PatcherSettings* settings = GetPatcherSettings();
    if (!settings)
        return false;
    const std::u16string& install = settings->installPath;
    // The block's key is the lower-cased path, as the tool and the daemon form it.
    std::string database = ToCp1252(BorinUtil::JoinPath(install, u"UserData/assets.vdx"));
    // The ASCII letters are lowered in place; other bytes are left as they are.
    for (char& c : database)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    const std::u16string daemon = BorinUtil::JoinPath(install, u"bin/VADDaemon.exe");
    const std::u16string tool = BorinUtil::JoinPath(install, u"bin/VelmarUtil.exe");
    for (int attempt = 0; attempt < kDatabaseTries; ++attempt) {
        platform::NamedObjectError error;
        if (VADAttachOwnershipBlock(database.c_str(), false, &error)) {
            // The claim holds only when the attach count is 1 and VADRefuseOthers succeeds.
            // g_claimed then keeps the run lock held until ReleaseAssetDatabase.
            if (VADGetAttachCount() == 1 && VADRefuseOthers()) {
                g_claimed = true;
                return true;
            }
            // Detaching before the next try keeps this process's own attachment out of that attach
            // count.
            VADDetachOwnershipBlock();
        } else if (!error.path.empty()) {
            // Nobody need be attached to a block this user cannot open:
            // polling would not change that, and "in use" would mislead.
            if (unopened)
                *unopened =
                    UnopenedObject(u"the ownership block of the Velmar asset database", error);
            return false;
        }
        // The polls take about ten seconds: the log says what they wait for.
        if (attempt == 0)
            PostPatcherMessage(PATCHER_MESSAGE_STATUS,
                               u"The Velmar asset database is in use; waiting for it to be "
                               u"closed...");
        // The daemon close is asked for only on the first pass and only when the daemon executable
        // exists, and it is waited for at most kDaemonCloseWaitMs.
        if (attempt == 0 && BorinUtil::FileExists(daemon))
            RunTool(tool, "closevaddaemon nostartvaddaemon", kDaemonCloseWaitMs);
        OS::SleepMs(g_pollInterval.load());
    }
    // After all tries fail, the result is false and unopened is left untouched.
    return false;
}

void ReleaseAssetDatabase() {
    VADReleaseRefusal();
    VADDetachOwnershipBlock();
    g_claimed = false;
    UnlockUnlessHeld();
}

bool LockInstallForRun(const std::u16string& install, std::u16string* unopened) {
    // The lock is opened only when not already held; a later call reuses it. Only OpenFailed fills
    // unopened; any other result that is not First returns false with unopened untouched.
    if (!g_runLocked) {
        platform::NamedObjectError error;
        const auto result = g_runLock.Open(
            "MENDWELL_RUN_" + BorinUtil::ApplicationMutexName(install), true, &error);
        g_runLocked = result == platform::InstanceLock::Result::First;
        if (result == platform::InstanceLock::Result::OpenFailed && unopened)
            *unopened = UnopenedObject(u"the run lock of this Velmar install", error);
    }
    // g_running follows g_runLocked, so a failed open leaves no run marked as under way.
    g_running = g_runLocked;
    return g_runLocked;
}

void EndInstallRun() {
    // This clears the run; the lock still stays held while the database is claimed.
    g_running = false;
    UnlockUnlessHeld();
}

void SetAssetDatabasePollInterval(uint32_t milliseconds) { g_pollInterval.store(milliseconds); }
