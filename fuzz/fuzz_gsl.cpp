// Fuzzes the library listing with arbitrary bytes as a .gsl image, and the
// compiler back end with the same bytes as a source file: a source that
// compiles must give an image that reads back whole, and the same image
// when compiled again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "script/compiler/compile_log.h"
#include "script/compiler/library.h"
#include "script/compiler/library_dump.h"
#include "script/runtime/include_paths.h"

namespace {

bool CompileImage(std::string& image) {
    GSCLibrary library;
    GSCompiler::CompileLog log;
    return library.Compile("fuzz.gs", &log) == 0 && library.WriteImage("fuzz.gs", image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string listing;
    (void)GSCompiler::DumpLibrary(data, size, listing);
    (void)GSCompiler::Disassemble(data, size);

    static const std::filesystem::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::filesystem::path path = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                     ("fuzz-gsl-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        (void)GSCompiler::GetIncludePaths().PushBack(
            new GSCompiler::IncludePath(path.string(), Nimb::PString(), Nimb::PString()));
        return path;
    }();
    {
        std::ofstream out(folder / "fuzz.gs", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::string image;
    if (!CompileImage(image))
        return 0;
    std::string text;
    if (!GSCompiler::DumpLibrary(reinterpret_cast<const uint8_t*>(image.data()), image.size(),
                                 text))
        abort();
    std::string again;
    if (!CompileImage(again) || again != image)
        abort();
    return 0;
}
