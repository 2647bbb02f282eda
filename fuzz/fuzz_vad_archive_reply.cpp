// The archive replies of the daemon: an asset as a package entry (read, not
// installed: its files would name places outside any fixture), and the
// results of the install and export requests.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "assetdb/archive_requests.h"
#include "foundation/data/results_log.h"
#include "fuzz/vad_reply_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vadfuzz::Serve(data, size);
    ResultsLog log;
    CDPAsset entry = VADGetAssetArchive(KUID(7, 8, 0), &log, 1);
    (void)entry.GetSoup().CountTags();
    (void)entry.GetFiles().CountTags();
    (void)entry.VerifyFilesChecksum();
    bool ok = false;
    (void)VADInstallFromPath(Nimb::String("folder"), &log, 0, ok, nullptr);
    (void)VADInstallArchive(Nimb::String("a.cdp"), &log, 6, ok, nullptr);
    KUIDList kuids;
    (void)VADExportPackage(Nimb::String("dxtc"), Nimb::String("out.cdp"), {}, kuids, &log);
    return 0;
}
