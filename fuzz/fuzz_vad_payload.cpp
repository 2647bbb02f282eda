// The link's payload reader: a declared length over a stream that may hold
// fewer bytes, appended to a reply buffer that may already hold some. What
// is read must be the stream's bytes, after what the buffer held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "assetdb/transactions.h"
#include "engine/kernel/dynamic_buffer.h"
#include "foundation/cx/cx_stream_memory.h"
#include "foundation/data/tbuffer.h"

// Input: u32 declared length, u8 bytes already in the reply, those bytes,
// then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5)
        return 0;
    uint32_t declared;
    std::memcpy(&declared, data, 4);
    const size_t held = data[4] < size - 5 ? data[4] : size - 5;
    const uint8_t* stream = data + 5 + held;
    const size_t available = size - 5 - held;
    // Up to a little past the stream, so that short and whole reads both come.
    const uint32_t n = declared % uint32_t(available * 2 + 64);

    TBuffer reply(new Nimb::DynamicBuffer(0, 512), true);
    reply.WriteBytes(data + 5, held);
    CXStreamStaticBuffer source(const_cast<uint8_t*>(stream), available, available, false, true);
    const VADPayloadResult result = VADReadPayload(source, reply, n);
    if ((result == VADPayloadResult::Ok) != (n <= available))
        std::abort();
    if (result == VADPayloadResult::Ok) {
        const Nimb::DynamicBuffer* buffer = reply.GetDynamicBuffer();
        if (uint64_t(reply.GetSize()) != held + n ||
            std::memcmp(buffer->GetData(), data + 5, held) != 0 ||
            (n > 0 && std::memcmp(buffer->GetData() + held, stream, n) != 0))
            std::abort();
    }
    return 0;
}
