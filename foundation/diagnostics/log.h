// The program's diagnostic lines through the engine log client "Velmar", and
// the record of which thread is the main thread. Callers begin each line with
// the writing function's name and '>', as "InterfaceTextDB::GetString> ...".
#pragma once

#include <cstdint>

namespace Nimb {
class LogClient;
}

void VelmarLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VelmarLogError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The "Velmar" client, obtained once.
Nimb::LogClient* ProgramLogClient();
// The command line's routing of the engine log: standard output ("-nimblog")
// or nowhere. Lines then go to standard output one per call, flushed at once.
void RouteProgramLog(bool toStandardOutput);

std::uint32_t RecordMainThread();
bool IsMainThread();
