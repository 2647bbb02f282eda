// Process and thread identities over getpid, gettid, kill and /proc.
#include "platform/process_info.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

std::uint32_t CurrentProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::uint32_t CurrentThreadId() { return static_cast<std::uint32_t>(gettid()); }

bool IsProcessAlive(std::uint32_t pid) {
    // 0 and ids beyond pid_t would address process groups or wrap negative.
    if (pid == 0 || pid > 0x7fffffffu)
        return false;
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool IsDebuggerAttached() {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f)
        return false;
    char line[256];
    bool attached = false;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            attached = std::strtol(line + 10, nullptr, 10) != 0;
            break;
        }
    }
    std::fclose(f);
    return attached;
}

}  // namespace platform
