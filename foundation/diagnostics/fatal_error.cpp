// VelmarFatalError and the launcher report.
#include "foundation/diagnostics/fatal_error.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/kernel/ansi_string.h"
#include "foundation/diagnostics/log.h"
#include "platform/executable_path.h"
#include "platform/process.h"

bool ReportFailureToLauncher(const char* text) {
    std::string install = platform::InstallFolder();
    // Returning false sends VelmarFatalError's fallback to standard error.
    if (install.empty())
        return false;
    std::string message = text ? text : "";
    // A message such as say "x" is passed on as say 'x'.
    std::replace(message.begin(), message.end(), '"', '\'');
    // A separator is added only when needed, so "/g" and "/g/" both give "/g/bin/Launcher.exe".
    std::string launcher = install + (install.back() == '/' ? "" : "/") + "bin/Launcher.exe";
    platform::ProcessStartOptions options;
    options.workingDirectory = install;
    platform::Process process;
    if (!platform::StartProcess({launcher, "--fail", message}, options, process))
        return false;
    process.Release();  // the launcher outlives us
    return true;
}

void VelmarFatalError(const char* format, ...) {
    Nimb::String text;
    va_list args;
    va_start(args, format);
    // Formatted once; the same text goes to the log, the launcher and standard error.
    text.AddfV(format, args);
    va_end(args);
    VelmarLog("%s", text.Text());
    // The log line is written first in every case; standard error is used only when the launcher
    // could not be started.
    if (!ReportFailureToLauncher(text.Text())) {
        std::fputs(text.Text(), stderr);
        std::fputs("\n", stderr);
        std::fflush(stderr);
    }
    // Like terminating the process: no destructors or exit-time functions run.
    std::_Exit(1);
}
