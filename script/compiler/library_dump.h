// A readable listing of a library image (.gsl), for the dump tool and tests:
// the header, every section, each class record with its functions (code
// disassembled), members, dispatch table and instance layout. The image is
// outside input: every length and count is checked against what remains.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace GSCompiler {

// One function record's fields as read back (for tests).
struct DumpedFunction {
    std::string signature;
    std::vector<int32_t> fields;  // return type .. handle-cell count, 12 words
    std::vector<int32_t> handleCells;
    std::vector<uint8_t> code;
    std::vector<std::pair<int32_t, int32_t>> lines;
};

// The listing; false with the listing so far and an "error:" line when the
// image is malformed.
bool DumpLibrary(const uint8_t* data, size_t size, std::string& out,
                 std::vector<DumpedFunction>* functions = nullptr);

// One instruction per line: "offset name operands".
std::string Disassemble(const uint8_t* code, size_t size);

}  // namespace GSCompiler
