// The importconsists command: an old consist list of the route editor, a tag
// file of numbered trains ("train-0", "train-1", ... each with "name" and a
// "list" of "car-N" KUIDs, "num-N" running numbers and "dir-N" reversed
// flags), becomes one consist asset per train that has no local consist of
// the same name yet.
#pragma once

#include <string>

class ResultsLog;
struct CommandArgs;

// -1 when the file cannot be read; 0 otherwise, whatever single trains did.
int ImportConsistList(const std::string& path, ResultsLog& log);

int CommandImportConsists(CommandArgs& args);
