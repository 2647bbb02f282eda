// Handlers of the command table that work on assets, and the commands whose
// work is not part of this build yet: each checks its arguments as the full
// command will, then reports that it is not available.
#pragma once

struct CommandArgs;

int CommandInstallCDP(CommandArgs& args);
int CommandInstallFromCrateport(CommandArgs& args);
int CommandEdit(CommandArgs& args);
int CommandPrintConfig(CommandArgs& args);
int CommandCompile(CommandArgs& args);
int CommandEncrypt(CommandArgs& args);
int CommandCommit(CommandArgs& args);
int CommandRevert(CommandArgs& args);
int CommandDelete(CommandArgs& args);
int CommandCompressTexture(CommandArgs& args);
int CommandAuthors(CommandArgs& args);
int CommandCreateCDP(CommandArgs& args);
int CommandExportPackage(CommandArgs& args);
int CommandCrpParseArgs(CommandArgs& args);
int CommandCrpParseFolderArgs(CommandArgs& args);
int CommandCrpDeleteAllArgs(CommandArgs& args);

// The error of a command whose work this build lacks.
int NotAvailable(CommandArgs& args);
