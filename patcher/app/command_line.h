// Mendwell's command line: the option table, the parse into a plain record,
// the server-list file, the repair of quoted folder arguments, and the
// argument vector of the elevated relaunch.
//
//   -h --help        switch   print usage
//   -a --admin       switch   already elevated: never relaunch
//   [current]        param    current build (with two parameters)
//   -l --list=FILE   option   text file whose first line is a patch server
//   -s --server=S    option   one patch server entry (";" stays inside it)
//   -f --final=B     option   accepted, never read
//   [target]         param    install folder
//   -r --repair      switch   repair instead of patch
//   -o --onexit=CMD  option   program started when Mendwell ends
//   -d --debug       switch   show information messages
//
// server, list and admin are read only when a positional parameter is given.
#pragma once

#include <string>
#include <vector>

struct PatcherCommandLine {
    bool parsed = false;  // the parser accepted the line
    bool help = false;
    bool admin = false;
    bool debug = false;
    bool repair = false;
    bool onexitGiven = false;
    std::u16string onexit;
    int positionals = 0;
    std::string currentBuild;  // empty unless two parameters were given
    std::u16string installPath;
    std::vector<std::u16string> servers;
    std::u16string listFile;  // the list option's value
    bool listFailed = false;  // the list file gave no server
    std::u16string usage;     // the parser's usage text
    // Arguments that look like options but name none; they are left out of
    // the parse, so the others still count.
    std::vector<std::u16string> unknownOptions;
};

// Drops the final double quote of every argument of two or more characters
// that ends in a backslash and a double quote (a quoted folder ending in a
// backslash arrives so).
void RepairArguments(std::vector<std::u16string>& arguments);

// Parses arguments (the program first). Unknown options are set aside in
// unknownOptions first; with showUsage any other syntax error shows the
// parser's usage and error through the toolkit's message output, and every
// option keeps its default. Returns false when the parser failed or no
// positional parameter was given.
bool ParsePatcherCommandLine(const std::vector<std::u16string>& arguments, bool showUsage,
                             PatcherCommandLine& out);

// The first line of the file that is not blank; false when the file cannot
// be read or holds none.
bool ReadServerListFile(const std::u16string& path, std::u16string& server);

// The arguments the elevated instance receives, in order: "--admin",
// "--repair", "--debug", "--server=<servers joined by ;>", "--" when the
// build or the install path starts with "-", the current build when there
// is one, the install path. One vector element each, so no value can add
// options.
std::vector<std::string> BuildRelaunchArguments(const PatcherCommandLine& line,
                                                const std::vector<std::u16string>& servers,
                                                const std::string& currentBuild,
                                                const std::u16string& installPath);
// The same as one line for the log: values with blanks or quotes in double
// quotes, and a URL password written "user:***@".
std::string RelaunchArgumentText(const std::vector<std::string>& arguments);
