// The elevated start over VELMAR_ELEVATOR; see elevator.h.
#include "platform/elevator.h"

#include "platform/environment.h"
#include "platform/process.h"

namespace platform {

bool RunElevated(const std::string& program, const std::vector<std::string>& arguments) {
    std::optional<std::string> elevator = GetEnvironment("VELMAR_ELEVATOR");
    if (!elevator)
        return false;
    // An all-space value splits into no words and is treated like an unset variable.
    std::vector<std::string> command = SplitCommandLine(*elevator);
    if (command.empty())
        return false;
    // The program and each argument follow the elevator's own words; for example "sudo -n" with
    // program p and argument x runs sudo -n p x.
    command.push_back(program);
    command.insert(command.end(), arguments.begin(), arguments.end());
    ProcessStartOptions options;
    options.searchPath = true;
    Process process;
    if (!StartProcess(command, options, process))
        return false;
    return process.Wait(-1);
}

}  // namespace platform
