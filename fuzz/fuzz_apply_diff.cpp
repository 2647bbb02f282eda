// Fuzzes the diff tools: the input, cut at "\n#file\n" lines, is the old
// file, the diff and a command line for one of the two tools. The first
// byte's low bit repairs the diff's header (old size and digest), so that
// the compressed frame is reached. A failed apply leaves neither the output
// nor a partial file; a successful one leaves the output; nothing is written
// outside the scratch folder, whatever the command line names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "patcher/support/md5.h"
#include "patcher/tools/diff_format.h"
#include "platform/process.h"

// The two tools' own entry points, built into this target under these names.
int JPatchToolMain(int argc, char** argv);
int NAConverterToolMain(int argc, char** argv);

namespace {

constexpr size_t kHeaderSize = 56;

// The diff with the old file's size and digest put into its header.
std::string RepairedHeader(std::string diff, std::string_view old) {
    if (diff.size() < kHeaderSize)
        return diff;
    for (int i = 0; i < 8; ++i)
        diff[8 + i] = char(uint64_t(old.size()) >> (8 * i));
    MD5 md5;
    md5.update(reinterpret_cast<const uint8_t*>(old.data()), old.size());
    md5.finalize();
    const std::unique_ptr<char[]> hex = md5.hex_digest();
    for (int i = 0; i < 16; ++i)
        diff[24 + i] = char(std::stoi(std::string(hex.get() + 2 * i, 2), nullptr, 16));
    return diff;
}

// The names in a folder.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<platform::fs::DirEntry> entries;
    if (platform::fs::list_directory(folder, entries) != 0)
        std::abort();
    std::vector<std::string> names;
    for (const platform::fs::DirEntry& entry : entries)
        names.push_back(entry.name);
    return names;
}

// Only plain names reach the tools, and the tools run in the scratch folder.
std::string PlainName(const std::string& word) {
    if (word.empty() || word.size() > 32 || word == "." || word == ".." ||
        word.find('/') != std::string::npos)
        return "other";
    return word;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    const bool repair = data[0] & 1;
    const bool archiveTool = data[0] & 2;
    const std::vector<std::string_view> pieces =
        fuzzfiles::Pieces(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 3);
    const std::string folder = fuzzfiles::FreshFolder("diff");
    const std::string oldPath = folder + "/old", diffPath = folder + "/diff",
                      newPath = folder + "/new";
    fuzzfiles::WriteWhole(oldPath, pieces[0]);
    const std::string diff =
        repair ? RepairedHeader(std::string(pieces[1]), pieces[0]) : std::string(pieces[1]);
    fuzzfiles::WriteWhole(diffPath, diff);

    const int result = VelmarDiff::ApplyDiff(oldPath, diffPath, newPath);
    for (const std::string& name : Names(folder))
        if (name != "old" && name != "diff" && (name != "new" || result != VelmarDiff::kToolOk))
            std::abort();  // a partial or failed output left behind
    if (result == VelmarDiff::kToolOk && !platform::fs::is_file(newPath))
        std::abort();

    // The command line, split as the engine's texts are, over plain names,
    // in a folder of its own that holds the same two files.
    static const std::string tools = fuzzfiles::FreshFolder("tools");
    static const bool inTools = platform::fs::change_directory(tools) == 0;
    if (!inTools)
        std::abort();
    for (const std::string& name : Names(tools))
        if (platform::fs::remove_tree(tools + "/" + name) != 0)
            std::abort();
    fuzzfiles::WriteWhole(tools + "/old", pieces[0]);
    fuzzfiles::WriteWhole(tools + "/diff", diff);
    std::vector<std::string> words = platform::SplitCommandLine(pieces[2]);
    if (words.size() > 8)
        return 0;
    std::vector<std::string> args = {archiveTool ? "NAConverter.exe" : "jpatchl-w32.exe"};
    for (const std::string& word : words)
        args.push_back(PlainName(word));
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int code = archiveTool ? NAConverterToolMain(int(args.size()), argv.data())
                                 : JPatchToolMain(int(args.size()), argv.data());
    (void)code;  // any exit code; what counts is that nothing leaves the folder
    for (const std::string& name : Names(fuzzfiles::Scratch()))
        if (name != "diff" && name != "tools")
            std::abort();
    return 0;
}
