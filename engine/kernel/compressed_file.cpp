// The "CFIL" compressed file form: byte-pair encoder, expander and the
// chunk reader.
#include "engine/kernel/compressed_file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/byte_order.h"

namespace Nimb::CompressedFile {
namespace {

// Block sizes are written in two bytes, high byte first, which 2048 fits easily.
constexpr size_t kBlockMax = 2048;
// With at most 210 byte values in a block, at least 45 of the codes 0 to 254 stay free to name
// pairs.
constexpr int kMaxDistinct = 210;
// Must be a power of two, since indexes are masked with kHashSize - 1.
constexpr unsigned kHashSize = 4096;
// Literal and pair runs are counted in one byte each; 127 keeps the
// literal count byte at 254 at most.
constexpr int kMaxRun = 127;
// Expansion nests at most once per code; deeper means a cyclic table.
constexpr size_t kMaxStack = 512;

struct Slot {
    // A count of 0 marks an empty slot; counts stop at 255.
    uint8_t left, right, count;
};

// Working memory of one piece.
struct Encoder {
    uint8_t block[kBlockMax];
    // left[c] == c marks c as a literal; otherwise c stands for the pair left[c], right[c].
    uint8_t left[256];
    uint8_t right[256];
    // Values that occur in the block's input, which therefore cannot become pair codes.
    bool used[256];
    Slot hash[kHashSize];

    // Finds the slot of a pair, claiming the first empty slot of its probe.
    // -1 only when the table is full without the pair.
    int Lookup(uint8_t a, uint8_t b) {
        // The index mixes both bytes, with linear probing after it. A claimed empty slot keeps
        // count 0 until Inc raises it.
        unsigned i = (a ^ (unsigned{b} << 5)) & (kHashSize - 1);
        for (unsigned probes = 0; probes < kHashSize; ++probes) {
            Slot& s = hash[i];
            if (s.count == 0 || (s.left == a && s.right == b)) {
                s.left = a;
                s.right = b;
                return static_cast<int>(i);
            }
            i = (i + 1) & (kHashSize - 1);
        }
        return -1;
    }
    void Inc(uint8_t a, uint8_t b) {
        int s = Lookup(a, b);
        if (s >= 0 && hash[s].count < 255)
            ++hash[s].count;
    }
    void Dec(uint8_t a, uint8_t b) {
        int s = Lookup(a, b);
        // A counted slot never drops back to 0, so Lookup never takes it for empty and probes past
        // it still reach pairs stored beyond it.
        if (s >= 0 && hash[s].count > 1)
            --hash[s].count;
    }
};

class Output {
public:
    Output(uint8_t* out, size_t limit) : out_(out), limit_(limit) {}
    bool Put(uint8_t b) {
        if (size_ >= limit_)
            return false;
        out_[size_++] = b;
        return true;
    }
    size_t Size() const { return size_; }

private:
    uint8_t* out_;
    size_t limit_;
    size_t size_ = 0;
};

// Table bytes 128 to 254 skip that many minus 127 literal codes. A byte n up to 127 introduces n +
// 1 entries, each a left byte plus a right byte only for a pair. For literals 0-99, pairs 100 and
// 102, literal 101: 227, then 2, then left100, right100, 101, left102, right102.
bool WriteTable(const Encoder& e, Output& out) {
    int c = 0;
    while (c < 256) {
        if (e.left[c] == c) {
            int len = 1;
            ++c;
            while (len < kMaxRun && c < 256 && e.left[c] == c) {
                ++len;
                ++c;
            }
            if (!out.Put(static_cast<uint8_t>(len + 127)))
                return false;
            continue;
        }
        // A run of pair codes; a single literal between two pair codes stays
        // inside it, where it costs one byte instead of a run of its own.
        int first = c;
        int n = 0;
        ++c;
        // The second clause absorbs one literal when the code after it is a pair; kMaxRun - 2
        // keeps n at most 127 after both steps.
        while ((n < kMaxRun && c < 256 && e.left[c] != c) ||
               (n < kMaxRun - 2 && c < 254 && e.left[c + 1] != c + 1)) {
            ++n;
            ++c;
        }
        if (!out.Put(static_cast<uint8_t>(n)))
            return false;
        for (int k = first; k <= first + n; ++k) {
            if (!out.Put(e.left[k]))
                return false;
            if (e.left[k] != k && !out.Put(e.right[k]))
                return false;
        }
    }
    return true;
}

// Starts a block at pos: as many bytes as fit and use at most kMaxDistinct
// values, with their pairs counted. Gives the block's size.
size_t FillBlock(Encoder& e, const uint8_t* in, size_t n, size_t& pos) {
    // The tables are reset for every block, as ExpandChunk resets its own for every block it
    // reads.
    std::memset(e.hash, 0, sizeof e.hash);
    std::memset(e.used, 0, sizeof e.used);
    for (int c = 0; c < 256; ++c) {
        e.left[c] = static_cast<uint8_t>(c);
        e.right[c] = 0;
    }
    size_t size = 0;
    int distinct = 0;
    // The test runs before each read, so a block ends right after its 210th distinct value or at
    // 2048 bytes.
    while (pos < n && size < kBlockMax && distinct < kMaxDistinct) {
        uint8_t c = in[pos++];
        if (!e.used[c]) {
            e.used[c] = true;
            ++distinct;
        }
        if (size > 0)
            e.Inc(e.block[size - 1], c);
        e.block[size++] = c;
    }
    return size;
}

// Replaces the most frequent pairs by codes that the block does not use;
// 255 always stays a literal. Gives the block's new size.
size_t ReplacePairs(Encoder& e, size_t size) {
    for (int code = 254; code >= 0; --code) {
        if (e.left[code] != code || e.used[code])
            continue;
        // Starting at 2 means only pairs counted at least three times are replaced.
        int best = 2;
        int bestSlot = -1;
        for (unsigned i = 0; i < kHashSize; ++i) {
            if (e.hash[i].count > best) {
                best = e.hash[i].count;
                bestSlot = static_cast<int>(i);
            }
        }
        if (bestSlot < 0)
            break;
        const uint8_t a = e.hash[bestSlot].left;
        const uint8_t b = e.hash[bestSlot].right;
        const uint8_t cc = static_cast<uint8_t>(code);
        // The block is rewritten in place, left to right, without overlaps: "aaa" with the pair
        // (a, a) becomes code, a.
        size_t w = 0;
        for (size_t r = 0; r < size; ++r) {
            if (r + 1 < size && e.block[r] == a && e.block[r + 1] == b) {
                // The pairs formed with the neighbours change as well: the pair before moves from
                // (x, a) to (x, code), and the pair after moves from (b, y) to (code, y).
                if (w > 0) {
                    e.Dec(e.block[w - 1], a);
                    e.Inc(e.block[w - 1], cc);
                }
                if (r + 2 < size) {
                    e.Dec(b, e.block[r + 2]);
                    e.Inc(cc, e.block[r + 2]);
                }
                e.block[w++] = cc;
                ++r;
            } else {
                e.block[w++] = e.block[r];
            }
        }
        size = w;
        e.left[code] = a;
        e.right[code] = b;
        // A count of 1 keeps the slot claimed but below the threshold, so the same pair is not
        // picked again.
        e.hash[bestSlot].count = 1;
    }
    return size;
}

// The block's pair table, its size (high byte first) and its bytes; false
// when the output is full.
bool WriteBlock(const Encoder& e, size_t size, Output& output) {
    if (!WriteTable(e, output))
        return false;
    if (!output.Put(static_cast<uint8_t>(size >> 8)) ||
        !output.Put(static_cast<uint8_t>(size & 0xFF)))
        return false;
    for (size_t i = 0; i < size; ++i)
        if (!output.Put(e.block[i]))
            return false;
    return true;
}

}  // namespace

size_t EncodePiece(const uint8_t* in, size_t n, uint8_t* out) {
    auto stored = [&] {
        if (n)
            std::memcpy(out, in, n);
        return n;
    };
    if (n == 0)
        return 0;
    auto e = std::make_unique<Encoder>();
    // The output is capped at n bytes, so a piece that will not shrink stops early.
    Output output(out, n);
    size_t pos = 0;
    while (pos < n) {
        const size_t size = ReplacePairs(*e, FillBlock(*e, in, n, pos));
        if (!WriteBlock(*e, size, output))
            return stored();
    }
    // A result of n means stored; callers read any length of at least n that way.
    if (output.Size() >= n)
        return stored();
    return output.Size();
}

long ExpandChunk(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    uint8_t left[256];
    uint8_t right[256];
    uint8_t stack[kMaxStack];
    size_t pos = 0;
    size_t produced = 0;
    while (pos < n) {
        for (int c = 0; c < 256; ++c) {
            left[c] = static_cast<uint8_t>(c);
            right[c] = 0;
        }
        int c = 0;
        while (c < 256) {
            if (pos >= n)
                return -1;
            uint8_t count = in[pos++];
            // Bytes above 127 skip literal codes; the rest start a run of count + 1 entries.
            if (count > 127) {
                c += count - 127;
                if (c > 256)
                    return -1;
                continue;
            }
            if (c + count + 1 > 256)
                return -1;
            for (int k = 0; k <= count; ++k, ++c) {
                if (pos >= n)
                    return -1;
                left[c] = in[pos++];
                if (left[c] != c) {
                    if (pos >= n)
                        return -1;
                    right[c] = in[pos++];
                }
            }
        }
        if (n - pos < 2)
            return -1;
        size_t size = (size_t{in[pos]} << 8) | in[pos + 1];
        pos += 2;
        // The code bytes must lie wholly inside the input.
        if (size > n - pos)
            return -1;
        for (size_t i = 0; i < size; ++i) {
            size_t sp = 0;
            uint8_t code = in[pos + i];
            // Codes expand through an explicit stack: with 200 = (65, 201) and 201 = (66, 67),
            // code 200 pushes 201 and emits 'A', then 201 pushes 67 and emits 'B', then 67 pops
            // and emits 'C'.
            for (;;) {
                if (left[code] == code) {
                    // Output past cap fails the chunk instead of writing beyond out.
                    if (produced >= cap)
                        return -1;
                    out[produced++] = code;
                    if (sp == 0)
                        break;
                    code = stack[--sp];
                } else {
                    if (sp >= kMaxStack)
                        return -1;
                    stack[sp++] = right[code];
                    code = left[code];
                }
            }
        }
        pos += size;
    }
    return static_cast<long>(produced);
}

bool IsHeader(const uint8_t* p, size_t n, uint32_t* contentLength) {
    if (n < kHeaderSize || std::memcmp(p, "CFIL", 4) != 0)
        return false;
    // The format word spans bytes 4 to 7, so the two zero bytes Compress writes after the 16-bit
    // format must stay zero.
    const uint32_t format = platform::LoadLE32(p + 4);
    if (format != kFormat)
        return false;
    if (contentLength)
        *contentLength = platform::LoadLE32(p + 8);
    return true;
}

void AppendChunk(const uint8_t* piece, size_t n, std::vector<uint8_t>& out) {
    // At least one byte, so data() points into the buffer even for an empty piece.
    std::vector<uint8_t> packed(n ? n : 1);
    size_t len = EncodePiece(piece, n, packed.data());
    uint16_t header = static_cast<uint16_t>(len);
    // len >= n marks a stored piece, including an empty one, which gets length 0 with the stored
    // bit.
    if (len >= n)
        header |= kStoredBit;
    out.push_back(static_cast<uint8_t>(header & 0xFF));
    out.push_back(static_cast<uint8_t>(header >> 8));
    out.insert(out.end(), packed.begin(), packed.begin() + static_cast<long>(len));
}

std::vector<uint8_t> Compress(const uint8_t* data, size_t n) {
    // Header: "CFIL", the format as two little-endian bytes, two zero bytes, then the content
    // length as four little-endian bytes.
    std::vector<uint8_t> out = {'C', 'F', 'I', 'L', kFormat & 0xFF, kFormat >> 8, 0, 0};
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>((uint64_t{n} >> (8 * i)) & 0xFF));
    // Empty content still gets one empty stored chunk after the header.
    if (n == 0)
        AppendChunk(data, 0, out);
    for (size_t pos = 0; pos < n; pos += kPieceSize)
        AppendChunk(data + pos, std::min(kPieceSize, n - pos), out);
    return out;
}

bool Reader::Open(ReadAt read, uint64_t sourceSize) {
    read_ = std::move(read);
    sourceSize_ = sourceSize;
    // Chunk 0 starts right after the header. offsets_ grows as headers are walked and is reused by
    // later calls.
    offsets_.assign(1, kHeaderSize);
    uint8_t header[kHeaderSize];
    if (read_(0, header, kHeaderSize) != static_cast<int64_t>(kHeaderSize))
        return false;
    return IsHeader(header, kHeaderSize, &content_);
}

bool Reader::LoadChunk(uint64_t index, uint8_t* out, size_t& length) {
    if (index >= ChunkCount())
        return false;
    const uint64_t content = uint64_t{content_};
    auto expected = [&](uint64_t i) {
        // The last piece is the remainder: for content of two and a half pieces, expected(2) is
        // half a piece.
        return static_cast<size_t>(std::min<uint64_t>(kPieceSize, content - i * kPieceSize));
    };
    auto readHeader = [&](uint64_t off, uint16_t& h) {
        uint8_t b[2];
        if (off + 2 > sourceSize_ || read_(off, b, 2) != 2)
            return false;
        h = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    };
    // Walk the headers up to the requested chunk; each must lie inside the source.
    while (offsets_.size() <= index) {
        uint64_t i = offsets_.size() - 1;
        uint16_t h;
        if (!readHeader(offsets_.back(), h))
            return false;
        size_t len = h & ~kStoredBit;
        // A stored chunk must hold exactly its piece's size.
        if ((h & kStoredBit) && len != expected(i))
            return false;
        uint64_t next = offsets_.back() + 2 + len;
        if (next > sourceSize_)
            return false;
        offsets_.push_back(next);
    }
    uint16_t h;
    const uint64_t off = offsets_[index];
    if (!readHeader(off, h))
        return false;
    const size_t len = h & ~kStoredBit;
    const size_t want = expected(index);
    if (off + 2 + len > sourceSize_)
        return false;
    if (h & kStoredBit) {
        if (len != want || read_(off + 2, out, len) != static_cast<int64_t>(len))
            return false;
        length = len;
        return true;
    }
    work_.resize(len);
    if (read_(off + 2, work_.data(), len) != static_cast<int64_t>(len))
        return false;
    // A packed chunk must expand to exactly its piece's size; both shorter and longer output fail.
    if (ExpandChunk(work_.data(), len, out, want) != static_cast<long>(want))
        return false;
    length = want;
    return true;
}

bool Decompress(const uint8_t* image, size_t n, std::vector<uint8_t>& out, size_t maxContent) {
    Reader reader;
    // A read past the image's end copies fewer bytes, which the callers treat as failure.
    auto readAt = [&](uint64_t off, void* dst, size_t count) -> int64_t {
        if (off >= n || count == 0)
            return 0;
        size_t k = std::min<uint64_t>(count, n - off);
        std::memcpy(dst, image + off, k);
        return static_cast<int64_t>(k);
    };
    // The content size is checked before any chunk is expanded, so an oversized claim allocates
    // nothing.
    if (!reader.Open(readAt, n) || reader.ContentSize() > maxContent)
        return false;
    out.clear();
    std::vector<uint8_t> chunk(kPieceSize);
    for (uint64_t i = 0; i < reader.ChunkCount(); ++i) {
        size_t len = 0;
        if (!reader.LoadChunk(i, chunk.data(), len))
            return false;
        out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<long>(len));
    }
    return true;
}

}  // namespace Nimb::CompressedFile
