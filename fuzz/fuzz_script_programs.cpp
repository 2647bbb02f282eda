// Fuzzes the compiler and the script machine together: the input bytes are
// the choices of the program generator (tests/script/program_generator.h),
// and the generated program, compiled, loaded and run, must print what the
// generator's model says, leave no object behind, and never crash. Any
// difference aborts with the program and the first differing line.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/script/program_generator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::filesystem::path path = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") /
                                           ("fuzz-programs-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path.string();
    }();
    if (size < 2)
        return 0;
    // The first two bytes choose the size: 10 to 521 statements.
    const int statements = 10 + ((data[0] << 8 | data[1]) % 512);
    script_test::ByteChoices choices(data + 2, size - 2);
    const script_test::GeneratedProgram program = script_test::GenerateProgram(choices, statements);
    if (!program.usable)
        return 0;
    const script_test::ProgramRun run = script_test::RunProgram(program.source, folder);
    const int at = script_test::FirstDifference(program.expected, run.printed);
    if (run.compiled && run.ran && !run.leaked && at < 0)
        return 0;
    std::fprintf(stderr, "%s\n---\ncompiled %d, ran %d, leaked %d, first difference at line %d\n%s",
                 program.source.c_str(), run.compiled, run.ran, run.leaked, at, run.log.c_str());
    if (at >= 0) {
        std::fprintf(
            stderr, "expected: %s\nprinted:  %s\n",
            at < static_cast<int>(program.expected.size()) ? program.expected[at].c_str()
                                                           : "(no line)",
            at < static_cast<int>(run.printed.size()) ? run.printed[at].c_str() : "(no line)");
    }
    abort();
}
