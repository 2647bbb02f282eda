// The program file from /proc/self/exe.
#include "platform/executable_path.h"

#include <unistd.h>

#include <vector>

namespace platform {

std::string ExecutablePath() {
    std::vector<char> buffer(4096);
    for (;;) {
        // readlink writes no terminating null and cuts a long path silently, so a result that
        // fills the buffer may be cut. The buffer then doubles, from 4096 up to 65536 bytes, and
        // the read repeats.
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        if (buffer.size() >= (1u << 16))
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string InstallFolder() {
    std::string path = ExecutablePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    path.erase(slash);
    slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    path.erase(slash);
    // Two trailing components are dropped: "/opt/app/bin/tool" gives "/opt/app". "/bin/tool"
    // leaves nothing, which becomes "/".
    return path.empty() ? "/" : path;
}

}  // namespace platform
