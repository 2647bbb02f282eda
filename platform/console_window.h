// The console window of a console program. A Linux terminal belongs to the
// user, not to the program: there is no window to show and no Close command
// to take away, so both calls do nothing.
#pragma once

namespace platform {

void ShowConsoleWindow(bool show);
void DisableConsoleClose();

}  // namespace platform
