// A second process for the application-mutex and named-mutex tests.
//   app FOLDER shared|exclusive   prints "first", "joined" or "denied"
//   app-twice FOLDER              opens shared, then asks for exclusive access
//   hold NAME FILE                owns the named mutex, prints "held", releases it
//                                 once FILE exists (or after two minutes)
#include "patcher/support/application_mutex.h"
#include "patcher/support/crash_handler.h"
#include "patcher/support/os_handle.h"
#include "patcher/support/os_thread.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::u16string Widen(const char* s) {
    std::u16string out;
    for (; *s; ++s)
        out.push_back(static_cast<unsigned char>(*s));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 100;
    const std::string mode = argv[1];
    if (mode == "app" && argc >= 4) {
        const bool exclusive = std::strcmp(argv[3], "exclusive") == 0;
        if (!BorinUtil::OpenApplicationMutex(Widen(argv[2]), exclusive))
            std::puts("denied");
        else
            std::puts(BorinUtil::IsFirstApplicationInstance() ? "first" : "joined");
        return 0;
    }
    if (mode == "app-twice") {
        BorinUtil::OpenApplicationMutex(Widen(argv[2]), false);
        BorinUtil::OpenApplicationMutex(Widen(argv[2]), true);
        return 0;
    }
    if (mode == "hold" && argc >= 4) {
        OS::Handle h = OS::OpenNamedMutex(argv[2]);
        if (!h || OS::Wait(h, 5000) != OS::kWaitObject0)
            return 2;
        std::puts("held");
        std::fflush(stdout);
        for (int i = 0; i < 12000 && !std::filesystem::exists(argv[3]); ++i)
            OS::SleepMs(10);
        OS::ReleaseMutex(h);
        OS::CloseHandle(h);
        return 0;
    }
    return 101;
}
