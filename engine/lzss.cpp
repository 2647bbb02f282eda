// LZSS compression: the engine's stream form for stored package files.
//
// Stream form. The stream is a run of groups. A group starts with a flag
// byte whose bits, from the least significant up, describe the next eight
// items; the last group may stop after fewer items. A set bit is a literal:
// one byte copied to the output. A clear bit is a match of two bytes b0 b1:
//   distance = (b0 | (b1 & 0xF0) << 4) + 1    (1..4096)
//   length   = (b1 & 0x0F) + 3                (3..18)
// which repeats `length` bytes starting `distance` bytes back in the output
// (the copy may overlap what it writes). The stream ends with its input; a
// match cut short by the end, or one that reaches back before the first
// output byte, makes the stream damaged.
#include "engine/lzss.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

namespace Nimb {

namespace {

constexpr std::size_t kWindow = 4096;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;
constexpr int kHashBits = 14;
constexpr int kMaxChain = 24;
constexpr std::size_t kChunk = 1 << 16;

inline unsigned Hash3(const std::uint8_t* p) {
    const unsigned v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
}

// One group adds at most eight longest matches to the output and takes at
// most a flag byte and eight matches from the input. A match may copy
// kMaxMatch bytes at once whatever its length, so the output keeps that much
// more free space than a group needs.
constexpr std::size_t kGroupOut = 8 * kMaxMatch;
constexpr std::size_t kGroupIn = 1 + 8 * 2;
constexpr std::size_t kOutSlack = kGroupOut + kMaxMatch;

enum class Step { kMore, kEnd, kDamaged };

// Decodes one group from ip into base at pos. With kWhole the caller has made
// sure that kGroupIn input bytes remain, so only matches are checked; without
// it every item is checked against the end of the input.
template <bool kWhole>
inline Step DecodeGroup(const std::uint8_t*& ip, const std::uint8_t* end, std::uint8_t* base,
                        std::size_t& pos) {
    unsigned flags = *ip++;
    if (kWhole && flags == 0xFF) {
        std::memcpy(base + pos, ip, 8);
        ip += 8;
        pos += 8;
        return Step::kMore;
    }
    for (int bit = 0; bit < 8; ++bit, flags >>= 1) {
        if (!kWhole && ip == end)
            return Step::kEnd;
        if (flags & 1) {
            base[pos++] = *ip++;
            continue;
        }
        if (!kWhole && end - ip < 2)
            return Step::kDamaged;
        const std::size_t b0 = ip[0];
        const std::size_t b1 = ip[1];
        ip += 2;
        const std::size_t distance = (b0 | (b1 & 0xF0) << 4) + 1;
        const std::size_t length = (b1 & 0x0F) + kMinMatch;
        // The output holds at least the last window of bytes, so a distance
        // beyond what it holds reaches before the first output byte.
        if (distance > pos)
            return Step::kDamaged;
        std::uint8_t* to = base + pos;
        const std::uint8_t* from = to - distance;
        if (distance >= kMaxMatch) {
            std::memcpy(to, from, kMaxMatch);
        } else {
            // Overlapping: each byte may be one this match just wrote.
            for (std::size_t k = 0; k < length; ++k)
                to[k] = from[k];
        }
        pos += length;
    }
    return Step::kMore;
}

// Runs the groups of the input through the output until the input ends.
// In: Next(ip, end) makes at least kGroupIn bytes available unless the
// input ends first (false when the source falls short). Out: Room(pos) makes
// kOutSlack bytes free after pos (it may move the bytes and change pos),
// Base(), Finish(pos).
template <class In, class Out>
bool DecodeStream(In& in, Out& out) {
    const std::uint8_t* ip = nullptr;
    const std::uint8_t* end = nullptr;
    std::size_t pos = 0;
    for (;;) {
        if (static_cast<std::size_t>(end - ip) < kGroupIn && !in.Next(ip, end))
            return false;
        if (ip == end)
            break;
        if (!out.Room(pos))
            return false;
        if (static_cast<std::size_t>(end - ip) >= kGroupIn) {
            if (DecodeGroup<true>(ip, end, out.Base(), pos) == Step::kDamaged)
                return false;
            continue;
        }
        const Step step = DecodeGroup<false>(ip, end, out.Base(), pos);
        if (step == Step::kDamaged)
            return false;
        if (step == Step::kEnd)
            break;
    }
    return out.Finish(pos);
}

// A block already in memory.
class BlockInput {
public:
    BlockInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Next(const std::uint8_t*& ip, const std::uint8_t*& end) {
        if (!ip) {
            ip = data_;
            end = data_ + size_;
        }
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Reads a slave in pieces, never past inputCount bytes; the unread tail of a
// piece moves to the front before the next is read.
class SlaveInput {
public:
    SlaveInput(IOSlave* source, std::size_t count)
        : source_(source), left_(count), buffer_(kChunk + kGroupIn) {}

    bool Next(const std::uint8_t*& ip, const std::uint8_t*& end) {
        const std::size_t kept = ip ? static_cast<std::size_t>(end - ip) : 0;
        if (left_ == 0) {
            if (!ip)
                ip = end = buffer_.data();
            return true;
        }
        if (kept)
            std::memmove(buffer_.data(), ip, kept);
        const std::size_t want = std::min(left_, kChunk);
        if (source_->ReadData(buffer_.data() + kept, want) != want)
            return false;
        left_ -= want;
        ip = buffer_.data();
        end = ip + kept + want;
        return true;
    }

private:
    IOSlave* source_;
    std::size_t left_;
    std::vector<std::uint8_t> buffer_;
};

// Decodes straight into the caller's vector, growing it, never holding more
// than limit bytes of output (plus the free space a group needs).
class BlockOutput {
public:
    BlockOutput(std::vector<std::uint8_t>& out, std::size_t limit, std::size_t inputSize)
        : out_(out),
          limit_(limit),
          most_(limit > SIZE_MAX - kOutSlack ? SIZE_MAX : limit + kOutSlack) {
        // Text and meshes come out at two to four times the stream's size.
        Resize(std::min(limit_, inputSize * 3) + kOutSlack);
    }
    std::uint8_t* Base() { return out_.data(); }
    bool Room(std::size_t pos) {
        if (pos > limit_)
            return false;
        if (out_.size() - pos >= kOutSlack)
            return true;
        const std::size_t grown = std::max(out_.size() * 2, pos + kOutSlack);
        Resize(std::min(grown, most_));
        return true;
    }
    bool Finish(std::size_t pos) {
        if (pos > limit_)
            return false;
        out_.resize(pos);
        return true;
    }

private:
    // Exactly n: a plain resize may take more memory than the cap allows.
    void Resize(std::size_t n) {
        out_.reserve(n);
        out_.resize(n);
    }

    std::vector<std::uint8_t>& out_;
    std::size_t limit_;
    std::size_t most_;
};

// Writes to a slave in large pieces, keeping the last window of bytes in
// front for matches to copy from.
class SlaveOutput {
public:
    explicit SlaveOutput(IOSlave* sink) : sink_(sink), buffer_(kWindow + kChunk + kOutSlack) {}
    std::uint8_t* Base() { return buffer_.data(); }
    bool Room(std::size_t& pos) {
        if (buffer_.size() - pos >= kOutSlack)
            return true;
        if (!Flush(pos))
            return false;
        const std::size_t keep = std::min(pos, kWindow);
        std::memmove(buffer_.data(), buffer_.data() + pos - keep, keep);
        pos = keep;
        written_ = keep;
        return true;
    }
    bool Finish(std::size_t pos) { return Flush(pos); }

private:
    bool Flush(std::size_t pos) {
        const std::size_t todo = pos - written_;
        if (todo && sink_->WriteData(buffer_.data() + written_, todo) != todo)
            return false;
        written_ = pos;
        return true;
    }

    IOSlave* sink_;
    std::vector<std::uint8_t> buffer_;
    std::size_t written_ = 0;
};

}  // namespace

void LZSSCompress::CompressBlock(const std::uint8_t* data, std::size_t size,
                                 std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(size + size / 8 + 16);
    std::vector<std::int64_t> head(std::size_t(1) << kHashBits, -1);
    std::vector<std::int64_t> prev(kWindow, -1);

    auto insert = [&](std::size_t at) {
        if (at + kMinMatch > size)
            return;
        unsigned h = Hash3(data + at);
        prev[at % kWindow] = head[h];
        head[h] = static_cast<std::int64_t>(at);
    };

    // The longest match for the bytes at `at` among the window before it
    // (its length, 0 below kMinMatch, and its distance in dist).
    auto longest = [&](std::size_t at, std::size_t& dist) -> std::size_t {
        if (at + kMinMatch > size)
            return 0;
        const std::size_t limit = std::min(kMaxMatch, size - at);
        std::size_t bestLen = 0;
        std::int64_t cand = head[Hash3(data + at)];
        for (int chain = 0; cand >= 0 && chain < kMaxChain; ++chain) {
            const std::size_t c = static_cast<std::size_t>(cand);
            const std::size_t d = at - c;
            if (d == 0 || d > kWindow)
                break;
            if (data[c + bestLen] == data[at + bestLen] || bestLen == 0) {
                std::size_t n = 0;
                while (n < limit && data[c + n] == data[at + n])
                    ++n;
                if (n > bestLen) {
                    bestLen = n;
                    dist = d;
                    if (n == limit)
                        break;
                }
            }
            const std::int64_t next = prev[c % kWindow];
            // The ring slot may have been reused by a newer position.
            if (next >= cand)
                break;
            cand = next;
        }
        return bestLen >= kMinMatch ? bestLen : 0;
    };

    std::size_t flagAt = 0;
    int bit = 8;
    std::size_t i = 0;
    std::size_t dist = 0;
    std::size_t len = longest(0, dist);
    while (i < size) {
        if (bit == 8) {
            flagAt = out.size();
            out.push_back(0);
            bit = 0;
        }
        ++bit;
        insert(i);
        if (len != 0) {
            // Lazy matching: when the match one byte on is longer, this byte
            // goes as a literal and that match is taken instead.
            std::size_t nextDist = 0;
            const std::size_t next = len < kMaxMatch ? longest(i + 1, nextDist) : 0;
            if (next <= len) {
                const std::size_t d = dist - 1;
                out.push_back(static_cast<std::uint8_t>(d & 0xFF));
                out.push_back(static_cast<std::uint8_t>(((d >> 4) & 0xF0) | (len - kMinMatch)));
                for (std::size_t k = 1; k < len; ++k)
                    insert(i + k);
                i += len;
                len = longest(i, dist);
                continue;
            }
            out[flagAt] |= static_cast<std::uint8_t>(1u << (bit - 1));
            out.push_back(data[i]);
            ++i;
            len = next;
            dist = nextDist;
            continue;
        }
        out[flagAt] |= static_cast<std::uint8_t>(1u << (bit - 1));
        out.push_back(data[i]);
        ++i;
        len = longest(i, dist);
    }
}

bool LZSSCompress::DecompressBlock(const std::uint8_t* data, std::size_t size,
                                   std::vector<std::uint8_t>& out, std::size_t maxOutput) {
    out.clear();
    BlockInput in(data, size);
    bool ok = false;
    try {
        BlockOutput sink(out, maxOutput, size);
        ok = DecodeStream(in, sink);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok)
        out.clear();
    return ok;
}

bool LZSSCompress::Compress(IOSlave* output, IOSlave* input, std::size_t inputCount) {
    if (!output || !input)
        return false;
    std::vector<std::uint8_t> raw;
    try {
        raw.resize(inputCount);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (input->ReadData(raw.data(), inputCount) != inputCount)
        return false;
    std::vector<std::uint8_t> packed;
    CompressBlock(raw.data(), raw.size(), packed);
    return output->WriteData(packed.data(), packed.size()) == packed.size();
}

bool LZSSCompress::Decompress(IOSlave* output, IOSlave* input, std::size_t inputCount) {
    if (!output || !input)
        return false;
    try {
        SlaveInput in(input, inputCount);
        SlaveOutput out(output);
        return DecodeStream(in, out);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace Nimb
