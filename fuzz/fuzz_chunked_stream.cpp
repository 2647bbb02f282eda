// Fuzzes the chunked compressed stream reader with arbitrary bytes, and the
// writer and reader together with a round trip of the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "patcher/support/chunked_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    {
        BorinDataBufferMemoryDynamic source, out;
        if (source.Write(data, static_cast<uint32_t>(size)) != BORINRESULT_OK ||
            source.SetPosition(0) != BORINRESULT_OK)
            std::abort();
        (void)BorinUtil::DecompressData(out, source);  // most inputs are rightly refused
        if (source.GetPosition() > source.GetSize())
            std::abort();
    }
    {
        BorinDataBufferMemoryDynamic raw, packed, back;
        if (raw.Write(data, static_cast<uint32_t>(size)) != BORINRESULT_OK ||
            raw.SetPosition(0) != BORINRESULT_OK)
            std::abort();
        if (BorinUtil::CompressData(packed, raw) != BORINRESULT_OK)
            std::abort();
        if (packed.SetPosition(0) != BORINRESULT_OK)
            std::abort();
        if (BorinUtil::DecompressData(back, packed) != BORINRESULT_OK || back.GetSize() != size ||
            (size && std::memcmp(back.Data(), data, size) != 0))
            std::abort();
    }
    return 0;
}
