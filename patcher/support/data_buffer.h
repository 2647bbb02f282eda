// The installer's byte-stream abstraction: result codes shared by every
// buffer, stream, socket and transfer layer, the memory buffers and the copy
// helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using BorinResult = uint32_t;

enum : BorinResult {
    BORINRESULT_OK = 0,
    BORINRESULT_WRONG_MODE = 1,
    BORINRESULT_IO_ERROR = 2,
    BORINRESULT_NETWORK_ERROR = 3,
    BORINRESULT_NOT_FOUND = 4,
    BORINRESULT_BAD_ADDRESS = 5,
    BORINRESULT_NOT_SUPPORTED = 6,
    BORINRESULT_NOT_OPEN = 7,
    BORINRESULT_END_OF_DATA = 8,
    BORINRESULT_OUT_OF_MEMORY = 9,
    BORINRESULT_BAD_DATA = 10,
    BORINRESULT_FAILED = 11,
    BORINRESULT_REFUSED = 12,
    BORINRESULT_CLOSED = 13,
    BORINRESULT_PARTIAL = 14,
};

// A byte stream with a size and a position. Reads and writes start at the
// position and advance it by what moved; a short transfer shows in the code
// and in GetPosition.
class BorinDataBuffer {
public:
    virtual ~BorinDataBuffer() = default;
    virtual uint64_t GetSize() = 0;
    [[nodiscard]] virtual BorinResult SetSize(uint64_t size) = 0;
    virtual uint64_t GetPosition() = 0;
    [[nodiscard]] virtual BorinResult SetPosition(uint64_t position) = 0;
    [[nodiscard]] virtual BorinResult Write(const void* bytes, uint32_t count) = 0;
    [[nodiscard]] virtual BorinResult Read(void* bytes, uint32_t count) = 0;
    virtual void Flush() {}
};

// Growable owned bytes; sizes and positions fit in 32 bits.
class BorinDataBufferMemoryDynamic : public BorinDataBuffer {
public:
    uint64_t GetSize() override { return bytes_.size(); }
    [[nodiscard]] BorinResult SetSize(uint64_t size) override;
    uint64_t GetPosition() override { return position_; }
    [[nodiscard]] BorinResult SetPosition(uint64_t position) override;
    [[nodiscard]] BorinResult Write(const void* bytes, uint32_t count) override;
    [[nodiscard]] BorinResult Read(void* bytes, uint32_t count) override;

    // Drops the first min(count, size) bytes; the position follows the data.
    void DiscardFront(uint64_t count);
    const uint8_t* Data() const { return bytes_.data(); }
    // For filling the bytes in place after SetSize; the position stays.
    uint8_t* MutableData() { return bytes_.data(); }

private:
    std::vector<uint8_t> bytes_;
    uint32_t position_ = 0;
};

// A fixed block of bytes that never changes size; owned or borrowed.
class BorinDataBufferMemoryStatic : public BorinDataBuffer {
public:
    BorinDataBufferMemoryStatic(void* block, uint32_t size);
    BorinDataBufferMemoryStatic(void* block, uint32_t size, bool spare);
    ~BorinDataBufferMemoryStatic() override;
    BorinDataBufferMemoryStatic(const BorinDataBufferMemoryStatic&) = delete;
    BorinDataBufferMemoryStatic& operator=(const BorinDataBufferMemoryStatic&) = delete;

    uint64_t GetSize() override { return size_; }
    [[nodiscard]] BorinResult SetSize(uint64_t size) override;
    uint64_t GetPosition() override { return position_; }
    [[nodiscard]] BorinResult SetPosition(uint64_t position) override;
    [[nodiscard]] BorinResult Write(const void* bytes, uint32_t count) override;
    [[nodiscard]] BorinResult Read(void* bytes, uint32_t count) override;
    const uint8_t* Data() const { return block_; }

    // Each returns a new buffer that the caller deletes, or null. A failing
    // source read or allocation is reported through `failure` when given.
    static BorinDataBufferMemoryStatic* CreateFromRemainder(BorinDataBuffer& source,
                                                            BorinResult* failure = nullptr);
    static BorinDataBufferMemoryStatic* CreateFromBytes(const void* bytes, uint32_t length);
    static BorinDataBufferMemoryStatic* CreateFromString(const std::string& text);
    // Takes over a block allocated with new uint8_t[].
    static BorinDataBufferMemoryStatic* CreateOwning(uint8_t* block, uint32_t length);

private:
    uint8_t* block_;
    uint32_t position_ = 0;
    uint32_t size_;
    bool spare_ = false;
    bool owns_ = false;
};

namespace BorinUtil {

// Copies count bytes from the source's position to the destination's.
[[nodiscard]] BorinResult CopyDataBuffer(BorinDataBuffer& destination, BorinDataBuffer& source,
                                         uint64_t count);
[[nodiscard]] BorinResult CopyDataBufferRemainder(BorinDataBuffer& destination,
                                                  BorinDataBuffer& source);
// A 32-bit value in little-endian order; a failed read gives 0.
[[nodiscard]] BorinResult WriteU32(BorinDataBuffer& buffer, uint32_t value);
[[nodiscard]] BorinResult ReadU32(BorinDataBuffer& buffer, uint32_t& value);
[[nodiscard]] BorinResult ReadU64(BorinDataBuffer& buffer, uint64_t& value);

// The source from its position to its end, even when that read comes up short.
[[nodiscard]] BorinResult ReadAllText(std::string& text, BorinDataBuffer& source);

// For a length read from the source itself: false when the source tells its
// size and fewer than count bytes are left. Then ReadPastEnd consumes what is
// left and returns the code the source gives a read past its end, so that a
// claimed length is never allocated before the data is known to be there.
bool HasBytesLeft(BorinDataBuffer& source, uint64_t count);
[[nodiscard]] BorinResult ReadPastEnd(BorinDataBuffer& source);

}  // namespace BorinUtil
