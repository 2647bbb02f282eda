// The services the patch thread runs around the patch engine: the state one
// patch run keeps, the patch-in-progress marker ("IsPatching" = 1 under the
// product key of the registry: set before each patch, cleared after its
// success, left behind by a failure or a crash), the free-space check, the
// archive and unpack paths in the temporary folder, the search for old
// ".pbk" backups, and the engine call for one unpacked patch. Test settings
// in the environment force the system checks' failures:
//   VELMAR_TEST_WINDOWS_VERSION   "major.minor.servicepack" reported by the system
//   VELMAR_TEST_NO_DIRECTX        set: the DirectX library is missing
//   VELMAR_TEST_LOW_SPACE         folders (":" separated) that report 1 MiB free
#pragma once

#include <cstdint>
#include <string>

#include "patcher/app/patch_catalogue.h"

// One patch run's working state: the download and catalogue task, the
// folder unpack folders are made in, and the engine's extended-repair flag.
class PatchRunState : public OstikPatchTask {
public:
    // Posts through the message callback.
    void ReportMessage(int32_t level, const std::string& text) override;
    void ReportMessage(int32_t level, const std::u16string& text) override;

    // Empty until CheckDiskSpace; each MakeUnpackFolder replaces it.
    std::u16string workingTempFolder;
    // Set by the engine when an applied patch asks for the extended repair.
    bool extendedRepair = false;
    // The worker's progress fraction, when the run has a worker.
    float* progress = nullptr;
};

inline constexpr char kProductKey[] =
    "HKEY_LOCAL_MACHINE\\Software\\Ostik\\Products\\VelmarSimulator";
inline constexpr char kPatchingValue[] = "IsPatching";

// Both return false when the registry could not be written; callers go on.
bool SetPatchingMarker();
bool ClearPatchingMarker();

// Runs the engine on one unpacked patch with the marker set around it; on
// failure the gauge is filled and the marker stays.
bool ApplyUnpackedPatch(PatchRunState& state, const std::u16string& unpackFolder);

// Old backups: files below the install folder whose extension is "pbk" in
// any case. Links are neither followed nor counted, and the files the crash
// recovery reads (exact ".pbk" names, which a successful recovery has
// settled) are left for it: run RecoverInterruptedPatch first.
int CountOldBackups();
// True when every old backup found was deleted.
bool DeleteOldBackups();

// Reports the check, picks the working temp folder (this run's folder, or
// the install folder when the temporary folder's volume lacks room) and
// answers false when the install folder lacks mib MiB.
bool CheckDiskSpace(PatchRunState& state, int mib);
// Bytes free to this user on the folder's volume; false (and 0) when unknown.
bool GetFreeDiskSpace(const std::u16string& folder, uint64_t& bytes);
// The temporary folder joined with the patch archive name and ".zip".
bool MakePatchArchivePath(std::u16string& path);
// Replaces folder (or this run's folder when empty) by a new unique
// folder inside it; "" and false when it cannot be made.
bool MakeUnpackFolder(std::u16string& folder);

// The system checks of a run: false only when a test setting says so.
bool IsWindowsVersionSupported();
bool IsDirectXAvailable();
