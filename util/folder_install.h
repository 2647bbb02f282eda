// Installing every asset folder below a folder, and the keyword backup and
// import files.
//
// Keyword file: a text tag file, one text tag per asset, named by the
// asset's KUID tag text ("<kuid:u:c>" or "<kuid2:u:c:v>") and holding its
// keyword text; the backup writes them in the daemon's order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class ResultsLog;
class VADPromptHandler;
struct CommandArgs;

// Folders below the starting one are visited to this depth at most.
constexpr int kInstallFolderDepth = 64;

// Submits the folder when it holds "config.txt" or "config.chump", else every
// entry below it; the number of folders submitted. Links to folders are not
// followed. With a cancel flag, stops after the entry during which it was set.
int32_t CommandInstallFromPath(const std::string& folder, ResultsLog& log, int32_t mode, bool& ok,
                               VADPromptHandler* handler,
                               const std::atomic<bool>* cancel = nullptr);
bool CommandBackupKeywords(const char* database, const std::string& path, const char* format);
bool CommandImportKeywords(const char* database, const std::string& path, const char* format);

int CommandInstallFromPathArgs(CommandArgs& args);
int CommandBackupKeywordsArgs(CommandArgs& args);
int CommandImportKeywordsArgs(CommandArgs& args);
