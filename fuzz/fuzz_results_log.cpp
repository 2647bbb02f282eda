// Fuzz target: arbitrary bytes read as a results log's stream form (as the
// daemon's notifications deliver it), then written and read back, which must
// give the same messages.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tbuffer.h"

namespace {

void Check(bool ok, int line) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_results_log: check failed at line %d\n", line);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Nimb::DynamicBuffer input(0, 512);
    input.Write(data, static_cast<uint32_t>(size), 1);
    TBuffer in(&input, false);
    in.Rewind();
    ResultsLog log;
    log.ReadFromStream(in);
    // Every message read consumed at least its severity word.
    Check(log.GetMessageCount() <= size / 4, __LINE__);

    Nimb::DynamicBuffer written(0, 512);
    TBuffer out(&written, false);
    log.WriteToStream(out, 0);
    out.Rewind();
    ResultsLog back;
    back.ReadFromStream(out);
    Check(out.GetError() == 0, __LINE__);
    Check(back.GetMessageCount() == log.GetMessageCount(), __LINE__);
    Check(back.GetErrorCount() == log.GetErrorCount() &&
              back.GetWarningCount() == log.GetWarningCount() &&
              back.GetResultCount() == log.GetResultCount(),
          __LINE__);
    for (uint32_t i = 0; i < log.GetMessageCount(); ++i) {
        const ResultsLog::Message a = log.GetMessage(i);
        const ResultsLog::Message b = back.GetMessage(i);
        Check(a.severity == b.severity && std::strcmp(a.text.Text(), b.text.Text()) == 0, __LINE__);
        Check(a.property.IsNull() == b.property.IsNull(), __LINE__);
    }
    return 0;
}
