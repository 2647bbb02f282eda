// The daemon of the reply fuzz targets: every transaction is answered with
// the next reply cut from the input, so a request wrapper reads whatever the
// fuzzer makes of it. Each reply is a little-endian u16 length and that many
// bytes; the length 0xFFFF, or an input that is used up, loses the link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "assetdb/transactions.h"
#include "foundation/data/tbuffer.h"

namespace vadfuzz {

struct Replies {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

inline Replies& Pending() {
    static Replies replies;
    return replies;
}

inline bool Respond(int32_t, TBuffer&, TBuffer& reply) {
    Replies& r = Pending();
    if (r.size < 2)
        return false;
    const size_t n = size_t(r.data[0]) | size_t(r.data[1]) << 8;
    r.data += 2;
    r.size -= 2;
    if (n == 0xFFFF)
        return false;
    const size_t taken = n < r.size ? n : r.size;
    reply.WriteBytes(r.data, taken);
    r.data += taken;
    r.size -= taken;
    return true;
}

// Answers the requests that follow from these bytes.
inline void Serve(const uint8_t* data, size_t size) {
    Pending() = {data, size};
    VADSetTestResponder(Respond);
}

}  // namespace vadfuzz
