// Starting a program with administrator rights. The command in
// VELMAR_ELEVATOR (split like a command line, nothing expanded) is run with
// the program and its arguments appended as separate arguments, so the
// elevator decides how rights are gained (pkexec, sudo, a test's recorder).
#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts the elevator and waits without limit for it to end. False when
// VELMAR_ELEVATOR is unset or empty or the start failed.
[[nodiscard]] bool RunElevated(const std::string& program,
                               const std::vector<std::string>& arguments);

}  // namespace platform
