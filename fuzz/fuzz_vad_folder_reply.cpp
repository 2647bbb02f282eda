// The folder replies of the daemon: asset locations, thumbnails, script
// paths and the database and folder of opened, created and kept handles.
#include <cstddef>
#include <cstdint>

#include "assetdb/asset_requests.h"
#include "fuzz/vad_reply_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vadfuzz::Serve(data, size);
    const KUID kuid(7, 8, 0);
    Nimb::PString database, className;
    Nimb::FilePath folder;
    Nimb::String text;
    (void)VADGetAssetLocation(kuid, true, database, folder);
    (void)VADGetAssetThumbnail(kuid, 64, database, folder, text);
    (void)VADGetAssetScriptInfo(kuid, className, folder);
    VADAssetAccess opened = VADOpenAsset(kuid, true, nullptr);
    (void)opened.GetPath(database, folder);
    VADAssetAccess created = VADCreateAsset(kuid, Nimb::String("fuzz"), 0);
    VADAssetAccess copy = created;
    (void)copy.GetPath(database, folder);
    bool second = false;
    (void)VADCommitAsset(created, 0, nullptr, second);
    (void)created.GetPath(database, folder);  // asked again after the commit
    return 0;
}
