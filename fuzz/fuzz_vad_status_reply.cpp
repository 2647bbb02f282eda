// The status replies of the daemon: asset-info records alone and in
// batches, the status questions built on them, handle results, KUID lists
// and the database-wide status requests.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "assetdb/asset_info.h"
#include "assetdb/asset_requests.h"
#include "fuzz/vad_reply_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vadfuzz::Serve(data, size);
    const KUID kuid(7, 8, 0);
    VADAssetInfo info;
    (void)VADGetAssetInfo(kuid, info, -1);
    std::vector<VADAssetInfo> infos;
    const std::vector<KUID> kuids(3, kuid);
    if (VADGetAssetInfoBatch(kuids, infos, -1) && infos.size() != kuids.size())
        std::abort();
    (void)VADGetAssetName(kuid);
    (void)VADIsAssetLocal(kuid);
    (void)VADIsAssetFaulty(kuid);
    (void)VADHasMissingDependencies(kuid, true);
    (void)VADResolveAsset(kuid);
    (void)VADGetAssetDescription(kuid);
    std::vector<KUID> list;
    (void)VADGetDependencyLists(kuids, list);
    (void)VADGetObsoletedAssets(kuid, list);
    (void)VADFindAssets(nullptr, list);
    (void)VADDeleteAsset(kuid, false, nullptr);
    (void)VADRevertAsset(VADAssetAccess(), 0, nullptr);
    float fraction = 0;
    Nimb::String message;
    (void)VADGetRepairProgress(fraction, message);
    (void)VADQueryNoBuiltins();
    (void)VADIsReady();
    (void)VADGetInstalledBuildList();
    (void)VADGenerateKUID();
    return 0;
}
