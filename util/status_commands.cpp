// The status and validate commands.
#include "util/status_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "assetdb/asset_info.h"
#include "assetdb/asset_requests.h"
#include "assetdb/interface_text.h"
#include "foundation/data/property.h"
#include "foundation/data/results_log.h"
#include "specs/asset_validation.h"
#include "util/command_table.h"

namespace {

// Third flag byte of the asset record.
constexpr uint8_t kPayware = 1 << 4;

// Builds the "AssetID" property that ties a log message to one asset. AssetError uses it for each
// message, and CommandValidate pushes it as the log's context.
VelmarPropertyRef AssetIDProperty(const KUID& kuid) {
    return VelmarPropertyRef::Adopt(new VelmarPropertyAssetID(Nimb::PString("AssetID"), kuid));
}

// Adds an error message for the asset to the log. Both commands use this for their early failures,
// before any check has run.
void AssetError(ResultsLog& log, const KUID& kuid, const char* text) {
    log.AddMessage(ResultsLog::kError, AssetIDProperty(kuid), Nimb::String(text));
}

}  // namespace

bool CommandStatus(const KUID& kuid, ResultsLog& log) {
    VADAssetInfo info;
    // kVADInfoAll asks for every field. For an unknown KUID the command logs an error and returns
    // false, and nothing is printed.
    if (!VADGetAssetInfo(kuid, info, kVADInfoAll)) {
        AssetError(log, kuid, "Unknown AssetID.");
        return false;
    }
    // M and F come from questions of their own, which count a failed
    // request as set.
    info.flagsB &=
        static_cast<uint8_t>(~(VADAssetInfo::kMissingDependencies | VADAssetInfo::kFaulty));
    if (VADHasMissingDependencies(kuid, false))
        info.flagsB |= VADAssetInfo::kMissingDependencies;
    if (VADIsAssetFaulty(kuid))
        info.flagsB |= VADAssetInfo::kFaulty;
    // The letters are built from flags in which M and F were just recomputed. The fflush makes the
    // line appear at once, even when standard output is a pipe.
    std::printf("+ %s : %s : %s : %s\n", kuid.GetTagString().c_str(), info.StatusLetters().Text(),
                info.textC.c_str(), info.name.Text());
    std::fflush(stdout);
    return true;
}

bool CommandValidate(const KUID& kuid, bool skipBuildCheck, ResultsLog& log) {
    // Once the handle is valid, every exit must call Release: the folder failure does so below,
    // and so does the normal end.
    VADAssetAccess handle = VADOpenAsset(kuid, false, &log);
    if (!handle.IsValid()) {
        AssetError(log, kuid, "Unknown AssetID");
        return false;
    }
    Nimb::PString database;
    Nimb::FilePath folder;
    if (!handle.GetPath(database, folder)) {
        AssetError(log, kuid, "Could not find asset filepath");
        handle.Release();
        return false;
    }
    // While this context is pushed, each message the checks log carries the asset's id. It must be
    // popped before the handle is released, so the push and pop stay paired.
    log.PushContextProperty(AssetIDProperty(kuid));
    VADAssetInfo info;
    VADGetAssetInfo(kuid, info, kVADInfoAll);
    const std::vector<ResultField> fields{{Nimb::PString("ASSET_KUID"), kuid.GetTagString()}};
    // At most one branch runs. With a floatValue of 2.7 and skipBuildCheck false, the asset gets
    // the obsolete error and is neither checked for payware nor validated. skipBuildCheck lifts
    // only the build test.
    if (!skipBuildCheck && info.floatValue < kLowestUploadBuild) {
        std::vector<ResultField> obsolete = fields;
        // This text repeats kLowestUploadBuild by hand, so the two must change together.
        obsolete.push_back({Nimb::PString("LOWEST_VELMARBUILD"), Nimb::PString("2.8")});
        log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                       GetInterfaceText(Nimb::PString("$vad_upload_asset_obsolete")), &obsolete);
    } else if (info.flagsC & kPayware) {
        log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                       GetInterfaceText(Nimb::PString("$vad_upload_asset_payware")), &fields);
    } else {
        // The asset checker runs here; a clean asset's folder then goes to
        // the daemon.
        ValidateAssetConfigAtPath(log, std::string(folder.c_str()));
    }
    log.PopContextProperty();
    handle.Release();
    // The result is true even when the checks logged errors; the findings are only in the log.
    return true;
}

int CommandStatusArgs(CommandArgs& a) {
    KUID kuid;
    if (!ReadArgumentKUID(a, kuid))
        return -1;
    // The result is an exit code: 0 for a printed line, -1 for a bad argument or an unknown asset.
    return CommandStatus(kuid, a.log) ? 0 : -1;
}

int CommandValidateArgs(CommandArgs& a) {
    KUID kuid;
    if (!ReadArgumentKUID(a, kuid))
        return -1;
    // Validation started from the argument list always runs the build check.
    return CommandValidate(kuid, false, a.log) ? 0 : -1;
}
