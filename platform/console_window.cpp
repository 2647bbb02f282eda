/*
 * Both calls are empty; the show flag is accepted and ignored.
 */
#include "platform/console_window.h"

namespace platform {

void ShowConsoleWindow(bool) {}

void DisableConsoleClose() {}

}  // namespace platform
