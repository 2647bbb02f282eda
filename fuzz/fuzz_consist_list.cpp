// The consist-list import: a tag file of trains whose cars become consist
// assets. A stand-in daemon knows no consist yet and hands out one asset
// folder of our own, so that every train is written there in full.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "assetdb/request_codes.h"
#include "assetdb/transactions.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tbuffer.h"
#include "platform/file_system.h"
#include "util/consist_import.h"

namespace {

struct Folder {
    Folder() {
        if (platform::fs::make_temp_directory("velmar-fuzz-consist", dir) != 0 ||
            platform::fs::make_directory(dir + "/asset", true) != 0)
            std::abort();
    }
    ~Folder() { (void)platform::fs::remove_tree(dir); }
    std::string dir;
};

const Folder& Scratch() {
    static const Folder folder;
    return folder;
}

bool Respond(int32_t code, TBuffer&, TBuffer& reply) {
    switch (code) {
    case kVADFindAssets:
        reply.WriteInt32(0);
        return true;
    case kVADCreateAsset:
        reply.WriteInt64(1);
        KUID(7, 8, 0).WriteToStream(reply);
        reply.WritePString(Nimb::PString());
        reply.WriteString(Scratch().dir + "/asset");
        return true;
    case kVADCommitAsset:
        reply.WriteBool(true);
        reply.WriteBool(false);
        return true;
    default:
        return true;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string list = Scratch().dir + "/list.txt";
    (void)platform::fs::unlink(list);
    (void)platform::fs::unlink(Scratch().dir + "/asset/config.txt");
    const int fd = platform::fs::open(list, platform::fs::kWrite | platform::fs::kCreate);
    if (fd < 0 || platform::fs::write(fd, data, size) != int64_t(size))
        std::abort();
    (void)platform::fs::close(fd);
    VADSetTestResponder(Respond);
    ResultsLog log;
    (void)ImportConsistList(list, log);
    return 0;
}
