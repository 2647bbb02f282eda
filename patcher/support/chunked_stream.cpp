// The chunked compressed stream over zlib's one-call functions.
#include "patcher/support/chunked_stream.h"

#include <zlib.h>

#include <algorithm>

#include "patcher/support/log.h"
#include "platform/large_block.h"

namespace BorinUtil {
BorinResult CompressData(BorinDataBuffer& destination, BorinDataBuffer& source) {
    uint64_t countAt = destination.GetPosition();
    BorinResult result = WriteU32(destination, 0);
    uint32_t count = 0;
    while (result == BORINRESULT_OK && source.GetPosition() < source.GetSize()) {
        uint32_t length = static_cast<uint32_t>(
            std::min<uint64_t>(source.GetSize() - source.GetPosition(), kMaxChunkRawLength));
        uLongf bound = compressBound(length);
        platform::LargeBlock<uint8_t> raw(
            static_cast<uint8_t*>(platform::AllocateLargeBlock(length)));
        platform::LargeBlock<uint8_t> packed(
            static_cast<uint8_t*>(platform::AllocateLargeBlock(bound)));
        if (!raw || !packed) {
            LogPrintf("BorinUtil::CompressData> Insufficient memory to allocate buffers");
            result = BORINRESULT_OUT_OF_MEMORY;
            break;
        }
        result = source.Read(raw.get(), length);
        if (result != BORINRESULT_OK)
            break;
        uLongf packedLength = bound;
        int err = compress2(packed.get(), &packedLength, raw.get(), length, Z_DEFAULT_COMPRESSION);
        if (err != Z_OK) {
            LogPrintf("BorinUtil::CompressData> err %d", err);
            result = BORINRESULT_OUT_OF_MEMORY;
            break;
        }
        uint32_t c = static_cast<uint32_t>(packedLength);
        result = WriteU32(destination, c);
        if (result == BORINRESULT_OK)
            result = WriteU32(destination, length);
        if (result == BORINRESULT_OK)
            result = destination.Write(packed.get(), c);
        if (result == BORINRESULT_OK)
            ++count;
    }
    // The count always matches the chunks completed, also after a failure.
    BorinResult fixed = destination.SetPosition(countAt);
    if (fixed == BORINRESULT_OK)
        fixed = WriteU32(destination, count);
    if (fixed == BORINRESULT_OK)
        fixed = destination.SetPosition(destination.GetSize());
    return result != BORINRESULT_OK ? result : fixed;
}

BorinResult DecompressData(BorinDataBuffer& destination, BorinDataBuffer& source) {
    uint32_t count = 0;
    if (ReadU32(source, count) != BORINRESULT_OK)
        count = 0;
    BorinResult result = BORINRESULT_OK;
    for (uint32_t i = 0; i < count && result == BORINRESULT_OK; ++i) {
        uint32_t c = 0;
        uint32_t r = 0;
        // A length that cannot be read stays 0 and fails the chunk below.
        (void)ReadU32(source, c);
        (void)ReadU32(source, r);
        // Lengths come from outside: check them before anything is allocated.
        if (r > kMaxChunkRawLength || c > compressBound(r)) {
            LogPrintf("BorinUtil::DecompressData> bad chunk lengths srcLen=%u, dstLen=%u", c, r);
            return BORINRESULT_BAD_DATA;
        }
        // More compressed bytes than the source holds: fail as the read would,
        // without holding the claimed lengths.
        if (!HasBytesLeft(source, c)) {
            result = ReadPastEnd(source);
            LogPrintf("BorinUtil::DecompressData> ReadData returned %d", static_cast<int>(result));
            break;
        }
        // Deflate expands at most 1032-fold: a larger raw length can only come
        // up short, which a block of the most that c bytes can give shows too.
        uint32_t room = static_cast<uint32_t>(std::min<uint64_t>(r, (uint64_t{c} + 1) * 1032));
        platform::LargeBlock<uint8_t> packed(
            static_cast<uint8_t*>(platform::AllocateLargeBlock(c)));
        platform::LargeBlock<uint8_t> raw(
            static_cast<uint8_t*>(platform::AllocateLargeBlock(room)));
        if (!packed || !raw)
            return BORINRESULT_OUT_OF_MEMORY;
        result = source.Read(packed.get(), c);
        if (result != BORINRESULT_OK) {
            LogPrintf("BorinUtil::DecompressData> ReadData returned %d", static_cast<int>(result));
            break;
        }
        uLongf produced = room;
        int err = uncompress(raw.get(), &produced, packed.get(), c);
        if (err != Z_OK) {
            LogPrintf("BorinUtil::DecompressData> err %d", err);
            LogPrintf("BorinUtil::DecompressData> srcLen=%d, dstLen=%d, actualDstLen=%d",
                      static_cast<int>(c), static_cast<int>(r), static_cast<int>(produced));
            result = BORINRESULT_OUT_OF_MEMORY;
            break;
        }
        result = produced != r ? BORINRESULT_END_OF_DATA : destination.Write(raw.get(), r);
    }
    return result;
}

}  // namespace BorinUtil
