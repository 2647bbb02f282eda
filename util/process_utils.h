// Starting another program, and ending every other running process of a
// given program file.
#pragma once

#include <cstdint>

// Flags of LaunchProcess. The window flags have no effect here: no program
// of this platform gets a window or console from its starter.
enum : uint32_t {
    kLaunchMinimised = 1,
    kLaunchHidden = 2,
    kLaunchWait = 4,  // return only once the process has ended
    kLaunchNoConsole = 8,
};

// Starts the program with the argument text split into arguments (quotes
// group, nothing is expanded) in the working folder (empty: the current one).
// Returns the process id, 0 on failure.
uint32_t LaunchProcess(const char* program, const char* arguments, const char* folder,
                       uint32_t flags);

// Ends every process but the caller whose program file is the given path
// (compared normalised and without regard to case) and that still runs after
// the time-out (checked every 200 ms; 0 leaves them alone). Returns how many
// were ended.
int TerminateProcessesByPath(const char* program, int timeoutMs);
