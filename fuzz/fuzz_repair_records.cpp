// Fuzzes what a repair client reads from outside: the "0stf" summary form
// (its cache file) and the records of a repair server, through a fake
// connection over the input bytes. Records that pass go on to the writer,
// which works in a private scratch folder emptied after every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "patcher/app/file_tree_summary.h"
#include "patcher/app/repair_client.h"
#include "patcher/app/repair_task.h"
#include "platform/codepage.h"
#include "platform/file_system.h"

namespace {

struct Scratch {
    std::string root;
    std::string install;
    BorinAgentClient client;
    Scratch() {
        if (platform::fs::make_temp_directory("velmar-fuzz-repair-", root) != 0)
            std::abort();
        install = root + "/install";
        if (platform::fs::make_directory(install, true) != 0)
            std::abort();
        if (client.SetInstallPath(platform::Utf8ToUtf16(install)) != 0 ||
            client.SetSummaryCachePath(platform::Utf8ToUtf16(install + "/repair.cks")) != 0)
            std::abort();
    }
};

Scratch& Shared() {
    static Scratch scratch;
    return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    BorinDataBufferMemoryDynamic source;
    if (source.Write(data + 1, static_cast<uint32_t>(size - 1)) != BORINRESULT_OK ||
        source.SetPosition(0) != BORINRESULT_OK)
        std::abort();
    if ((data[0] & 1) == 0) {
        FileTreeSummary summary;
        (void)summary.Read(source);
        if (source.GetPosition() > source.GetSize())
            std::abort();
        BorinDataBufferMemoryDynamic out;
        if (summary.Write(out) != 0)
            std::abort();
        return 0;
    }
    Scratch& scratch = Shared();
    for (int i = 0; i < 8 && source.GetPosition() < source.GetSize(); ++i) {
        BorinAgentClientTask task;
        bool received = task.ReceiveFile(scratch.client, source);
        (void)task.WriteFileEnd();
        if (!task.IsFree())
            std::abort();
        if (!received)
            break;
    }
    if (platform::fs::remove_tree(scratch.install) != 0 ||
        platform::fs::make_directory(scratch.install, true) != 0)
        std::abort();
    scratch.client.GetSummary().Clear();
    return 0;
}
