// The compiler's command line and its library-writing entries.
#include "script/compiler/compiler_main.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "engine/kernel/file.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/library.h"
#include "script/runtime/include_paths.h"

using GSCompiler::FileNamePart;

namespace {

// Printed with "%4.2f" in the usage banner, so this shows as "1.02".
constexpr double kCompilerVersion = 1.02;

const char* const kUsageOptions[] = {
    "<-d> print documentation, u might wanna pipe it to a text document =)\n",
    "<-s> silent\n",
    "<-bfilename> dump the build info (compile log) to file\n",
    "<-ppathname> output path\n",
    "<-ofilename> output library filename\n",
    "<filename> input source file\n",
    "<-ipathname> additional include path\n",
};

// The source's folder with its trailing separator; empty for a bare name.
std::string FolderPart(const char* path) {
    // A null path counts as empty; the cut is after the last '/', '\' or ':', so "src/a.gs" gives
    // "src/" and "C:a.gs" gives "C:".
    std::string text(path ? path : "");
    size_t cut = text.find_last_of("/\\:");
    return cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
}

std::string WithoutExtension(const std::string& name) {
    // The last dot in the whole text is cut: "a.b.gs" gives "a.b", and a name with no dot comes
    // back unchanged.
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// kImageFailed means the library could not produce its image; kFileFailed means opening, writing
// or closing the output went wrong.
enum class Written { kDone, kImageFailed, kFileFailed };

// Sends the library's image into the file at path as it is written. The file
// is opened with the first piece, so that an image that cannot be made
// leaves any earlier file alone.
Written WriteLibraryFile(GSCLibrary& library, const char* sourcePath, const std::string& path) {
    Nimb::File file;
    bool opened = false;
    bool fileFailed = false;
    // The sink is handed every piece of the image in order; it opens the file lazily and reports
    // false to the image writer on any file error.
    const GSCompiler::ImageSink sink = [&](const void* data, size_t size) {
        if (!opened) {
            if (file.Open(nullptr, path.c_str(), Nimb::File::kWritePlain | Nimb::File::kCreate, 0) <
                0) {
                fileFailed = true;
                return false;
            }
            opened = true;
        }
        // The size is narrowed to unsigned for the file call; a short write counts as a file
        // failure.
        const auto n = static_cast<unsigned>(size);
        if (n > 0 && file.Write(data, n) != n) {
            fileFailed = true;
            return false;
        }
        return true;
    };
    const bool written = library.WriteImage(sourcePath, sink);
    // A failed close also counts as a file failure, even when every write succeeded.
    if (opened && file.Close() != 0)
        fileFailed = true;
    // File failures are reported ahead of image failures, and in that case a partly written file
    // is left in place.
    if (fileFailed)
        return Written::kFileFailed;
    if (!written) {
        if (opened)
            (void)std::remove(path.c_str());  // no part of an image that failed stays
        return Written::kImageFailed;
    }
    return Written::kDone;
}

}  // namespace

int ScriptCompilerMain(int argc, char** argv) {
    GSCompiler::CompileLog log;
    GSCompiler::IncludePathList includes;
    bool silent = false;
    const char* logFile = nullptr;
    const char* outputFolder = nullptr;
    const char* source = nullptr;

    // Arguments are read left to right, so a later source name, -b or -p replaces an earlier one.
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes "", which is taken as a source name and then rejected by the empty
        // check below, leading to the usage text.
        const char* arg = argv[i] ? argv[i] : "";
        if (arg[0] != '-') {
            source = arg;
            continue;
        }
        // A lone "-" has '\0' here and falls to the default case.
        switch (arg[1]) {
        case 's':
            silent = true;
            break;
        case 'b':
            logFile = arg + 2;
            break;
        case 'p':
            outputFolder = arg + 2;
            break;
        case 'i':
            (void)includes.PushBack(
                new GSCompiler::IncludePath(arg + 2, Nimb::PString(), Nimb::PString()));
            break;
        case 'd':
            // The manual is printed at once and 0 is returned without compiling, even when a
            // source came earlier; options after -d are never read.
            std::fputs(kVezeZedoveManual, stdout);
            std::fputs("\n", stdout);
            return 0;
        default:
            break;  // c, t, l and o are accepted and do nothing; others are ignored
        }
    }

    int result;
    if (source && *source) {
        result = CompileScriptFile(source, outputFolder, includes, &log);
    } else {
        // With argc of 0 the program name in the usage text is empty.
        const std::string program = FileNamePart(argc > 0 ? argv[0] : "");
        std::printf("OSTIK VezeZedove Compiler V%4.2f\n\n", kCompilerVersion);
        std::printf("%s returns number of compile errors\n", program.c_str());
        std::printf("%s <option> <option>..\nwhere <option> is one of the following\n\n",
                    program.c_str());
        for (const char* line : kUsageOptions)
            std::fputs(line, stdout);
        result = 1;
    }

    // The log file is opened for appending; when it cannot be opened the lines are still printed
    // unless silent.
    std::ofstream file;
    if (logFile)
        file.open(logFile, std::ios::app | std::ios::binary);
    // PopLine drains the log, and each line gets a newline added, so a message that carries its
    // own trailing newline shows an extra blank line.
    while (const char* line = log.PopLine()) {
        if (file.is_open())
            file << line << '\n';
        if (!silent)
            std::printf("%s\n", line);
    }
    std::fflush(stdout);
    return result;
}

int CompileScriptFile(const char* sourcePath, const char* outputFolder,
                      const GSCompiler::IncludePathList& includes, GSCompiler::CompileLog* log) {
    GSCompiler::IncludePathList& list = GSCompiler::GetIncludePaths();
    // Earlier entries of the process-wide list are dropped, and the source's own folder goes first
    // so it is searched before the given locations.
    list.DeleteAll();
    (void)list.PushFront(
        new GSCompiler::IncludePath(FolderPart(sourcePath), Nimb::PString(), Nimb::PString()));
    for (const auto& location : includes.Paths())
        (void)list.PushBack(
            new GSCompiler::IncludePath(location->folder, location->database, Nimb::PString()));

    const std::string name = FileNamePart(sourcePath);
    auto library = std::make_unique<GSCLibrary>();
    // Only the file name is passed, so the source is found through the include list whose first
    // entry is its own folder.
    int result = library->Compile(name.c_str(), log);
    if (result != 0)
        return result;

    // For source "src/x.gs" with no -p, folder is "src/" and the output is "src/x.gsl"; "-pout"
    // becomes "out/", while an empty folder stays empty.
    std::string folder = outputFolder ? outputFolder : FolderPart(sourcePath);
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    const std::string output = folder + WithoutExtension(name) + ".gsl";
    const Written written = WriteLibraryFile(*library, sourcePath, output);
    if (written == Written::kImageFailed) {
        if (log)
            (void)log->AddLine("Internal Compiler Error.\n");
        return 1;
    }
    if (written == Written::kFileFailed) {
        if (log)
            (void)log->AddLine(("Unable to open output file. '" + output + "'\n").c_str());
        return 1;
    }
    return 0;
}

int CompileScriptToLibrary(const char* sourcePath, const char* outputPath,
                           GSCompiler::CompileLog* log, int) {
    // Nothing to compile is a failure, not a success.
    if (!sourcePath)
        return 1;
    auto library = std::make_unique<GSCLibrary>();
    // Unlike CompileScriptFile, the path goes to Compile as given and the include list is not
    // touched.
    int result = library->Compile(sourcePath, log);
    // Without an output path this is a compile-only check that returns the compile's result.
    if (result != 0 || !outputPath)
        return result;
    // snprintf truncates a message that would exceed 1023 characters instead of overflowing the
    // buffer.
    char line[1024];
    const Written written = WriteLibraryFile(*library, sourcePath, outputPath);
    if (written == Written::kImageFailed) {
        std::snprintf(line, sizeof line, "Internal Compiler Error on '%s'.\n", sourcePath);
        if (log)
            (void)log->AddLine(line);
        return 1;
    }
    if (written == Written::kFileFailed) {
        std::snprintf(line, sizeof line, "Unable to open output file: '%s'.\n", outputPath);
        if (log)
            (void)log->AddLine(line);
        return 1;
    }
    return 0;
}
