// The content service's replies: a search answer (tag text) whose entries
// the daemon then selects from by index, and the asset-folder check.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "assetdb/content_service.h"
#include "fuzz/vad_reply_fuzz.h"
#include "tags/text_format.h"

// Input: the search answer up to the first 0x00 byte, then the daemon's replies.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const void* nul = std::memchr(data, 0, size);
    const size_t text = nul ? size_t(static_cast<const uint8_t*>(nul) - data) : size;
    Soup answer;
    ReadTextSoup(answer, reinterpret_cast<const char*>(data), text, false);
    const size_t rest = text < size ? text + 1 : size;
    vadfuzz::Serve(data + rest, size - rest);
    CrateportSearchList list;
    VADSelectCrateportDownloads(answer, list);
    for (auto it = list.Begin(); !it.IsEnd(); it.Next())
        (void)it->downloadURL.ToString();
    (void)VADCheckAssetFolder(Nimb::PString("db"), Nimb::String("folder"), nullptr);
    return 0;
}
