// Helpers for tests that build and compare wire bodies byte by byte.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/tbuffer.h"

namespace wire {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
inline void Put64(Bytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}
inline void Put8(Bytes& out, uint8_t v) { out.push_back(v); }
// A string record: length with the NUL, text, NUL; 0 for the empty text.
inline void PutText(Bytes& out, const std::string& text) {
    if (text.empty()) {
        Put32(out, 0);
        return;
    }
    Put32(out, uint32_t(text.size() + 1));
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}
// A KUID record: content id, then version << 25 | user id.
inline void PutKUID(Bytes& out, int32_t user, int32_t content, int32_t version) {
    Put32(out, uint32_t(content));
    Put32(out, uint32_t(version) << 25 | (uint32_t(user) & 0x1FFFFFF));
}

// A TBuffer that owns its dynamic buffer, holding `bytes`, rewound.
class Buffer {
public:
    Buffer() : db_(new Nimb::DynamicBuffer(0, 512)), buf_(db_, true) {}
    explicit Buffer(const Bytes& bytes) : Buffer() {
        if (!bytes.empty())
            buf_.WriteBytes(bytes.data(), bytes.size());
        buf_.Rewind();
    }
    TBuffer& operator*() { return buf_; }
    TBuffer* operator->() { return &buf_; }
    Bytes Contents() const { return Bytes(db_->GetData(), db_->GetData() + db_->GetLength()); }

private:
    Nimb::DynamicBuffer* db_;
    TBuffer buf_;
};

inline std::string Hex(const Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace wire
