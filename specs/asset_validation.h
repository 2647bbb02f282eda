// The asset validation entry: by the daemon (request 38) or by the local
// checker followed by a report of the folder to the daemon (request 64).
#pragma once

#include <string>

#include "engine/kernel/pstring.h"

class ResultsLog;
namespace VETLib {
class Container;
}

bool VADValidateAsset(const std::string& folder, ResultsLog& log);
bool ValidateAssetConfigAtPath(ResultsLog& log, const std::string& folder);
// The checker steps for one config file (the data manager's asset folder is open).
void RunAssetChecks(ResultsLog& log, VETLib::Container& container, const std::string& configPath);
