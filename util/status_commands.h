// The status and validate commands: one line of an asset's state, and the
// upload checks (lowest build, payware) followed by the asset validation.
#pragma once

#include "foundation/data/kuid.h"

class ResultsLog;
struct CommandArgs;

// Builds below this one are refused for upload.
constexpr float kLowestUploadBuild = 2.8f;

// Prints "+ <kuid> : EIADLMF : <class> : <name>"; false for an unknown asset.
bool CommandStatus(const KUID& kuid, ResultsLog& log);
// False when the asset cannot be opened or has no folder; the findings of the
// checks are the log's messages.
bool CommandValidate(const KUID& kuid, bool skipBuildCheck, ResultsLog& log);

int CommandStatusArgs(CommandArgs& args);
int CommandValidateArgs(CommandArgs& args);
