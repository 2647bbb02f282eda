// The compiled library image (.gsl): header, dependencies, string table,
// class and function references and the class records, written byte for
// byte in the library format that the runtime's loader reads.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/containers/byte_buffer.h"
#include "platform/large_block.h"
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

// The growable buffer of an image's records, written at its end only. Its
// memory is one large block, in huge pages where the system gives them: an
// image of many megabytes is written once, and taking its memory 4 KiB page
// by page costs more than writing it.
class ImageBuffer {
public:
    ImageBuffer() = default;
    ImageBuffer(const ImageBuffer&) = delete;
    ImageBuffer& operator=(const ImageBuffer&) = delete;

    // Empties the buffer with room for capacity bytes; false when the room
    // cannot be had.
    bool Init(int capacity);
    // Makes the length at least n; when the room cannot be had, Failed().
    void Grow(int n);
    void WriteInt32(int32_t value) {
        Grow(position_ + 4);
        if (failed_)
            return;
        std::memcpy(data_.get() + position_, &value, 4);
        position_ += 4;
    }
    int Position() const { return position_; }
    void SetPosition(int position) { position_ = position; }
    int Length() const { return length_; }
    uint8_t* Data() const { return data_.get(); }
    bool Failed() const { return failed_; }

private:
    platform::LargeBlock<uint8_t> data_;
    int capacity_ = 0;
    int length_ = 0;
    int position_ = 0;
    bool failed_ = false;
};

// The image as its two parts, never joined: the header with the string
// table, then the class and function records. A file takes them one after
// the other, with no copy of the whole image in memory.
struct LibraryImage {
    Utils::ByteBuffer head;
    ImageBuffer body;
};
bool WriteLibrary(GSSymbolTable& table, CompiledCode& code, LibraryImage& image, CompileLog* log,
                  const char* sourceName);

}  // namespace GSCompiler
