// Fuzz target: arbitrary bytes through the asset filter reader (an element
// that reads must write back to bytes that read as an equal element) and
// through the asset-info record decoder. The first byte picks the reader.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "assetdb/asset_filter.h"
#include "assetdb/asset_info.h"
#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/tbuffer.h"

namespace {

// Prints the failed condition and its line to stderr, then aborts so the fuzzer records the input
// as a crash.
void Fail(const char* what, int line) {
    std::fprintf(stderr, "fuzz_asset_filter: check failed at line %d: %s\n", line, what);
    std::abort();
}
// The stringified expression and __LINE__ let each failure report name the exact check that
// failed.
#define Check(ok) ((ok) ? (void)0 : Fail(#ok, __LINE__))

std::vector<uint8_t> Contents(Nimb::DynamicBuffer& db) {
    return std::vector<uint8_t>(db.GetData(), db.GetData() + db.GetLength());
}

void FuzzFilter(const uint8_t* data, size_t size) {
    Nimb::DynamicBuffer in(0, 512);
    TBuffer input(&in, false);
    input.WriteBytes(data, size);
    // Rewind after writing, so the reader starts at the first fuzzed byte.
    input.Rewind();
    std::unique_ptr<VADFilterElement> element = ReadFilterElement(input);
    if (!element)
        return;
    // The results are discarded; these accessors only have to run without fault on any element
    // that read successfully.
    element->GetText();
    element->GetKeyword();

    Nimb::DynamicBuffer out(0, 512);
    TBuffer written(&out, false);
    Check(WriteFilterElement(written, element.get()));
    written.Rewind();
    std::unique_ptr<VADFilterElement> again = ReadFilterElement(written);
    Check(again != nullptr);
    Check(FilterElementsEqual(*element, *again));

    // The re-read element must write back byte for byte the same as the first write; the check
    // compares two writes, not the writes and the input.
    Nimb::DynamicBuffer out2(0, 512);
    TBuffer rewritten(&out2, false);
    Check(WriteFilterElement(rewritten, again.get()));
    Check(Contents(out) == Contents(out2));
}

void FuzzAssetInfo(const uint8_t* data, size_t size) {
    Nimb::DynamicBuffer in(0, 512);
    TBuffer input(&in, false);
    input.WriteBytes(data, size);
    input.Rewind();
    VADAssetInfo info;
    // Any bytes, even truncated ones, must decode without failure.
    Check(info.ReadFromBuffer(input));
    Check(info.StatusLetters().Length() == 7);
    Check(info.flagsC < 32 && info.flagsD < 8);
    Check(input.GetError() == 0 || input.GetError() == TStream::kErrorShortRead ||
          input.GetError() == TStream::kErrorMemory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The low bit of the first byte picks the decoder; the remaining bytes are its input.
    if (data[0] & 1)
        FuzzAssetInfo(data + 1, size - 1);
    else
        FuzzFilter(data + 1, size - 1);
    return 0;
}
