// Programs nobody wrote by hand: a fixed set of generated programs, from a
// few dozen statements to two thousand, each compiled, loaded, verified and
// run, must print exactly what the generator's own model says.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "program_generator.h"
#include "runtime_fixture.h"

namespace runtime_test {
namespace {

namespace fs = std::filesystem;

class GeneratedPrograms : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        dir_ = fs::temp_directory_path() / ("velmar-generated-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        RuntimeTest::TearDown();
    }

    // Runs one program and says what went wrong, or nothing.
    // mostBytes keeps the largest run budget any program took.
    std::string Check(const script_test::GeneratedProgram& program,
                      std::uint32_t* mostBytes = nullptr) {
        const script_test::ProgramRun run = script_test::RunProgram(program.source, dir_);
        if (mostBytes)
            *mostBytes = std::max(*mostBytes, run.runBytes);
        if (!run.compiled)
            return "does not compile:\n" + run.log;
        if (!run.ran)
            return "fails to run:\n" + run.log;
        if (run.leaked)
            return "leaves objects behind";
        const int at = script_test::FirstDifference(program.expected, run.printed);
        if (at >= 0) {
            const auto line = [](const std::vector<std::string>& lines, int i) {
                return i < static_cast<int>(lines.size()) ? "\"" + lines[i] + "\""
                                                          : std::string("(no line)");
            };
            return "prints line " + std::to_string(at) + " as " + line(run.printed, at) +
                   ", expected " + line(program.expected, at);
        }
        return "";
    }

    fs::path dir_;
};

// The generator is a pure function of its seed: CI and any machine run the
// same programs.
TEST_F(GeneratedPrograms, TheSameSeedGivesTheSameProgram) {
    const script_test::GeneratedProgram a = script_test::GenerateProgram(7u, 300);
    const script_test::GeneratedProgram b = script_test::GenerateProgram(7u, 300);
    EXPECT_EQ(a.source, b.source);
    EXPECT_EQ(a.expected, b.expected);
    EXPECT_NE(a.source, script_test::GenerateProgram(8u, 300).source);
}

// A spent choice source always takes the simplest way: generation ends and
// the program still runs as modelled.
TEST_F(GeneratedPrograms, AnEmptyChoiceStreamStillGivesAValidProgram) {
    script_test::ByteChoices none(nullptr, 0);
    const script_test::GeneratedProgram program = script_test::GenerateProgram(none, 40);
    ASSERT_TRUE(program.usable);
    EXPECT_EQ(Check(program), "") << program.source;
}

// 200 programs of 20 to 2,000 statements: sizes grow with the square of the
// index on a logarithmic scale, so that small programs (quick to read when
// one fails) are many and the long functions still come up. Every failure
// names its seed; the smallest failing program is printed whole.
TEST_F(GeneratedPrograms, RunAsTheirModelSays) {
    constexpr int kPrograms = 200;
    int failures = 0;
    int statements = 0;
    int fewest = 1 << 30;
    int most = 0;
    std::uint32_t mostBytes = 0;
    std::string smallest;
    int smallestSize = 0;
    for (int i = 0; i < kPrograms; ++i) {
        const double t = static_cast<double>(i) / (kPrograms - 1);
        const int size = static_cast<int>(std::lround(20.0 * std::pow(100.0, t * t)));
        std::uint64_t seed = 1000u + static_cast<std::uint64_t>(i);
        script_test::GeneratedProgram program = script_test::GenerateProgram(seed, size);
        // A program whose model left its limits is replaced by the next seed.
        while (!program.usable) {
            seed += 100000u;
            program = script_test::GenerateProgram(seed, size);
        }
        statements += program.statements;
        fewest = std::min(fewest, program.statements);
        most = std::max(most, program.statements);
        const std::string problem = Check(program, &mostBytes);
        if (problem.empty())
            continue;
        ++failures;
        ADD_FAILURE() << "seed " << seed << ", " << size << " statements: " << problem;
        if (smallest.empty() || program.statements < smallestSize) {
            smallestSize = program.statements;
            smallest = "seed " + std::to_string(seed) + ":\n" + program.source;
        }
    }
    if (!smallest.empty())
        ADD_FAILURE() << failures << " of " << kPrograms << " programs failed; the smallest:\n"
                      << smallest;
    std::printf(
        "%d generated programs of %d to %d statements, %d in all; the longest run counted %u code "
        "bytes\n",
        kPrograms, fewest, most, statements, mostBytes);
}

}  // namespace
}  // namespace runtime_test
