// The tag-tree replies of the daemon: settings, script local data and asset
// configs, and the single setting values beside them.
#include <cstddef>
#include <cstdint>

#include "assetdb/asset_requests.h"
#include "assetdb/settings_requests.h"
#include "fuzz/vad_reply_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vadfuzz::Serve(data, size);
    const KUID kuid(7, 8, 0);
    Soup settings = VADLoadSettings(Nimb::PString("fuzz"));
    (void)settings.CountTags();
    Soup local = VADGetLocalData(kuid, Nimb::PString("key"));
    (void)local.CountTags();
    Soup config = VADGetAssetConfig(kuid);
    (void)config.GetNamedKUID("kuid", NULL_KUID);
    (void)VADGetSettingString(Nimb::PString("fuzz"), Nimb::PString("key"));
    return 0;
}
