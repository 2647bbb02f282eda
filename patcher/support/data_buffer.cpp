// Memory buffers and the copy helpers.
#include "patcher/support/data_buffer.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "platform/byte_order.h"

namespace {

constexpr uint64_t kMaxMemorySize = std::numeric_limits<uint32_t>::max();

}  // namespace

// ---- dynamic -----------------------------------------------------------

BorinResult BorinDataBufferMemoryDynamic::SetSize(uint64_t size) {
    // Sizes above the 32-bit limit fail before any allocation. Growing pads the new bytes with
    // zeros. Shrinking pulls the position back inside, so position 100 after SetSize(40) becomes
    // 40.
    if (size > kMaxMemorySize)
        return BORINRESULT_OUT_OF_MEMORY;
    try {
        bytes_.resize(static_cast<size_t>(size), 0);
    } catch (const std::exception&) {
        return BORINRESULT_OUT_OF_MEMORY;
    }
    position_ = std::min<uint32_t>(position_, static_cast<uint32_t>(size));
    return BORINRESULT_OK;
}

BorinResult BorinDataBufferMemoryDynamic::SetPosition(uint64_t position) {
    // A position equal to the size is accepted as the append point. Anything past it is clamped to
    // the end and reported as END_OF_DATA, so position_ never exceeds the size.
    if (position > bytes_.size()) {
        position_ = static_cast<uint32_t>(bytes_.size());
        return BORINRESULT_END_OF_DATA;
    }
    position_ = static_cast<uint32_t>(position);
    return BORINRESULT_OK;
}

BorinResult BorinDataBufferMemoryDynamic::Write(const void* bytes, uint32_t count) {
    if (count == 0)
        return BORINRESULT_OK;
    // The end is summed in 64 bits so it cannot wrap. Position 0xFFFFFFF0 plus count 0x20 gives
    // 0x100000010, which is over the limit, so nothing is written and the position stays put.
    uint64_t end = uint64_t{position_} + count;
    if (end > kMaxMemorySize)
        return BORINRESULT_OUT_OF_MEMORY;
    // Writing past the end grows the vector to exactly the new end; writing inside it overwrites
    // in place.
    if (end > bytes_.size()) {
        try {
            bytes_.resize(static_cast<size_t>(end));
        } catch (const std::exception&) {
            return BORINRESULT_OUT_OF_MEMORY;
        }
    }
    std::memcpy(bytes_.data() + position_, bytes, count);
    position_ = static_cast<uint32_t>(end);
    return BORINRESULT_OK;
}

BorinResult BorinDataBufferMemoryDynamic::Read(void* bytes, uint32_t count) {
    if (count == 0)
        return BORINRESULT_OK;
    // The subtraction cannot underflow because position_ never exceeds the size. A short read
    // still copies and steps over what was there: with size 10, position 7 and count 5, three
    // bytes arrive, the position becomes 10 and END_OF_DATA is returned.
    uint32_t n = std::min<uint32_t>(count, static_cast<uint32_t>(bytes_.size()) - position_);
    if (n > 0)
        std::memcpy(bytes, bytes_.data() + position_, n);
    position_ += n;
    return n < count ? BORINRESULT_END_OF_DATA : BORINRESULT_OK;
}

// The position moves back by as many bytes as were dropped, so it stays on the same byte. With
// position 10, discarding 4 leaves 6; discarding more than the size empties the buffer and sets
// the position to 0.
void BorinDataBufferMemoryDynamic::DiscardFront(uint64_t count) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(count, bytes_.size()));
    bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(n));
    position_ = position_ > n ? position_ - static_cast<uint32_t>(n) : 0;
}

// ---- static ------------------------------------------------------------

BorinDataBufferMemoryStatic::BorinDataBufferMemoryStatic(void* block, uint32_t size)
    : block_(static_cast<uint8_t*>(block)), size_(size) {}

BorinDataBufferMemoryStatic::BorinDataBufferMemoryStatic(void* block, uint32_t size, bool spare)
    : block_(static_cast<uint8_t*>(block)), size_(size), spare_(spare) {}

// Only blocks handed over through CreateOwning are freed here; the public constructors leave the
// block to the caller.
BorinDataBufferMemoryStatic::~BorinDataBufferMemoryStatic() {
    if (owns_)
        delete[] block_;
}

// The block has a fixed size, so resizing always fails.
BorinResult BorinDataBufferMemoryStatic::SetSize(uint64_t) { return BORINRESULT_WRONG_MODE; }

BorinResult BorinDataBufferMemoryStatic::SetPosition(uint64_t position) {
    if (position > size_) {
        position_ = size_;
        return BORINRESULT_END_OF_DATA;
    }
    position_ = static_cast<uint32_t>(position);
    return BORINRESULT_OK;
}

BorinResult BorinDataBufferMemoryStatic::Write(const void* bytes, uint32_t count) {
    // A write that does not fit stores what fits and then fails. With size 8, position 6 and count
    // 4, two bytes land, the position becomes 8 and OUT_OF_MEMORY is returned.
    uint32_t n = std::min(count, size_ - position_);
    if (n > 0)
        std::memcpy(block_ + position_, bytes, n);
    position_ += n;
    return n < count ? BORINRESULT_OUT_OF_MEMORY : BORINRESULT_OK;
}

BorinResult BorinDataBufferMemoryStatic::Read(void* bytes, uint32_t count) {
    uint32_t n = std::min(count, size_ - position_);
    if (n > 0)
        std::memcpy(bytes, block_ + position_, n);
    position_ += n;
    return n < count ? BORINRESULT_END_OF_DATA : BORINRESULT_OK;
}

BorinDataBufferMemoryStatic* BorinDataBufferMemoryStatic::CreateFromRemainder(
    BorinDataBuffer& source, BorinResult* failure) {
    BorinResult ignored;
    BorinResult& why = failure ? *failure : ignored;
    uint64_t size = source.GetSize();
    uint64_t position = source.GetPosition();
    uint64_t left = size > position ? size - position : 0;
    // Every early return below reports OUT_OF_MEMORY unless the source's own read result replaces
    // it. A null failure pointer sends the result to a local.
    why = BORINRESULT_OUT_OF_MEMORY;
    if (left > kMaxMemorySize)
        return nullptr;
    // An empty remainder still allocates one byte, which gives a valid buffer of size 0.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[left ? left : 1]);
    if (!block)
        return nullptr;
    // A read that does not deliver all of the remainder returns its result, and the unique_ptr
    // frees the block.
    why = source.Read(block.get(), static_cast<uint32_t>(left));
    if (why != BORINRESULT_OK)
        return nullptr;
    BorinDataBufferMemoryStatic* buffer = CreateOwning(block.get(), static_cast<uint32_t>(left));
    if (!buffer) {
        why = BORINRESULT_OUT_OF_MEMORY;
        return nullptr;
    }
    // Ownership is released only after the new buffer holds the block, so each failure path frees
    // it exactly once.
    block.release();
    return buffer;
}

BorinDataBufferMemoryStatic* BorinDataBufferMemoryStatic::CreateFromBytes(const void* bytes,
                                                                          uint32_t length) {
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[length ? length : 1]);
    if (!block)
        return nullptr;
    BorinDataBufferMemoryStatic* buffer = CreateOwning(block.get(), length);
    if (!buffer)
        return nullptr;
    block.release();
    // A fresh block of exactly length bytes takes them all.
    (void)buffer->Write(bytes, length);
    (void)buffer->SetPosition(0);
    // The position is rewound so callers read the copied bytes from the start.
    return buffer;
}

BorinDataBufferMemoryStatic* BorinDataBufferMemoryStatic::CreateFromString(
    const std::string& text) {
    // Texts too long for a 32-bit length give null.
    if (text.size() > kMaxMemorySize)
        return nullptr;
    return CreateFromBytes(text.data(), static_cast<uint32_t>(text.size()));
}

BorinDataBufferMemoryStatic* BorinDataBufferMemoryStatic::CreateOwning(uint8_t* block,
                                                                       uint32_t length) {
    auto* buffer = new (std::nothrow) BorinDataBufferMemoryStatic(block, length);
    // owns_ is set only when the object exists; on null the caller still owns the block.
    if (buffer)
        buffer->owns_ = true;
    return buffer;
}

// ---- helpers -----------------------------------------------------------

namespace BorinUtil {

BorinResult WriteU32(BorinDataBuffer& buffer, uint32_t value) {
    uint8_t bytes[4];
    // The value is always stored little-endian, whatever the host's byte order.
    platform::StoreLE32(bytes, value);
    return buffer.Write(bytes, 4);
}

BorinResult ReadU32(BorinDataBuffer& buffer, uint32_t& value) {
    uint8_t bytes[4];
    const BorinResult r = buffer.Read(bytes, 4);
    // A failed read yields 0, never a partial value.
    value = r == BORINRESULT_OK ? platform::LoadLE32(bytes) : 0;
    return r;
}

BorinResult ReadU64(BorinDataBuffer& buffer, uint64_t& value) {
    uint32_t low = 0, high = 0;
    BorinResult r = ReadU32(buffer, low);
    if (r == BORINRESULT_OK)
        r = ReadU32(buffer, high);
    // The low word comes first, so the bytes 01 00 00 00 02 00 00 00 give 0x0000000200000001. Any
    // failure leaves 0, even when the low word was read.
    value = r == BORINRESULT_OK ? uint64_t{high} << 32 | low : 0;
    return r;
}

BorinResult CopyDataBuffer(BorinDataBuffer& destination, BorinDataBuffer& source, uint64_t count) {
    if (count == 0)
        return BORINRESULT_OK;
    // Small copies stay on the stack; larger ones stage at most 128 KiB.
    uint8_t stack[4096];
    std::unique_ptr<uint8_t[]> heap;
    uint8_t* buffer = stack;
    uint32_t capacity = sizeof stack;
    // Counts up to 8192 go through the 4096-byte stack buffer in chunks: 6000 bytes take passes of
    // 4096 and 1904. Larger counts use a heap buffer of min(count, 131072): 10000 bytes go in one
    // pass.
    if (count > 8192) {
        capacity = static_cast<uint32_t>(std::min<uint64_t>(count, 131072));
        heap.reset(new (std::nothrow) uint8_t[capacity]);
        if (!heap)
            return BORINRESULT_OUT_OF_MEMORY;
        buffer = heap.get();
    }
    while (count > 0) {
        uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, capacity));
        // Any nonzero result stops the copy. Chunks copied earlier stay in the destination, and a
        // chunk whose read fails is never written.
        if (BorinResult r = source.Read(buffer, n))
            return r;
        if (BorinResult r = destination.Write(buffer, n))
            return r;
        count -= n;
    }
    return BORINRESULT_OK;
}

BorinResult CopyDataBufferRemainder(BorinDataBuffer& destination, BorinDataBuffer& source) {
    uint64_t size = source.GetSize();
    uint64_t position = source.GetPosition();
    // A position at or past the size copies nothing and returns OK.
    return CopyDataBuffer(destination, source, size > position ? size - position : 0);
}

BorinResult ReadAllText(std::string& text, BorinDataBuffer& source) {
    uint64_t size = source.GetSize();
    uint64_t start = source.GetPosition();
    uint64_t left = size > start ? size - start : 0;
    if (left > kMaxMemorySize)
        return BORINRESULT_OUT_OF_MEMORY;
    std::string block;
    try {
        block.resize(static_cast<size_t>(left));
    } catch (const std::exception&) {
        return BORINRESULT_OUT_OF_MEMORY;
    }
    BorinResult r = source.Read(block.data(), static_cast<uint32_t>(left));
    // Only what arrived: a short read must not hand on bytes that were never read.
    uint64_t moved = source.GetPosition() > start ? source.GetPosition() - start : 0;
    block.resize(static_cast<size_t>(std::min(moved, left)));
    // The text is replaced only here, so an early out-of-memory return leaves the caller's string
    // untouched.
    text = std::move(block);
    return r;
}

// With size 100, position 96 and count 8 the answer is false. A position beyond a nonzero size is
// also false.
bool HasBytesLeft(BorinDataBuffer& source, uint64_t count) {
    uint64_t size = source.GetSize();
    uint64_t position = source.GetPosition();
    // A stream (a socket) tells no size and reads as it goes.
    return size == 0 || (size >= position && size - position >= count);
}

BorinResult ReadPastEnd(BorinDataBuffer& source) {
    uint8_t block[4096];
    BorinResult r = BORINRESULT_OK;
    // The loop returns the first non-OK result, such as END_OF_DATA once a memory buffer is
    // drained.
    while (r == BORINRESULT_OK)
        r = source.Read(block, sizeof block);
    return r;
}

}  // namespace BorinUtil
