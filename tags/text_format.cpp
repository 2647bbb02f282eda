// The text tag format: the reader (name, value classification, values) over
// a buffer in memory, the writer with its measure, and the UTF-8 helpers.
#include "tags/text_format.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/kernel/pstring_cache.h"
#include "engine/text_lexer.h"
#include "foundation/data/tstream.h"
#include "platform/codepage.h"
#include "tags/tag_convert.h"

namespace {

using Nimb::text_scan::HasUpper;

constexpr size_t kMaxName = 511;
constexpr size_t kMaxNumberToken = 31;
constexpr size_t kMaxListToken = 255;

inline uint64_t Load8(const char* p) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}
inline uint64_t Load4(const char* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

// A cheap hash of a short name: whole words only (the last one overlapping),
// so no byte-wise gathering stalls the multiply chain.
inline uint32_t NameHash(const char* p, size_t n) {
    constexpr uint64_t kMul = 0xFF51AFD7ED558CCDull;
    uint64_t h = n * 0x9E3779B97F4A7C15ull;
    if (n >= 8) {
        const char* last = p + n - 8;
        for (; p < last; p += 8)
            h = (h ^ Load8(p)) * kMul;
        h = (h ^ Load8(last)) * kMul;
    } else if (n >= 4) {
        h = (h ^ (Load4(p) << 32 | Load4(p + n - 4))) * kMul;
    } else if (n > 0) {
        auto byte = [&](size_t i) {
            return static_cast<uint64_t>(static_cast<unsigned char>(p[i]));
        };
        h = (h ^ (byte(0) << 16 | byte(n / 2) << 8 | byte(n - 1))) * kMul;
    }
    return static_cast<uint32_t>(h >> 32);
}

// n bytes at a and b equal; whole words where they fit.
inline bool SameBytes(const char* a, const char* b, size_t n) {
    if (n >= 8) {
        for (size_t i = 0; i + 8 < n; i += 8)
            if (Load8(a + i) != Load8(b + i))
                return false;
        return Load8(a + n - 8) == Load8(b + n - 8);
    }
    if (n >= 4)
        return Load4(a) == Load4(b) && Load4(a + n - 4) == Load4(b + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

// A plain decimal "-?d+(.d*)?" of few digits, as the writer puts floats:
// both the digits and the power of ten are exact floats, so one division
// gives the correctly rounded value, as the full scanner does.
inline bool ScanSimpleFloat(std::string_view t, float& out) {
    static constexpr float kPow10[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f,
                                       1e6f, 1e7f, 1e8f, 1e9f, 1e10f};
    size_t i = 0;
    bool neg = false;
    if (i < t.size() && t[i] == '-') {
        neg = true;
        ++i;
    }
    uint32_t m = 0;
    size_t digits = 0, fraction = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (c >= '0' && c <= '9') {
            if (m >= 1677721)
                return false;  // beyond 2^24 after one more digit
            m = m * 10 + static_cast<uint32_t>(c - '0');
            ++digits;
            if (point)
                ++fraction;
        } else if (c == '.' && !point && digits > 0) {
            point = true;
        } else {
            return false;
        }
    }
    if (digits == 0 || fraction > 10)
        return false;
    float v = static_cast<float>(m) / kPow10[fraction];
    out = neg ? -v : v;
    return true;
}

// "<kuid:u:c>" or "<kuid2:u:c:v>" as the writer puts them, short numbers
// only; gives what the lenient parser gives for them. False for any other text.
inline bool ScanPlainKUID(std::string_view t, KUID& out) {
    size_t i;
    int fields;
    if (t.starts_with("<kuid:")) {
        i = 6;
        fields = 2;
    } else if (t.starts_with("<kuid2:")) {
        i = 7;
        fields = 3;
    } else {
        return false;
    }
    int32_t v[3] = {};
    for (int f = 0; f < fields; ++f) {
        bool neg = i < t.size() && t[i] == '-';
        if (neg)
            ++i;
        size_t b = i;
        int32_t x = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - b < 9)
            x = x * 10 + (t[i++] - '0');
        if (i == b || i >= t.size() || t[i] != (f + 1 < fields ? ':' : '>'))
            return false;
        ++i;
        v[f] = neg ? -x : x;
    }
    if (i != t.size())
        return false;
    KUID k(v[0], v[1], fields == 2 ? (v[0] >= 0 ? 0 : KUID::kMaxVersion) : v[2]);
    if (fields == 3 && static_cast<uint32_t>(k.userId) > KUID::kUserIdMask)
        k = NULL_KUID;
    out = k.IsValid() ? k : NULL_KUID;
    return true;
}

// The names one reader has met, lowered, with their interned nodes. Each
// name holds a batch of pool references taken under one lock; handing a
// name to a tag spends one, so the hot path takes no pool lock. What is
// left is given back when the reader ends.
class NameCache {
public:
    NameCache() = default;
    NameCache(const NameCache&) = delete;
    NameCache& operator=(const NameCache&) = delete;
    ~NameCache() {
        for (Slot& s : slots_)
            if (s.node)
                Nimb::PStringCache::DestroyRefs(s.node, s.credit + 1);
    }

    TagName Get(const char* text, size_t n, uint32_t hash) {
        if (n == 0)
            return TagName();
        if (used_ * 2 >= slots_.size())
            Grow();
        size_t mask = slots_.size() - 1;
        size_t i = hash & mask;
        for (; slots_[i].node; i = (i + 1) & mask) {
            Slot& s = slots_[i];
            if (s.hash == hash && s.node->length == n && SameBytes(s.node->Text(), text, n))
                return Take(s);
        }
        Nimb::PStringNode* node = Nimb::PStringCache::Create(text, n);
        if (!node)
            return TagName();  // the pool is gone
        Slot& s = slots_[i];
        s.node = node;
        s.hash = hash;
        ++used_;
        return Take(s);
    }

private:
    struct Slot {
        Nimb::PStringNode* node = nullptr;  // holds one reference of its own
        uint32_t hash = 0;
        uint32_t credit = 0;  // references taken and not yet handed out
        uint32_t batch = 0;
    };

    static TagName Take(Slot& s) {
        if (s.credit == 0) {
            s.batch = s.batch == 0 ? 4 : std::min<uint32_t>(s.batch * 2, 4096);
            Nimb::PStringCache::AddRefs(s.node, s.batch);
            s.credit = s.batch;
        }
        --s.credit;
        return TagName(Nimb::PString::Adopt(s.node));
    }

    void Grow() {
        std::vector<Slot> old(std::max<size_t>(64, slots_.size() * 2));
        old.swap(slots_);
        size_t mask = slots_.size() - 1;
        for (Slot& s : old) {
            if (!s.node)
                continue;
            size_t i = s.hash & mask;
            while (slots_[i].node)
                i = (i + 1) & mask;
            slots_[i] = s;
        }
    }

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

class TextReader : private Nimb::TextLexer {
public:
    TextReader(const char* data, const char* end, bool utf8)
        : Nimb::TextLexer(data, end), utf8_(utf8) {}

    // Reads one level into c; returns at a '}' (not consumed) or the end.
    void ReadLevel(TDBContainerTag& c, int depth) {
        if (levels_.size() <= static_cast<size_t>(depth))
            levels_.push_back(std::make_unique<Level>());
        Level& level = *levels_[static_cast<size_t>(depth)];
        level.Reset();
        ReadTags(level, depth);
        c.AppendEntries(level.entries);
    }

private:
    // The children of the container being read at one depth, kept apart so
    // that the container gets them in one exactly sized block.
    struct Level {
        TagEntryList entries;
        std::unordered_map<const void*, uint32_t> index;  // name -> first position, for long lists
        bool indexed = false;

        void Reset() {
            entries.clear();
            index.clear();
            indexed = false;
        }
        // As the setters do: the first child of the name goes, the new one is appended.
        void Put(TagName&& name, Ref<OCSChunk> value) {
            int64_t at = -1;
            if (entries.size() < 16) {
                for (size_t i = 0; i < entries.size(); ++i)
                    if (entries[i].first == name) {
                        at = static_cast<int64_t>(i);
                        break;
                    }
            } else {
                if (!indexed) {
                    for (size_t i = 0; i < entries.size(); ++i)
                        index.emplace(entries[i].first.Key(), static_cast<uint32_t>(i));
                    indexed = true;
                }
                auto it = index.find(name.Key());
                if (it != index.end())
                    at = it->second;
            }
            if (at >= 0) {
                entries.erase(entries.begin() + at);
                index.clear();
                indexed = false;
            }
            if (!value)
                return;
            if (indexed)
                index.emplace(name.Key(), static_cast<uint32_t>(entries.size()));
            entries.emplace_back(std::move(name), std::move(value));
        }
    };

    void ReadTags(Level& level, int depth) {
        while (!stop_) {
            if (!SkipToName())
                return;
            TagName name = ReadName();
            Ref<OCSChunk> value;
            switch (Classify()) {
            case Nimb::TextClass::None:
                value = TDBDataTag::Create(TagNull, OCSRawData());
                break;
            case Nimb::TextClass::Block: {
                if (depth + 1 >= kMaxTagDepth) {
                    stop_ = true;
                    for (const std::string_view outer : path_)
                        cutAt_.append(outer).append("/");
                    cutAt_.append(name.View());
                    return;
                }
                auto child = TDBContainerTag::Create();
                path_.push_back(name.View());  // name outlives the call
                ReadLevel(*child, depth + 1);
                path_.pop_back();
                if (stop_)
                    return;
                (void)CloseBlock();  // a missing '}' at the end is tolerated
                value = std::move(child);
                break;
            }
            case Nimb::TextClass::Int: {
                int32_t v = 0;
                ScanInt32(ReadToken(kMaxNumberToken), v);
                value = TDBDataTag::CreateInline(TagInt, &v, 4);
                break;
            }
            case Nimb::TextClass::Float: {
                float v = 0;
                std::string_view t = ReadToken(kMaxNumberToken);
                if (!ScanSimpleFloat(t, v))
                    ScanFloat(t, v);
                value = TDBDataTag::CreateInline(TagFloat, &v, 4);
                break;
            }
            case Nimb::TextClass::NumberList:
                value = ReadNumberList();
                break;
            default:
                value = ReadStringValue();
                break;
            }
            level.Put(std::move(name), std::move(value));
        }
    }

public:
    using Nimb::TextLexer::Position;
    // The path of the block whose nesting ended the reading, or empty.
    const std::string& CutAt() const { return cutAt_; }

private:
    TagName ReadName() {
        std::string_view bytes = ReadNameBytes();
        size_t n = std::min(bytes.size(), kMaxName);
        const char* b = bytes.data();
        const char* text = b;
        if (HasUpper(b, n)) {
            for (size_t j = 0; j < n; ++j) {
                char ch = b[j];
                name_[j] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
            }
            text = name_;
        }
        return names_.Get(text, n, NameHash(text, n));
    }

    Ref<OCSChunk> ReadNumberList() {
        std::string_view t = ReadToken(kMaxListToken);
        floats_.clear();
        size_t i = 0;
        while (i < t.size()) {
            while (i < t.size() && (t[i] == ' ' || t[i] == ','))
                ++i;
            if (i >= t.size())
                break;
            size_t b = i;
            while (i < t.size() && t[i] != ' ' && t[i] != ',')
                ++i;
            float v = 0;
            std::string_view one = t.substr(b, i - b);
            if (!ScanSimpleFloat(one, v))
                ScanFloat(one, v);
            floats_.push_back(v);
        }
        if (floats_.empty())
            return Ref<OCSChunk>();  // only removes an earlier value
        return TDBDataTag::CreateInline(TagFloat, floats_.data(),
                                        static_cast<uint32_t>(floats_.size() * 4));
    }

    Ref<OCSChunk> ReadStringValue() {
        std::string_view value = ReadString();
        if (value.empty())
            return TDBDataTag::Create(TagText, OCSRawData());
        KUID kuid;
        bool isKUID = ScanPlainKUID(value, kuid);
        if (!isKUID && LooksLikeKUID(value)) {
            kuid = ParseKUIDLenient(value);
            isKUID = true;
        }
        if (isKUID) {
            uint32_t words[2];
            PackKUID(kuid, words);
            return TDBDataTag::CreateInline(TagKUID, words, 8);
        }
        if (!utf8_) {
            bool high = false;
            for (unsigned char ch : value)
                high |= ch >= 0x80;
            if (high) {
                std::string converted;
                if (!ConvertAnsiToUTF8(value, converted))
                    converted.clear();
                text_.swap(converted);
                value = text_;
                if (value.empty())
                    return TDBDataTag::Create(TagText, OCSRawData());
            }
        }
        return TDBDataTag::CreateInline(TagText, value.data(), static_cast<uint32_t>(value.size()),
                                        true);
    }

    static bool LooksLikeKUID(std::string_view t) {
        auto startsNoCase = [&](std::string_view prefix) {
            if (t.size() < prefix.size())
                return false;
            for (size_t i = 0; i < prefix.size(); ++i) {
                char ch = t[i];
                if (ch >= 'a' && ch <= 'z')
                    ch = static_cast<char>(ch - 'a' + 'A');
                if (ch != prefix[i])
                    return false;
            }
            return true;
        };
        if (!startsNoCase("<KUID:") && !startsNoCase("<KUID2:") && !startsNoCase("<NULL>"))
            return false;
        int count = 0;
        for (size_t at = t.find("<kuid"); at != std::string_view::npos;
             at = t.find("<kuid", at + 1)) {
            std::string_view rest = t.substr(at + 5);
            if (rest.starts_with(":") || rest.starts_with("2:"))
                ++count;
        }
        return count <= 1;
    }

    bool utf8_;
    bool stop_ = false;
    std::vector<std::string_view> path_;  // the names of the open blocks
    std::string cutAt_;
    std::vector<float> floats_;
    char name_[kMaxName];
    NameCache names_;
    std::vector<std::unique_ptr<Level>> levels_;
};

}  // namespace

size_t ReadTextSoup(Soup& out, const char* data, size_t size, bool utf8, bool atStart,
                    std::string* cutAt) {
    out.Clear();
    if (cutAt)
        cutAt->clear();
    if (!data)
        return 0;
    const char* begin = data;
    const char* end = data + size;
    if (const void* nul = std::memchr(data, 0, size))
        end = static_cast<const char*>(nul);
    if (atStart && end - data >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        utf8 = true;
        data += 3;
    }
    auto root = TDBContainerTag::Create();
    TextReader reader(data, end, utf8);
    reader.ReadLevel(*root, 0);
    if (cutAt)
        *cutAt = reader.CutAt();
    if (root->GetTagCount() > 0)
        out = Soup(std::move(root));
    return static_cast<size_t>(reader.Position() - begin);
}

namespace {
// Text read from a stream is taken whole; a binary body has the same bound.
constexpr int64_t kMaxStreamText = 0x80000000ll;
}  // namespace

void ReadTextSoup(Soup& out, TStream& stream, bool utf8) {
    out.Clear();
    if (!stream.IsOpen())
        return;
    int64_t start = stream.Tell();
    int64_t left = stream.GetSize() - start;
    if (left <= 0 || left > kMaxStreamText)
        return;
    std::string bytes(static_cast<size_t>(left), '\0');
    bytes.resize(stream.ReadBytes(bytes.data(), bytes.size()));
    size_t used = ReadTextSoup(out, bytes.data(), bytes.size(), utf8, start == 0);
    stream.Seek(start + static_cast<int64_t>(used), TStream::kFromStart);
}

void WriteTextSoup(const Soup& soup, TStream& stream) {
    std::string text;
    WriteTextSoup(soup, text);
    if (!text.empty())
        stream.WriteBytes(text.data(), text.size());
}

// ---- writer

namespace {
// Values start in this column unless indent and name reach it.
constexpr int64_t kValueColumn = 40;
constexpr size_t kMaxWrittenName = 1024;
}  // namespace

void WriteTextTagName(std::string& out, std::string_view name) {
    size_t n = std::min<size_t>(name.size(), kMaxWrittenName);
    bool plain = true;  // the usual case: nothing to change (a loop the compiler vectorises)
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        plain &= c > 32 && c < 0x80 && static_cast<unsigned char>(c - 'A') >= 26;
    }
    size_t start = out.size();
    out.append(name.data(), n);
    if (plain)
        return;
    for (size_t i = start; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c <= 32 || c >= 0x80)
            out[i] = '_';
        else if (c >= 'A' && c <= 'Z')
            out[i] = static_cast<char>(c - 'A' + 'a');
    }
}

void WriteTextValue(std::string& out, std::string_view text, bool forceQuotes) {
    if (text.empty())
        return;
    bool quote = forceQuotes || text.find_first_of(" \t\r\n") != std::string_view::npos;
    if (quote)
        out += '"';
    size_t start = out.size();
    out.append(text);
    for (size_t i = start; i < out.size(); ++i)
        if (out[i] == '"')
            out[i] = '\'';  // stored files rely on the apostrophe
    if (quote)
        out += '"';
}

namespace {

// The value as text, as the converters give it; nothing when it has none.
void AppendValue(std::string& out, const OCSChunk& tag) {
    const uint8_t* data = tag.GetData();
    uint32_t size = tag.GetDataSize();
    switch (tag.GetType()) {
    case TagText: {
        if (!data || size == 0)
            return;
        const char* p = reinterpret_cast<const char*>(data);
        const void* nul = std::memchr(p, 0, size);
        WriteTextValue(out,
                       std::string_view(
                           p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : size),
                       true);
        return;
    }
    // Numbers and KUIDs hold no blank and no '"': written as they are.
    case TagInt: {
        for (uint32_t i = 0; i + 4 <= size; i += 4) {
            if (i)
                out += ',';
            int32_t v;
            std::memcpy(&v, data + i, 4);
            AppendIntText(out, v);
        }
        return;
    }
    case TagFloat: {
        for (uint32_t i = 0; i + 4 <= size; i += 4) {
            if (i)
                out += ',';
            float v;
            std::memcpy(&v, data + i, 4);
            AppendFloatText(out, v);
        }
        return;
    }
    case TagKUID: {
        if (size != 8)
            return;
        uint32_t words[2];
        std::memcpy(words, data, 8);
        char text[KUID::kTagTextSize];
        out.append(text, UnpackKUID(words).WriteTagString(text));
        return;
    }
    default:
        return;  // null, raw bytes and unknown types have no text
    }
}

bool WriteChild(std::string& out, const TagName& name, const OCSChunk& tag, int depth, bool first,
                size_t limit) {
    size_t indent = static_cast<size_t>(2 * depth);
    if (tag.GetType() == TagContainer) {
        if (!first) {
            out.append(indent, ' ');
            out += "\r\n";
        }
        out.append(indent, ' ');
        WriteTextTagName(out, name.View());
        out += "\r\n";
        out.append(indent, ' ');
        out += "{\r\n";
        if (!WriteTextTags(tag, out, depth + 1, limit))
            return false;
        out.append(indent, ' ');
        out += "}\r\n";
        return out.size() <= limit;
    }
    out.append(indent, ' ');
    WriteTextTagName(out, name.View());
    int64_t pad = kValueColumn - static_cast<int64_t>(indent) - static_cast<int64_t>(name.size());
    out.append(static_cast<size_t>(pad < 1 ? 1 : pad), ' ');
    AppendValue(out, tag);
    out += "\r\n";
    return out.size() <= limit;
}

}  // namespace

bool WriteTextTags(const OCSChunk& container, std::string& out, int depth, size_t limit) {
    if (auto* c = dynamic_cast<const TDBContainerTag*>(&container)) {
        const TagEntryList& entries = c->Entries();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i + 2 < entries.size()) {
                // Tags of a large tree lie scattered in memory: fetch ahead.
                __builtin_prefetch(entries[i + 2].second.get());
                __builtin_prefetch(entries[i + 2].first.Key());
            }
            if (!WriteChild(out, entries[i].first, *entries[i].second, depth, i == 0, limit))
                return false;
        }
        return true;
    }
    TagEntryList children;
    container.GetAllTags(children);
    bool first = true;
    for (const auto& [name, tag] : children) {
        if (!WriteChild(out, name, *tag, depth, first, limit))
            return false;
        first = false;
    }
    return true;
}

void WriteTextSoup(const Soup& soup, std::string& out) {
    (void)WriteTextSoup(soup, out, std::numeric_limits<size_t>::max());
}

bool WriteTextSoup(const Soup& soup, std::string& out, size_t limit) {
    if (soup.IsNull())
        return true;
    if (limit != std::numeric_limits<size_t>::max() &&
        (out.size() > limit || TextSoupSize(soup, limit - out.size()) > limit - out.size()))
        return false;
    static constexpr char kHeader[] = "\xEF\xBB\xBF\r\n";
    static_assert(sizeof kHeader - 1 == kTextSoupHeader);
    out += kHeader;
    return out.size() <= limit && WriteTextTags(*soup.Chunk(), out, 0, limit);
}

// ---- measure

namespace {

// From this depth on the indent alone passes the value column: every value
// follows its name after one blank, so a container's text grows by a fixed
// amount per level it is written deeper.
constexpr int kFlatDepth = static_cast<int>((kValueColumn + 1) / 2);

// Arithmetic that stops at top, so that a total past the cap stays there.
class Saturating {
public:
    explicit Saturating(uint64_t top) : top_(top) {}
    uint64_t Add(uint64_t x, uint64_t y) const {
        uint64_t r;
        return __builtin_add_overflow(x, y, &r) || r > top_ ? top_ : r;
    }
    uint64_t Mul(uint64_t x, uint64_t y) const {
        uint64_t r;
        return __builtin_mul_overflow(x, y, &r) || r > top_ ? top_ : r;
    }

private:
    uint64_t top_;
};

// Text bytes as a + b * depth: b is 0 for a container measured at one depth
// below kFlatDepth, and the line holds at every depth from kFlatDepth on.
struct TextLength {
    uint64_t a = 0;
    uint64_t b = 0;
};

// The bytes AppendValue writes, counted one number at a time: an array of
// millions of values is not written out to be measured.
uint64_t ValueTextSize(const OCSChunk& tag) {
    const uint8_t* data = tag.GetData();
    const uint32_t size = tag.GetDataSize();
    switch (tag.GetType()) {
    case TagText: {
        if (!data || size == 0)
            return 0;
        const void* nul = std::memchr(data, 0, size);
        const uint64_t n =
            nul ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - data) : size;
        return n == 0 ? 0 : n + 2;  // always quoted
    }
    case TagInt:
    case TagFloat: {
        std::string one;
        uint64_t n = 0;
        for (uint32_t i = 0; i + 4 <= size; i += 4) {
            one.clear();
            if (tag.GetType() == TagInt) {
                int32_t v;
                std::memcpy(&v, data + i, 4);
                AppendIntText(one, v);
            } else {
                float v;
                std::memcpy(&v, data + i, 4);
                AppendFloatText(one, v);
            }
            n += one.size() + (i ? 1 : 0);  // and the comma before it
        }
        return n;
    }
    case TagKUID: {
        if (size != 8)
            return 0;
        uint32_t words[2];
        std::memcpy(words, data, 8);
        char text[KUID::kTagTextSize];
        return UnpackKUID(words).WriteTagString(text);
    }
    default:
        return 0;
    }
}

// Adds the lines WriteChild writes for one child at a depth (or, at
// kFlatDepth, at every depth from there on), those of a container's
// children aside.
void AddOwnLines(TextLength& length, int depth, bool first, const TagName& name,
                 const OCSChunk& tag, const Saturating& sat) {
    const uint64_t written = std::min<size_t>(name.size(), kMaxWrittenName);
    uint64_t fixed;
    uint64_t indents;  // indented lines
    if (tag.GetType() == TagContainer) {
        // [blank line] name, "{" and "}" lines; the children come between.
        fixed = (first ? 0 : 2) + written + 2 + 3 + 3;
        indents = first ? 3 : 4;
    } else {
        fixed = written + ValueTextSize(tag) + 2;
        indents = 1;
        if (depth < kFlatDepth) {
            const int64_t pad =
                kValueColumn - 2 * static_cast<int64_t>(depth) - static_cast<int64_t>(name.size());
            fixed += static_cast<uint64_t>(pad < 1 ? 1 : pad);
        } else {
            fixed += 1;
        }
    }
    length.a = sat.Add(length.a, fixed);
    if (depth < kFlatDepth)
        length.a = sat.Add(length.a, sat.Mul(2 * indents, static_cast<uint64_t>(depth)));
    else
        length.b = sat.Add(length.b, 2 * indents);
}

// Adds a child container's text, measured at depth + 1, to its parent's at depth.
void AddBelow(TextLength& parent, int depth, const TextLength& child, const Saturating& sat) {
    if (depth < kFlatDepth) {
        parent.a =
            sat.Add(parent.a, sat.Add(child.a, sat.Mul(child.b, static_cast<uint64_t>(depth) + 1)));
        return;
    }
    // child.a + child.b * (d + 1) as a line in d.
    parent.a = sat.Add(parent.a, sat.Add(child.a, child.b));
    parent.b = sat.Add(parent.b, child.b);
}

}  // namespace

uint64_t TextTagsSize(const OCSChunk& container, int depth, uint64_t cap) {
    assert(depth >= 0 && cap < UINT64_MAX);
    const Saturating sat(cap + 1);
    // A container is measured once per depth below kFlatDepth it lies at,
    // and once for all deeper ones.
    struct Key {
        const OCSChunk* tag;
        int depth;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        size_t operator()(const Key& k) const {
            return std::hash<const void*>()(k.tag) ^
                   static_cast<size_t>(k.depth) * 0x9E3779B97F4A7C15ull;
        }
    };
    struct Measured {
        TextLength length;
        bool done;  // false while on the current path
    };
    std::unordered_map<Key, Measured, KeyHash> measured;
    // Containers that are views made on demand die with their parent's
    // list: kept to the end, so that no address in measured is used again.
    std::vector<Ref<OCSChunk>> kept;
    struct Frame {
        const OCSChunk* tag;
        int depth;  // at most kFlatDepth
        std::unique_ptr<TagChildren> children;
        size_t next;
        TextLength length;
    };
    std::vector<Frame> path;
    const int top = std::min(depth, kFlatDepth);
    path.push_back({&container, top, std::make_unique<TagChildren>(container), 0, {}});
    measured.emplace(Key{&container, top}, Measured{{}, false});
    while (true) {
        Frame& f = path.back();
        const TagEntryList& list = f.children->List();
        if (f.next < list.size()) {
            const size_t i = f.next++;
            const Ref<OCSChunk>& child = list[i].second;
            AddOwnLines(f.length, f.depth, i == 0, list[i].first, *child, sat);
            if (child->GetType() != TagContainer)
                continue;
            const Key key{child.get(), std::min(f.depth + 1, kFlatDepth)};
            auto [at, added] = measured.emplace(key, Measured{{}, false});
            if (!added) {
                if (!at->second.done)
                    return cap + 1;  // the tree holds itself
                AddBelow(f.length, f.depth, at->second.length, sat);
                continue;
            }
            kept.push_back(child);
            path.push_back({child.get(), key.depth, std::make_unique<TagChildren>(*child), 0, {}});
            continue;
        }
        const TextLength own = f.length;
        measured[Key{f.tag, f.depth}] = {own, true};
        path.pop_back();
        if (path.empty())
            return sat.Add(own.a, sat.Mul(own.b, static_cast<uint64_t>(depth)));
        AddBelow(path.back().length, path.back().depth, own, sat);
    }
}

uint64_t TextSoupSize(const Soup& soup, uint64_t cap) {
    if (soup.IsNull())
        return 0;
    if (cap < kTextSoupHeader)
        return cap + 1;
    return kTextSoupHeader + TextTagsSize(*soup.Chunk(), 0, cap - kTextSoupHeader);
}

// ---- UTF-8 helpers

uint32_t DecodeUTF8Char(const unsigned char* s, int& length) {
    static const uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                         0x03C82080u, 0xFA082080u, 0x82082080u};
    unsigned char lead = s[0];
    int trailing = lead < 0xC0   ? 0
                   : lead < 0xE0 ? 1
                   : lead < 0xF0 ? 2
                   : lead < 0xF8 ? 3
                   : lead < 0xFC ? 4
                                 : 5;
    length = trailing + 1;
    uint32_t ch = 0;
    for (int i = 0; i <= trailing; ++i) {
        ch += s[i];
        if (i < trailing)
            ch <<= 6;
        if (i < trailing && s[i + 1] == 0) {  // never read past the terminator
            length = i + 1;
            return 0xFFFD;
        }
    }
    return ch - kOffsets[trailing];
}

bool IsLegalUTF8Sequence(const unsigned char* s, int& length) {
    unsigned char a = s[0];
    if (a < 0x80) {
        length = 1;
        return true;
    }
    if (a < 0xC2 || a > 0xF4) {
        length = 1;
        return false;
    }
    int n = a < 0xE0 ? 2 : a < 0xF0 ? 3 : 4;
    length = n;
    for (int i = 1; i < n; ++i) {
        unsigned char b = s[i];
        if (b < 0x80 || b > 0xBF)
            return false;
        if (i == 1) {
            if (a == 0xE0 && b < 0xA0)
                return false;
            if (a == 0xF0 && b < 0x90)
                return false;
            if (a == 0xF4 && b > 0x8F)
                return false;
        }
    }
    return true;
}

bool IsValidUTF8(const char* text) {
    if (!text)
        return false;
    auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        int n;
        if (!IsLegalUTF8Sequence(p, n))
            return false;
        p += n;
    }
    return true;
}

bool IsTerminatedWithin(char* buffer, size_t n) {
    if (!buffer || n == 0)
        return false;
    if (std::memchr(buffer, 0, n))
        return true;
    buffer[0] = 0;
    return false;
}

int ConvertCodePageInPlace(char* text, size_t bufferSize, int from, int to) {
    if (!text || bufferSize == 0)
        return -1;
    if (!IsTerminatedWithin(text, bufferSize))
        return -1;
    auto isAnsi = [](int cp) { return cp == kCodePageACP || cp == kCodePage1252; };
    std::string out;
    if (isAnsi(from) && to == kCodePageUTF8) {
        ConvertAnsiToUTF8(text, out);
    } else if (from == kCodePageUTF8 && isAnsi(to)) {
        out = platform::Utf8ToCp1252(text);
    } else if (from == to || (isAnsi(from) && isAnsi(to))) {
        out = text;
    } else {
        for (char* p = text; *p; ++p)
            if (static_cast<unsigned char>(*p) >= 0x80)
                *p = '?';
        return -1;
    }
    if (out.size() + 1 > bufferSize)
        return static_cast<int>(out.size() + 1);
    std::memcpy(text, out.c_str(), out.size() + 1);
    return 0;
}

int ConvertUTF8ToCodePage(char* text, size_t bufferSize, int codePage) {
    return ConvertCodePageInPlace(text, bufferSize, kCodePageUTF8, codePage);
}

int ConvertACPToUTF8(char* text, size_t bufferSize) {
    return ConvertCodePageInPlace(text, bufferSize, kCodePageACP, kCodePageUTF8);
}
