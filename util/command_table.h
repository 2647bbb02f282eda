// The command dispatcher: one table of {command word, minimum argument
// count, handler}, looked up in order, and the guard that ends the process
// when an exception escapes a command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class ResultsLog;
struct ToolContext;

// What a handler sees of one command line.
struct CommandArgs {
    ResultsLog& log;
    int argc;
    char** argv;
    std::string word;           // entry 1, lower case
    std::string second;         // entry 2, lower case; empty when missing
    uint32_t linkFailures = 0;  // the daemon link's failure count when the command began

    bool HasSecond() const { return !second.empty(); }
    // Whether a daemon request of this command failed for want of the link:
    // the dispatcher then reports the link's text, so a handler adds no
    // error of its own that would only guess at the cause.
    bool LinkFailed() const;
    // Entry i as typed; empty past the end.
    const char* Entry(int i) const { return i < argc && argv[i] ? argv[i] : ""; }
};

struct CommandRow {
    const char* word;
    int minEntries;  // a row with fewer entries does not match
    int (*handler)(CommandArgs& args);
};

constexpr int kExceptionExitCode = -100;

// Sets the unattended flag and dispatches; an exception escaping the command
// ends the process at once with -100, without summary or shutdown.
int RunCommandGuarded(ResultsLog& log, ToolContext& context, int argc, char** argv);
int DispatchCommand(ResultsLog& log, ToolContext& context, int argc, char** argv);
// The guard itself, around any call.
int RunGuarded(const std::function<int()>& call);

// Adds an error (severity 3) without property; returns -1.
int CommandError(ResultsLog& log, const char* text);
// The same for a text that names a file, folder or package in its field
// "$(<field>)": value fills the field as it is, whatever it holds.
int CommandError(ResultsLog& log, const char* text, const char* field, const std::string& value);

// A path the command cannot use: the sentence a script may look for, then
// the path in double quotes and why, e.g. `Invalid input path. "x" does not
// exist.`; returns -1. FileProblem gives the why as the file system shows
// it ("does not exist.", "is a folder."), else otherwise.
int PathError(ResultsLog& log, const char* sentence, const std::string& path, const char* why);
const char* FileProblem(const std::string& path, const char* otherwise);

class KUID;
// The second argument read as a KUID (strict). False after an error when it
// is missing ("Missing AssetID parameter.") or is no KUID text, which is
// named; "<NULL>" reads as the NULL KUID.
bool ReadArgumentKUID(CommandArgs& a, KUID& kuid);
