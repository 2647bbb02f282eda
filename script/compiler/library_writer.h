// The compiled library image (.gsl): header, dependencies, string table,
// class and function references and the class records, written byte for
// byte in the library format that the runtime's loader reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/containers/byte_buffer.h"
#include "script/compiler/codegen.h"

namespace GSCompiler {

class CompileLog;
class GSSymbolTable;

constexpr uint32_t kLibraryMagic = 0xF762575D;
constexpr uint32_t kLibraryVersionBits = 0x3F828F5C;  // 1.02f
constexpr uint32_t kLineTableMarker = 0x6462676C;

// Writes the whole library into out (emptied first). False when a function's
// stack depth does not end at 0, an override changes the return type, or a
// buffer could not grow; then out holds no usable library.
bool WriteLibrary(GSSymbolTable& table, CompiledCode& code, Utils::ByteBuffer& out, CompileLog* log,
                  const char* sourceName);
// The same image into a string, without a whole copy in between.
bool WriteLibrary(GSSymbolTable& table, CompiledCode& code, std::string& image, CompileLog* log,
                  const char* sourceName);

// Takes the image piece by piece, in order; false stops the write.
using ImageSink = std::function<bool(const void* data, size_t size)>;
// The same image to sink, the header first and then the records through a
// small buffer: no copy of the whole image is ever in memory.
bool WriteLibrary(GSSymbolTable& table, CompiledCode& code, const ImageSink& sink, CompileLog* log,
                  const char* sourceName);

}  // namespace GSCompiler
