// Fuzz target: arbitrary bytes as a command-host request body and as a
// "crak" archive file. The first byte picks the reader; the archive is
// installed with a stand-in for the daemon that accepts every entry whose
// container names its asset.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tbuffer.h"
#include "platform/byte_order.h"
#include "platform/file_system.h"
#include "tags/cdp_archive.h"
#include "util/command_host.h"
#include "util/host_archive.h"

namespace {

void Fail(const char* what, int line) {
    std::fprintf(stderr, "fuzz_command_host: check failed at line %d: %s\n", line, what);
    std::abort();
}
#define Check(ok) ((ok) ? (void)0 : Fail(#ok, __LINE__))

KUID AcceptEntry(CDPAsset& entry, ResultsLog&, int32_t mode) {
    Check(mode == kArchiveInstallMatched || mode == kArchiveInstallOther);
    return entry.GetSoup().GetNamedKUID(TagName("kuid"), NULL_KUID);
}

const std::string& Scratch() {
    static std::string folder;
    if (folder.empty() && platform::fs::make_temp_directory("velmar-fuzz-host", folder) != 0)
        std::abort();
    return folder;
}

void FuzzRequest(const uint8_t* data, size_t size) {
    Nimb::DynamicBuffer storage(0, 512);
    TBuffer body(&storage, false);
    body.WriteBytes(data, size);
    body.Rewind();
    CommandHostRequest request;
    if (!ReadCommandHostRequest(body, request))
        return;
    // What was read came out of the body.
    Check(request.kuids.size() * 8 <= size);
    Check(request.database.size() + request.folder.size() + request.targets.size() +
              request.path.size() <=
          size);
}

void FuzzArchive(const uint8_t* data, size_t size) {
    const std::string path = Scratch() + "/input.crak";
    const int fd = platform::fs::open(
        path, platform::fs::kWrite | platform::fs::kCreate | platform::fs::kTruncate);
    if (fd < 0)
        std::abort();
    if (size && platform::fs::write(fd, data, size) != static_cast<int64_t>(size))
        std::abort();
    if (platform::fs::close(fd) != 0)
        std::abort();
    // The stamp and the asked KUIDs come from the file's own fields, so that
    // the entries are reached.
    int32_t stamp = 0;
    if (size >= 20)
        stamp = static_cast<int32_t>(platform::LoadLE32(data + 16));
    std::vector<KUID> kuids;
    for (size_t at = 20; at + 8 <= size && kuids.size() < 16; at += 97) {
        KUID k;
        const uint32_t content = platform::LoadLE32(data + at);
        const uint32_t word = platform::LoadLE32(data + at + 4);
        k.Unpack(word, content);
        kuids.push_back(k);
    }
    const size_t asked = kuids.size();
    ResultsLog log;
    CommandHostInstallArchive(stamp, kuids, path, log, AcceptEntry);
    Check(kuids.size() <= asked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    if (data[0] & 1)
        FuzzArchive(data + 1, size - 1);
    else
        FuzzRequest(data + 1, size - 1);
    return 0;
}
