// Nimb::LZSSCompress: the engine's LZSS stream compression between I/O
// slaves (stored package files). The stream form is described in lzss.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/kernel/counted.h"
#include "engine/kernel/io_slave.h"

namespace Nimb {

class LZSSCompress : public ReferenceCount {
public:
    LZSSCompress() = default;

    // Compresses inputCount bytes read from input and writes the stream to
    // output; false when the input ran short or a write fell short.
    bool Compress(IOSlave* output, IOSlave* input, std::size_t inputCount);
    // Decompresses inputCount stream bytes read from input into output; true
    // only when the whole input decoded to complete items, every match
    // stayed inside what was already decoded, and every byte was written.
    bool Decompress(IOSlave* output, IOSlave* input, std::size_t inputCount);

    // Output cap of DecompressBlock for callers that know no better bound.
    static constexpr std::size_t kDefaultBlockLimit = std::size_t(256) << 20;

    // The same on memory blocks; out is replaced. A block that would decode
    // to more than maxOutput bytes is damaged: false, with out left empty.
    static void CompressBlock(const std::uint8_t* data, std::size_t size,
                              std::vector<std::uint8_t>& out);
    static bool DecompressBlock(const std::uint8_t* data, std::size_t size,
                                std::vector<std::uint8_t>& out,
                                std::size_t maxOutput = kDefaultBlockLimit);

protected:
    ~LZSSCompress() override = default;
};

}  // namespace Nimb
