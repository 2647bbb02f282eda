// The running program's file and its install folder (the folder above the
// program's "bin" folder).
#pragma once

#include <string>

namespace platform {

// The program file's full path from /proc/self/exe; empty when unreadable.
std::string ExecutablePath();
// The parent of the folder that holds the program: "/game" for
// "/game/bin/VelmarUtil.exe"; empty when the path is unreadable.
std::string InstallFolder();

}  // namespace platform
