// Fuzz target for batch-file lines: tokenising any bytes gives arguments that
// are pieces of the line, and the skip test never reads past them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/batch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> args = TokeniseBatchLine(line);
    size_t total = 0;
    for (const std::string& a : args)
        total += a.size();
    // Each argument is a distinct stretch of the line (plus the added blanks).
    if (total > size + 2)
        std::abort();
    SkipBatchLine("VelmarUtil", args);
    return 0;
}
