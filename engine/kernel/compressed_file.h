// The "CFIL" compressed file form and its byte-pair codec.
//
// Layout (little-endian): "CFIL", u32 257, u32 content length, then chunks.
// A chunk is a u16 header and its bytes; bit 15 set means stored as is with
// bits 0-14 as the length, clear means a byte-pair-encoded chunk of that
// many bytes. Each chunk stands for 16,384 content bytes, the last for the
// rest. An encoded chunk is a run of blocks: a pair table, a block size (two
// bytes, high byte first) and the packed bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Nimb::CompressedFile {

constexpr uint32_t kFormat = 257;
constexpr size_t kHeaderSize = 12;
constexpr size_t kPieceSize = 16384;
constexpr uint16_t kStoredBit = 0x8000;

// Packs one piece of at most kPieceSize bytes into out, which has room for
// n bytes. Returns the packed length; when packing does not get below n,
// out holds the piece unchanged and the result is n.
size_t EncodePiece(const uint8_t* in, size_t n, uint8_t* out);

// Expands one encoded chunk into out; -1 when the chunk is malformed or
// would expand to more than cap bytes.
long ExpandChunk(const uint8_t* in, size_t n, uint8_t* out, size_t cap);

// True, with the content length, when p starts with a CFIL header.
bool IsHeader(const uint8_t* p, size_t n, uint32_t* contentLength = nullptr);

// Appends the u16 chunk header and the chunk bytes of one piece to out.
void AppendChunk(const uint8_t* piece, size_t n, std::vector<uint8_t>& out);

// A whole CFIL image of data, as the file conversion writes it.
std::vector<uint8_t> Compress(const uint8_t* data, size_t n);

// Reads the chunks of a CFIL image through a positioned read, walking the
// chunk headers only as far as a requested chunk needs.
class Reader {
public:
    // Reads up to n bytes at offset; returns the count read or -1.
    using ReadAt = std::function<int64_t(uint64_t offset, void* dst, size_t n)>;

    // Checks the header; false when the source is not a CFIL image.
    bool Open(ReadAt read, uint64_t sourceSize);
    uint32_t ContentSize() const { return content_; }
    uint64_t ChunkCount() const { return (uint64_t{content_} + kPieceSize - 1) / kPieceSize; }
    // Expands chunk index (content bytes index * kPieceSize onwards) into out,
    // which has room for kPieceSize bytes; false when it is unreadable or
    // malformed. length receives the chunk's content length.
    bool LoadChunk(uint64_t index, uint8_t* out, size_t& length);

private:
    ReadAt read_;
    uint64_t sourceSize_ = 0;
    uint32_t content_ = 0;
    std::vector<uint64_t> offsets_;  // file offsets of the chunk headers known so far
    std::vector<uint8_t> work_;
};

// Expands a whole CFIL image; false when it is malformed or its content
// would exceed maxContent bytes.
bool Decompress(const uint8_t* image, size_t n, std::vector<uint8_t>& out, size_t maxContent);

}  // namespace Nimb::CompressedFile
