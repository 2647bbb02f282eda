// Fuzzes Mendwell's command line and its "--list" file: the input, cut at a
// "\n#file\n" line, is the list file and a command-line text ("@LIST@" in it
// names the list file). An accepted line's relaunch arguments, parsed
// again, name the same install folder, build and switches.
#include <wx/init.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "patcher/app/command_line.h"
#include "platform/codepage.h"
#include "platform/process.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (64u << 10))
        return 0;
    static wxInitializer toolkit;
    const std::vector<std::string_view> pieces =
        fuzzfiles::Pieces(std::string_view(reinterpret_cast<const char*>(data), size), 2);
    const std::string list = fuzzfiles::Scratch() + "/servers.txt";
    fuzzfiles::WriteWhole(list, pieces[0]);

    std::vector<std::string> words = platform::SplitCommandLine(pieces[1]);
    // An argument vector holds C strings: no word of a real command line has a NUL.
    if (words.size() > 16 || std::any_of(words.begin(), words.end(), [](const std::string& word) {
            return word.find('\0') != std::string::npos;
        }))
        return 0;
    std::vector<std::u16string> arguments = {u"Mendwell"};
    for (std::string& word : words) {
        for (size_t at; (at = word.find("@LIST@")) != std::string::npos;)
            word.replace(at, 6, list);
        arguments.push_back(platform::Utf8ToUtf16(word));
    }
    RepairArguments(arguments);
    PatcherCommandLine line;
    if (!ParsePatcherCommandLine(arguments, false, line))
        return 0;
    std::u16string server;
    (void)ReadServerListFile(platform::Utf8ToUtf16(list), server);

    const std::vector<std::string> relaunch =
        BuildRelaunchArguments(line, line.servers, line.currentBuild, line.installPath);
    (void)RelaunchArgumentText(relaunch);
    std::vector<std::u16string> again = {u"Mendwell"};
    for (const std::string& argument : relaunch)
        again.push_back(platform::Utf8ToUtf16(argument));
    // The build travels in Windows-1252 bytes, as builds are ASCII digits.
    const bool asciiBuild =
        std::all_of(line.currentBuild.begin(), line.currentBuild.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    PatcherCommandLine second;
    if (!ParsePatcherCommandLine(again, false, second) || !second.admin ||
        second.installPath != line.installPath ||
        (asciiBuild && second.currentBuild != line.currentBuild) || second.repair != line.repair ||
        second.debug != line.debug || second.servers.size() != (line.servers.empty() ? 0u : 1u))
        std::abort();
    return 0;
}
