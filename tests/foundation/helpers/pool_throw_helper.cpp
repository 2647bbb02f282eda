// Posts a callback that throws to a worker; the process must end by the
// pool's failure policy ("unattended" as first argument sets the flag).
#include <cstring>
#include <stdexcept>

#include "foundation/diagnostics/tool_flags.h"
#include "foundation/workers/worker_pool.h"

namespace {

struct Thrower : TCXCallbackBase {
    int Invoke(void*) override { throw std::runtime_error("callback failed"); }
};

}  // namespace

int main(int argc, char** argv) {
    InitialiseApplication("pool_throw_helper");
    if (argc > 1 && std::strcmp(argv[1], "unattended") == 0) {
        SetUnattended();
    }
    VelmarWorker::Instance().Call(nullptr, TCXCallback(new Thrower), kCallNeverMain);
    return 0;
}
