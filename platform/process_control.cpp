// Ending and watching processes by id through kill(2) and /proc.
#include "platform/process_control.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>

#include <sys/types.h>

namespace platform {

bool IsProcessRunning(int pid) {
    if (pid <= 0)
        return false;
    if (kill(pid, 0) != 0 && errno != EPERM)
        return false;
    // The state follows the parenthesised command name, which may hold blanks.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return true;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

bool TerminateProcessById(int pid) { return pid > 0 && kill(pid, SIGKILL) == 0; }

}  // namespace platform
