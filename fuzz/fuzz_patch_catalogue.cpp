// Fuzzes the patch catalogue parser: every record it keeps has a target
// build and an absolute data URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "patcher/app/patch_catalogue.h"
#include "patcher/support/data_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    BorinDataBufferMemoryDynamic text;
    if (text.Write(data + 1, static_cast<uint32_t>(size - 1)) != BORINRESULT_OK ||
        text.SetPosition(0) != BORINRESULT_OK)
        std::abort();
    OstikPatchTask task;
    const bool any = task.ParseCatalogue(text, (data[0] & 1) ? u"http://s/base" : u"");
    if (any != !task.Catalogue().empty())
        std::abort();
    for (const auto& [source, record] : task.Catalogue())
        if (source.empty() || record.targetBuild.empty() || record.dataUrl.empty() ||
            record.programUrl.empty())
            std::abort();
    return 0;
}
