// The process-wide unattended flag.
#include "foundation/diagnostics/tool_flags.h"

#include <atomic>

namespace {
// Zero means unset; SetUnattended stores 1, and nothing here stores 0 again.
std::atomic<unsigned char> g_unattended{0};
}

void SetUnattended() { g_unattended.store(1); }

bool IsUnattended() { return g_unattended.load() != 0; }
