// Batch files: reading, tokenising and running each line with its own
// results log and summary.
#include "util/batch_file.h"

#include <cstdio>

#include "foundation/data/results_log.h"
#include "platform/file_system.h"
#include "util/command_table.h"
#include "util/results_summary.h"
#include "util/tool_context.h"

// The text is wrapped in blanks so that every token is closed by a blank. For example, "a  b"
// becomes " a  b " and gives "a", "", "b".
std::vector<std::string> TokeniseBatchLine(const std::string& raw) {
    // Line ends go from the end down to index 1; the first character stays,
    // so a line of only its line end keeps that character.
    std::string line = raw;
    // Scans down and cuts at each CR or LF, so "run x\r\n" becomes "run x".
    for (size_t i = line.size(); i-- > 1;)
        if (line[i] == '\r' || line[i] == '\n')
            line.resize(i);
    std::string text = (!line.empty() && line[0] == ' ') ? line : " " + line;
    text += ' ';

    std::vector<std::string> args;
    size_t start = std::string::npos;
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            if (!quoted) {
                start = i + 1;
                quoted = true;
            } else {
                args.push_back(text.substr(start, i - start));
                start = std::string::npos;
                quoted = false;
            }
        } else if (c == ' ' && !quoted) {
            if (start == std::string::npos) {
                start = i + 1;
            } else {
                args.push_back(text.substr(start, i - start));
                start = std::string::npos;
                // The loop's increment returns to this blank, which then sets start for the next
                // token.
                --i;  // this blank also opens the next token
            }
        }
    }
    return args;
}

namespace {

// The whole file; false for a folder or anything that cannot be read.
bool ReadBatchFile(const std::string& path, std::string& content) {
    if (!platform::fs::is_file(path))
        return false;
    const int fd = platform::fs::open(path, platform::fs::kRead);
    if (fd < 0)
        return false;
    char buffer[65536];
    int64_t n;
    while ((n = platform::fs::read(fd, buffer, sizeof buffer)) > 0)
        content.append(buffer, static_cast<size_t>(n));
    const bool closed = platform::fs::close(fd) == 0;
    // read gives 0 at the end of the file and a negative value on error; only a clean end and a
    // clean close count as read.
    return n == 0 && closed;
}

}  // namespace

bool SkipBatchLine(const std::string& programName, const std::vector<std::string>& arguments) {
    // A line holding only "\n" tokenises to the single argument "\n" and is skipped; so is a line
    // with no arguments when the program name itself begins with a blank or line end.
    const std::string& last = arguments.empty() ? programName : arguments.back();
    return !last.empty() && (last[0] == '\r' || last[0] == '\n' || last[0] == ' ');
}

int RunBatchFile(ToolContext& context, const char* programName, const char* fileArgument,
                 bool& missing) {
    missing = false;
    const std::string name = fileArgument;
    const Nimb::File::Path path = ResolveArgumentPath(name.c_str());
    if (!platform::fs::exists(path.c_str())) {
        std::fprintf(stderr, "-The file \"%s\" does not exist, please specify a valid filename\n",
                     name.c_str());
        std::fflush(stderr);
        missing = true;
        return -1;
    }
    std::string content;
    if (!ReadBatchFile(path.c_str(), content)) {
        std::fprintf(stderr,
                     "-The file \"%s\" could not be read, please specify a readable batch file\n",
                     name.c_str());
        std::fflush(stderr);
        missing = true;
        return -1;
    }

    int result = 0;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        // Each line keeps its '\n'; the last line may have none.
        end = end == std::string::npos ? content.size() : end + 1;
        const std::vector<std::string> args = TokeniseBatchLine(content.substr(pos, end - pos));
        pos = end;
        if (SkipBatchLine(programName, args))
            continue;
        std::vector<std::string> storage;
        storage.reserve(args.size() + 2);
        storage.emplace_back(programName);
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        const int argc = static_cast<int>(argv.size());
        // A line without a command word runs with an empty one.
        std::string empty;
        argv.push_back(empty.data());
        argv.push_back(nullptr);

        // Each line gets a fresh log, so its summary counts only its own messages.
        ResultsLog log;
        const int lineResult = RunCommandGuarded(log, context, argc, argv.data());
        PrintResultsSummary(log);
        std::printf("\n");
        std::fflush(stdout);
        // A failing line marks the whole run as failed, but the lines after it still run.
        if (lineResult != 0)
            result = -1;
    }
    return result;
}
