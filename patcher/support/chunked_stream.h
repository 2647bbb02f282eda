// The chunked compressed stream: a u32 chunk count, then per chunk u32
// compressed length, u32 raw length (at most 256 MiB) and that many bytes of
// zlib data (RFC 1950, default level). All integers little-endian; no magic,
// no total length, no checksum beyond zlib's own.
#pragma once

#include "patcher/support/data_buffer.h"

namespace BorinUtil {

// Raw bytes per chunk, and the most a reader accepts.
constexpr uint32_t kMaxChunkRawLength = 0x10000000;

// Compresses the source from its position to its end into one stream at the
// destination's position; both end at their ends.
[[nodiscard]] BorinResult CompressData(BorinDataBuffer& destination, BorinDataBuffer& source);
// Reads one stream at the source's position and writes what it holds at the
// destination's position. Chunks written before a failure stay.
[[nodiscard]] BorinResult DecompressData(BorinDataBuffer& destination, BorinDataBuffer& source);

}  // namespace BorinUtil
