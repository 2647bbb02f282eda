// Batch files: every line of a text file run as one command line.
#pragma once

#include <string>
#include <vector>

struct ToolContext;

// The arguments of one batch line (without the program name). Blanks
// separate arguments one by one, so two blanks give an empty argument;
// double quotes group blanks and are dropped; text after an unterminated
// quote is lost.
std::vector<std::string> TokeniseBatchLine(const std::string& line);
// Whether a tokenised line is skipped: the last entry (the program name when
// there is no argument) begins with a line end or a blank.
bool SkipBatchLine(const std::string& programName, const std::vector<std::string>& arguments);

// Runs the batch file named by the first argument after its "@", resolved
// against the start directory. 0 when every line returned 0, else -1; a
// missing file, a folder or a file that cannot be read prints its line on
// standard error and gives -1 with missing set (no line was run).
int RunBatchFile(ToolContext& context, const char* programName, const char* fileArgument,
                 bool& missing);
