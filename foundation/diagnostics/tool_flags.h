// The process-wide unattended flag: set by the command guard before a command
// runs and never cleared; read when a worker-pool callback's exception ends
// the process.
#pragma once

void SetUnattended();
bool IsUnattended();
