// A generator of random, valid script programs that knows each program's
// output by construction, and the runner that compiles and runs one.
//
// A program is a file of classes: the static native class Out, a hierarchy of
// classes K0, K1, ... (chains up to 30 deep) with int and string members and
// methods that override one another and call "inherited", static classes S0,
// ... with state of their own, the static native class Keep, and last Main,
// derived from one of the K classes, whose Run() holds most of the
// statements. Methods print through Out.Print themselves, return nothing,
// ints, strings, objects or int arrays, and take call results straight on as
// arguments (handles followed by further arguments), as the object of the
// next call, as array elements and as return values.
//
// The generator writes a syntax tree, prints it as source and runs it in a
// small interpreter of its own: the lines that interpreter prints are the
// expected output. It never runs the script machine.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace script_test {

// Where the generator's choices come from. Below(n) answers in [0, n), and 0
// when n is 0 or 1; a source that has nothing more to give answers 0, which
// is always the simplest choice, so generation still ends.
class ChoiceSource {
public:
    virtual ~ChoiceSource() = default;
    virtual std::uint32_t Below(std::uint32_t n) = 0;
};

// A seeded source (splitmix64 and a plain modulo: the same programs on every
// platform and standard library).
class SeededChoices final : public ChoiceSource {
public:
    explicit SeededChoices(std::uint64_t seed) : state_(seed) {}
    std::uint32_t Below(std::uint32_t n) override;

private:
    std::uint64_t state_;
};

// Fuzz bytes as choices: one byte per choice of up to 256 ways, four bytes
// for larger ones.
class ByteChoices final : public ChoiceSource {
public:
    ByteChoices(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}
    std::uint32_t Below(std::uint32_t n) override;

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
};

struct GeneratedProgram {
    std::string source;
    // What Main.Run() prints through Out.Print, line by line.
    std::vector<std::string> expected;
    // Statements written, in every function.
    int statements = 0;
    // False when the model's own run went past its limits (string length,
    // work); such a program is not to be run.
    bool usable = true;
};

// A program of about the given number of statements (at least 10).
GeneratedProgram GenerateProgram(ChoiceSource& choices, int statements);
GeneratedProgram GenerateProgram(std::uint64_t seed, int statements);

struct ProgramRun {
    bool compiled = false;
    bool ran = false;
    // Out.Print lines, in order.
    std::vector<std::string> printed;
    // The compile log, or what the machine printed (thread exceptions).
    std::string log;
    // Script objects or arena cells still alive after the program's context
    // and libraries were dropped.
    bool leaked = false;
    // Code bytes the run counted against its budget.
    std::uint32_t runBytes = 0;
};

// Compiles source as folder/prog.gs, loads it with the natives of Out and
// Keep, runs Main.Run() on a new Main in a new context, and then forgets the
// context and every library. folder must exist.
ProgramRun RunProgram(const std::string& source, const std::string& folder);

// The index of the first line where the two differ (the shorter size when
// one is a prefix of the other), or -1 when they are equal.
int FirstDifference(const std::vector<std::string>& expected,
                    const std::vector<std::string>& printed);

}  // namespace script_test
