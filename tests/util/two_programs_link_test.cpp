// The tool's command host and the installer's crash handling in one program:
// they share the console-window calls instead of defining them twice.
#include <gtest/gtest.h>

#include "patcher/support/crash_handler.h"
#include "platform/console_window.h"
#include "util/command_host.h"

TEST(TwoProgramsLink, ConsoleCallsHaveOneDefinition) {
    platform::ShowConsoleWindow(true);
    platform::DisableConsoleClose();
    EXPECT_FALSE(IsConsoleCloseRequested());
    EXPECT_FALSE(IsConsoleStopRequested());
}
