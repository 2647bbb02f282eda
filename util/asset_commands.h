// Handlers of the command table that work on assets.
#pragma once

// Each handler returns 0 on success and -1 on failure; entry 1 of its arguments is the command
// word.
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
