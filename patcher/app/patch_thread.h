// The patch thread: all patching work of Mendwell runs on it. A query run
// reads the patch container carried in the program file and asks the game
// which builds are installed; a patch run checks the system, the access
// rights, the asset database, the disk space and old backups, installs the
// patches from the container (standalone), from patch servers (download)
// or repairs the install against the repair server first (repair), and ends
// with the update of the asset database.
#pragma once

#include <string>

#include "patcher/app/patch_run_support.h"
#include "patcher/app/progress.h"

namespace BorinPatch {

class PatchThread : public APThread, public PatchRunState {
public:
    PatchThread(MainFrame* frame, bool query);
    ~PatchThread() override;

    void QueryInstalledVersions();
    bool InstallLocalPatches();
    bool InstallEmbeddedPatch();
    bool InstallRemotePatches();
    bool RunRepairMode();

    // Answers true once the window is closing.
    class PatchDownloadCallback : public DownloadURLCallback {
    public:
        explicit PatchDownloadCallback(MainFrame* frame) : frame_(frame) {}
        bool IsCancelled() override;

    private:
        MainFrame* frame_;
    };

protected:
    ExitCode ThreadMain() override;

private:
    // The run's checks and patches; false aborts the run.
    bool RunPatches();
    // False, with the reason and "..." enabled, when the folder is not there.
    bool InstallFolderExists(const std::u16string& folder);
    void EnableApply();
    // The closing database repair; false when the user cancelled it.
    bool UpdateAssetDatabase();

    const bool query_;
};

// Reports the stage texts from counter up to stage, each once.
void ReportRepairStages(int& counter, int stage);

// Registers the window's patch-thread starter (StartPatchThread).
void InstallPatchThreadStarter();

// The file whose appended container the query reads: the program file, or
// what a test sets (empty brings the program file back).
void SetPatchProgramFile(const std::u16string& path);

}  // namespace BorinPatch
