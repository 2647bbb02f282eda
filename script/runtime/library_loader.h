// Decoding a compiled library file (".gsl") into a loaded library, and
// linking it to the libraries it depends on.
//
// File layout (little-endian 32-bit words unless stated): a 24-byte header
// {total length, magic 0xF762575D, version float, id A, id B, name length n}
// and n name bytes, then five sections, each {length, kind, count, ...} with
// the length counted from its own first byte: 2 dependencies {id A, id B},
// 3 strings (offset table, then zero-terminated texts), 4 class references
// {dependency index, name text}, 5 function references {class reference,
// signature text, slot}, 6 classes. A class record (kind 7) holds its name,
// flags and ancestors, then a function list (8) of function records (9:
// signature, frame sizes, handle variables, code padded with 0xFF to a
// multiple of 4 from the file's start, an optional line table behind the
// marker 0x6462676C), a member list (10), a dispatch table (11) and an
// instance layout (12).
//
// Every count, index, offset and length is checked before use, every entry
// a call trusts is checked against the class it belongs to (a dispatch
// entry's view, a slot's function, the parts of the bases), and every
// function's code goes through the verifier; a call's slot must lie in the
// table of its object's class wherever the code shows that class (`me`, a
// new object, a static instance, a cast), and the machine checks the rest
// when they run. A file that fails anywhere gives -1, after a log line that
// names the table, the entry and what is wrong with it.
#pragma once

#include <cstdint>
#include <vector>

class GSMachine;

namespace GSRuntime {

class GSLibrary;

constexpr std::uint32_t kLineTableMarker = 0x6462676C;

// Results of LoadLibraryFile.
constexpr int kLoadMalformed = -1;
constexpr int kLoadDependencyMissing = -2;
constexpr int kLoadLinkFailed = -3;

// Decodes file into library (which the machine already lists in the file's
// link entry), loads its dependencies through the machine and links it.
// 0 on success.
[[nodiscard]] int LoadLibraryFile(GSMachine& machine, GSLibrary& library,
                                  const std::vector<std::uint8_t>& file);

}  // namespace GSRuntime
