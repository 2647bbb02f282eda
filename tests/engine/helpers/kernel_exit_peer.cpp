// Child process for the kernel teardown test: code that runs at exit after
// the kernel's teardown (an exit handler registered before the kernel
// started) still releases, makes and logs strings safely.
// Exit codes: 0 fine, 3 a check failed.
#include "engine/kernel/alloc.h"
#include "engine/kernel/ansi_string.h"
#include "engine/kernel/kernel.h"
#include "engine/kernel/log.h"
#include "engine/kernel/pstring.h"

#include <unistd.h>
#include <cstdlib>

namespace {

Nimb::PString* g_held = nullptr;
Nimb::LogClient* g_client = nullptr;

void AfterTeardown() {
    bool ok = Nimb::Kernel::IsShuttingDown() && !Nimb::PStringCache::Exists();
    delete g_held;
    Nimb::PString late("made after teardown");
    ok = ok && late.IsEmpty();
    Nimb::AnsiString text("still works");
    text.Addf(" %d", 1);
    g_client->OutputString("%s", text.Text());
    Nimb::Alloc::Delete(Nimb::Alloc::New(40));
    if (!ok)
        _exit(3);
}

}  // namespace

int main() {
    std::atexit(AfterTeardown);
    Nimb::Kernel::EnsureStarted();
    g_held = new Nimb::PString("held through exit");
    g_client = Nimb::Log::GetClient("ExitPeer");
    g_client->outputFlags = 0;
    return Nimb::Kernel::IsShuttingDown() ? 3 : 0;
}
