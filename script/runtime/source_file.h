// GSSourceFile: one script source held in memory, as plain text (".gs") or
// in its stored encoded form (".gse"), read from and written to the file
// system or a named resource database.
//
// Encoded file (".gse"), little-endian:
//   0  int32 version (1 when written from plain text)
//   4  int32 0 (ignored)
//   8  int32 payload length n, 1 to kMaxPayloadBytes
//  12  int32 0 (ignored)
//  16  n payload bytes: int32 plain length L (at most kMaxPlainBytes), then
//      the engine's LZSS block of the L text bytes; the whole payload is
//      XOR-ed with a repeating 32-byte table (the same step undoes it).
// The block format is our engine coder's, so ".gse" files of other tools do
// not load.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/kernel/pstring.h"
#include "platform/large_block.h"

class GSSourceFile {
public:
    // Plain files larger than this are refused.
    static constexpr uint32_t kMaxSourceBytes = 0x4000000;
    // Bounds of the encoded form: payload bytes and the plain length it declares.
    static constexpr uint32_t kMaxPayloadBytes = 0x2000000;
    static constexpr uint32_t kMaxPlainBytes = 0x4000000;
    static constexpr uint32_t kEncodedHeaderBytes = 16;

    static void Scramble(uint8_t* bytes, size_t n);

    GSSourceFile() = default;
    ~GSSourceFile() = default;

    // By the path's extension: "gs" loads plain text (line ends normalised
    // to "\n"), "gse" the encoded payload, which stays encoded until the text
    // is needed. An empty database name reads the file system. False for
    // another extension, a missing file, one too large or a bad header.
    bool Load(const char* database, const std::string& path, const Nimb::PString& ownerKey);
    // Turns the encoded payload into plain text; true at once for plain text.
    // False for a payload that does not decode: a plain length of 0 keeps the
    // payload, any other failure clears the source.
    bool Decode();
    // Turns plain text into the encoded payload; true at once when encoded.
    bool Encode();
    // By the output path's extension: "gse" writes the encoded file, "gs" the
    // plain text; an existing file is replaced. False for another extension
    // or when the old file cannot be deleted or the new one not written.
    bool Save(const char* database, const std::string& path);
    // Frees the data; version 0.
    void Clear();

    // The plain text and its length, decoding first; null and 0 when the
    // source does not decode.
    const char* Text();
    uint32_t TextLength();

    // The data as held: plain text, or the payload while encoded.
    const char* Data() const { return reinterpret_cast<const char*>(data_.data()); }
    uint32_t Length() const { return static_cast<uint32_t>(data_.size()); }
    bool IsEncoded() const { return encoded_; }
    int32_t Version() const { return version_; }

private:
    // The file is read straight into the bytes that resizing adds, so they
    // are left as they are; a large text takes huge pages.
    template <typename T>
    struct TextAllocator : platform::LargeBlockAllocator<T> {
        template <typename U>
        struct rebind {
            using other = TextAllocator<U>;
        };
        TextAllocator() = default;
        template <typename U>
        TextAllocator(const TextAllocator<U>&) {}
        template <typename U>
        void construct(U* p) noexcept {
            ::new (static_cast<void*>(p)) U;
        }
        template <typename U, typename... Args>
        void construct(U* p, Args&&... args) {
            ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
        }
    };
    using Bytes = std::vector<uint8_t, TextAllocator<uint8_t>>;

    void Reset();

    Bytes data_;
    bool encoded_ = false;
    int32_t version_ = 1;
    uint32_t plainLength_ = 0;
    Nimb::PString ownerKey_;
};
