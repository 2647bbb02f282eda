// Fuzzes the named data-buffer collection reader; whatever it accepts must
// write back to a form that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "patcher/support/named_buffers.h"

// Reads the input as a collection, writes whatever was accepted to a new buffer, reads that back,
// and aborts unless both collections agree in count, names and text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 1 MiB are skipped, which also keeps the cast to uint32_t below from losing bits.
    if (size > (1u << 20))
        return 0;
    BorinDataBufferMemoryDynamic source;
    if (source.Write(data, static_cast<uint32_t>(size)) != BORINRESULT_OK ||
        source.SetPosition(0) != BORINRESULT_OK)
        std::abort();
    BorinDataBufferCollection c;
    // Rejected input is an expected outcome, not a failure.
    if (c.ReadFrom(source) != BORINRESULT_OK)
        return 0;
    BorinDataBufferMemoryDynamic form;
    if (c.WriteTo(form) != BORINRESULT_OK)
        std::abort();
    // Rewinds so the second read starts at the first written byte.
    if (form.SetPosition(0) != BORINRESULT_OK)
        std::abort();
    BorinDataBufferCollection again;
    if (again.ReadFrom(form) != BORINRESULT_OK || again.Count() != c.Count())
        std::abort();
    for (size_t i = 0; i < c.Count(); ++i) {
        std::string a, b;
        if (c.NameAt(i) != again.NameAt(i))
            std::abort();
        if (c.ReadTextByName(c.NameAt(i), a) != BORINRESULT_OK ||
            again.ReadTextByName(again.NameAt(i), b) != BORINRESULT_OK || a != b)
            std::abort();
    }
    return 0;
}
