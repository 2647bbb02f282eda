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
#include <cstring>

namespace Nimb {

namespace {

constexpr std::size_t kWindow = 4096;
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 18;
constexpr int kHashBits = 14;
constexpr int kMaxChain = 24;
constexpr std::size_t kChunk = 1 << 16;

inline unsigned Hash3(const std::uint8_t* p)
{
    const unsigned v = p[0] | (p[1] << 8) | (p[2] << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
}

// Writes the output in large pieces while keeping the last window of bytes
// for matches to copy from.
class OutputWindow {
public:
    explicit OutputWindow(IOSlave* sink) : sink_(sink) { bytes_.reserve(kChunk + kWindow + kMaxMatch); }

    bool Literal(std::uint8_t b)
    {
        bytes_.push_back(b);
        return Spill();
    }

    // Only bytes older than the window are dropped, so a distance beyond
    // what is held reaches before the first output byte.
    bool Match(std::size_t distance, std::size_t length)
    {
        if (distance > bytes_.size())
            return false;
        std::size_t from = bytes_.size() - distance;
        for (std::size_t i = 0; i < length; ++i)
            bytes_.push_back(bytes_[from + i]);
        return Spill();
    }

    bool Finish() { return Flush(bytes_.size()); }

private:
    bool Spill()
    {
        if (bytes_.size() < kChunk + kWindow)
            return ok_;
        return Flush(bytes_.size() - kWindow);
    }

    // Writes the first n unwritten bytes and drops them, keeping the rest.
    bool Flush(std::size_t n)
    {
        if (n > written_) {
            std::size_t todo = n - written_;
            if (sink_->WriteData(bytes_.data() + written_, todo) != todo)
                ok_ = false;
            written_ = n;
        }
        if (written_ > kWindow) {
            std::size_t drop = written_ - kWindow;
            bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(drop));
            written_ -= drop;
        }
        return ok_;
    }

    IOSlave* sink_;
    std::vector<std::uint8_t> bytes_;
    std::size_t written_ = 0;
    bool ok_ = true;
};

// Reads the input in pieces, never past inputCount bytes.
class InputReader {
public:
    InputReader(IOSlave* source, std::size_t count) : source_(source), left_(count) {}

    // False at the end of the input or when the source falls short.
    bool Next(std::uint8_t& b)
    {
        if (pos_ == have_ && !Fill())
            return false;
        b = buffer_[pos_++];
        return true;
    }
    bool Short() const { return short_; }

private:
    bool Fill()
    {
        if (left_ == 0)
            return false;
        std::size_t want = std::min(left_, kChunk);
        buffer_.resize(want);
        std::size_t got = source_->ReadData(buffer_.data(), want);
        if (got != want)
            short_ = true;
        left_ -= want;
        have_ = got;
        pos_ = 0;
        return got > 0;
    }

    IOSlave* source_;
    std::size_t left_;
    std::vector<std::uint8_t> buffer_;
    std::size_t have_ = 0;
    std::size_t pos_ = 0;
    bool short_ = false;
};

class VectorSlave : public IOSlave {
public:
    explicit VectorSlave(std::vector<std::uint8_t>& out) : out_(out) {}
    bool Seek(int64_t, int) override { return false; }
    int64_t Tell() override { return static_cast<int64_t>(out_.size()); }
    int64_t GetSize() override { return static_cast<int64_t>(out_.size()); }
    std::size_t ReadData(void*, std::size_t) override { return 0; }
    std::size_t WriteData(const void* src, std::size_t n) override
    {
        const auto* p = static_cast<const std::uint8_t*>(src);
        out_.insert(out_.end(), p, p + n);
        return n;
    }

private:
    std::vector<std::uint8_t>& out_;
};

} // namespace

void LZSSCompress::CompressBlock(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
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

    std::size_t flagAt = 0;
    int bit = 8;
    std::size_t i = 0;
    while (i < size) {
        if (bit == 8) {
            flagAt = out.size();
            out.push_back(0);
            bit = 0;
        }
        std::size_t bestLen = 0;
        std::size_t bestDist = 0;
        if (i + kMinMatch <= size) {
            const std::size_t limit = std::min(kMaxMatch, size - i);
            std::int64_t cand = head[Hash3(data + i)];
            for (int chain = 0; cand >= 0 && chain < kMaxChain; ++chain) {
                const std::size_t c = static_cast<std::size_t>(cand);
                const std::size_t dist = i - c;
                if (dist == 0 || dist > kWindow)
                    break;
                if (data[c + bestLen] == data[i + bestLen] || bestLen == 0) {
                    std::size_t n = 0;
                    while (n < limit && data[c + n] == data[i + n])
                        ++n;
                    if (n > bestLen) {
                        bestLen = n;
                        bestDist = dist;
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
        }
        if (bestLen >= kMinMatch) {
            const std::size_t d = bestDist - 1;
            out.push_back(static_cast<std::uint8_t>(d & 0xFF));
            out.push_back(static_cast<std::uint8_t>(((d >> 4) & 0xF0) | (bestLen - kMinMatch)));
            for (std::size_t k = 0; k < bestLen; ++k)
                insert(i + k);
            i += bestLen;
        } else {
            out[flagAt] |= static_cast<std::uint8_t>(1u << bit);
            out.push_back(data[i]);
            insert(i);
            ++i;
        }
        ++bit;
    }
}

bool LZSSCompress::DecompressBlock(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out)
{
    out.clear();
    IOSlaveMemory in(data, size);
    VectorSlave sink(out);
    LZSSCompress* codec = new LZSSCompress;
    bool ok = codec->Decompress(&sink, &in, size);
    codec->Release();
    return ok;
}

bool LZSSCompress::Compress(IOSlave* output, IOSlave* input, std::size_t inputCount)
{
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

bool LZSSCompress::Decompress(IOSlave* output, IOSlave* input, std::size_t inputCount)
{
    if (!output || !input)
        return false;
    InputReader in(input, inputCount);
    OutputWindow out(output);
    std::uint8_t flags = 0;
    std::uint8_t b = 0;
    for (;;) {
        if (!in.Next(flags))
            break;
        for (int bit = 0; bit < 8; ++bit) {
            if (flags & (1u << bit)) {
                if (!in.Next(b))
                    return !in.Short() && out.Finish();
                if (!out.Literal(b))
                    return false;
                continue;
            }
            std::uint8_t b1 = 0;
            if (!in.Next(b)) {
                return !in.Short() && out.Finish();
            }
            if (!in.Next(b1))
                return false;
            const std::size_t distance = (b | ((b1 & 0xF0u) << 4)) + 1;
            const std::size_t length = (b1 & 0x0Fu) + kMinMatch;
            if (!out.Match(distance, length))
                return false;
        }
    }
    return !in.Short() && out.Finish();
}

} // namespace Nimb
