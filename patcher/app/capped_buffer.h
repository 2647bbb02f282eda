// A growable memory buffer with a ceiling, for data whose size comes from
// outside (a downloaded catalogue, a decompressed entry header): a write
// that would grow it past the ceiling fails and writes nothing.
#pragma once

#include "patcher/support/data_buffer.h"

class CappedMemoryBuffer : public BorinDataBufferMemoryDynamic {
public:
    explicit CappedMemoryBuffer(uint64_t ceiling) : ceiling_(ceiling) {}

    [[nodiscard]] BorinResult Write(const void* bytes, uint32_t count) override {
        if (GetPosition() + count > ceiling_)
            return BORINRESULT_OUT_OF_MEMORY;
        return BorinDataBufferMemoryDynamic::Write(bytes, count);
    }
    [[nodiscard]] BorinResult SetSize(uint64_t size) override {
        if (size > ceiling_)
            return BORINRESULT_OUT_OF_MEMORY;
        return BorinDataBufferMemoryDynamic::SetSize(size);
    }

private:
    uint64_t ceiling_;
};
