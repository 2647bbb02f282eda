// The binary "OCS$" tag format: loading and checking a file image, the lazy
// container and value views with their overlay of changes, and the writer
// with its measure.
#include "tags/binary_format.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/data/tstream.h"

namespace {

constexpr char kMagic[4] = {'O', 'C', 'S', '$'};

// Copies the four bytes out with memcpy, so p needs no alignment; each caller makes sure four
// bytes are readable, either through a validated body or through the bounds check in Load.
uint32_t Word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the format and the machine are little-endian
}

// One chunk of a body that has passed validation.
struct ChunkInfo {
    std::string_view name;  // up to its first NUL
    uint8_t fileType;
    uint32_t payload;  // body offset
    uint32_t length;   // payload bytes
    uint32_t next;     // body offset of the following chunk
};

// Expects a chunk that passed ValidateChunks. Example: a chunk named "ab" with a 4-byte payload
// has n = 3 (name plus NUL) and size = 1 + 3 + 1 + 4 = 9. That gives payload = at + 9, length = 9
// - 3 - 2 = 4 and next = at + 13.
ChunkInfo ReadChunk(const uint8_t* body, uint32_t at) {
    uint32_t size = Word(body + at);
    uint8_t n = body[at + 4];
    const char* name = reinterpret_cast<const char*>(body + at + 5);
    ChunkInfo c;
    // A validated name field ends in a NUL at byte n - 1, so the name is at most n - 1 bytes; an
    // earlier NUL cuts it shorter.
    c.name = std::string_view(name, ::strnlen(name, n));
    c.fileType = body[at + 5 + n];
    c.payload = at + 6 + n;
    // The size word also counts the name-length byte, the n name bytes and the file-type byte,
    // which is n + 2 bytes beyond the payload.
    c.length = size - n - 2;
    c.next = at + 4 + size;
    return c;
}

// Calls f(offset) for each chunk of a validated list.
template <class F>
void ForEachChunk(const uint8_t* body, uint32_t list, uint32_t length, F f) {
    // The loop stops once 5 or fewer bytes remain, the same trailing slack that ValidateChunks
    // leaves unchecked, so it only visits chunks that were validated.
    uint32_t end = list + length;
    for (uint32_t at = list; end - at > 5; at += 4 + Word(body + at))
        f(at);
}

}  // namespace

// ---- the file

struct TDBBinaryFile::ListState {
    // These are offsets of each chunk's size word, not of its payload; ReadChunk turns them back
    // into names and payloads.
    std::vector<uint32_t> live;  // offsets of the body chunks not removed, in order
    // For long lists: name -> offsets of its live chunks, in order.
    std::unordered_map<std::string_view, std::vector<uint32_t>> byName;
    // Set on the first lookup of a list longer than kIndexThreshold, when byName is filled; from
    // then on RemoveTag keeps byName in step with live.
    bool indexed = false;
    TagEntryList added;  // children added to the loaded tree, in order
    // Per added child that was a view of this file: its payload offset, kept
    // as its identity because a detached copy is stored in its place; else -1.
    std::vector<int64_t> origin;
};

// Checks run in this order: container views of this file, value views of this file, then any tag
// whose shared bytes come from this file, and last the entries of a TDBContainerTag, recursively.
bool TDBBinaryFile::Mentions(const OCSChunk& tag) const {
    if (auto* s = dynamic_cast<const TDBBinarySoup*>(&tag))
        return s->File() == this;
    if (auto* d = dynamic_cast<const TDBDataChunk*>(&tag))
        return d->File() == this;
    if (const OCSRawData* raw = tag.SharedRaw())
        return raw->core() && raw->core()->source() == this;
    if (auto* c = dynamic_cast<const TDBContainerTag*>(&tag)) {
        for (const auto& e : c->Entries())
            if (Mentions(*e.second))
                return true;
    }
    return false;
}

// Returns the same tag when nothing in it refers to this file. Otherwise it rebuilds the tag: a
// value becomes a TDBDataTag over a copy of its bytes, and a container is rebuilt child by child,
// where children that mention nothing come back unchanged.
Ref<OCSChunk> TDBBinaryFile::Detach(const Ref<OCSChunk>& tag) const {
    if (!Mentions(*tag))
        return tag;
    int32_t type = tag->GetType();
    if (type != TagContainer)
        return TDBDataTag::Create(type, OCSRawData::MakeCopy(tag->GetDataSize(), tag->GetData()));
    auto copy = TDBContainerTag::Create();
    TagEntryList children;
    tag->GetAllTags(children);
    for (auto& [name, child] : children)
        copy->AddTag(name, Detach(child));
    return copy;
}

TDBBinaryFile::TDBBinaryFile() = default;
TDBBinaryFile::~TDBBinaryFile() { FreeBody(); }

// LoadBody can place body_ bodyShift_ bytes into its block, so the block start is recovered before
// the aligned delete. The overlays are cleared because their offsets point into the body being
// freed.
void TDBBinaryFile::FreeBody() {
    if (body_)
        ::operator delete(body_ - bodyShift_, std::align_val_t(16));
    body_ = nullptr;
    bodyShift_ = 0;
    lists_.clear();
}

// Offsets are checked in 64 bits so that s + 4 cannot wrap. Example: with 13 bytes left and s = 9,
// n = 3, the chunk fits exactly (9 + 4 <= 13) and leaves 0. A tail of 5 bytes or fewer is not
// checked.
bool TDBBinaryFile::ValidateChunks(const uint8_t* list, uint32_t length, int depth) {
    if (depth >= kMaxTagDepth)
        return false;
    uint64_t remaining = length;
    const uint8_t* p = list;
    while (remaining > 5) {
        uint64_t s = Word(p);
        uint32_t n = p[4];
        // The rules are: the chunk holds at least the name-length and type bytes, it fits in what
        // remains, the name is not empty, the size covers the name, and p[4 + n] (the last byte of
        // the name field) is a NUL.
        if (s < 2 || s + 4 > remaining || n == 0 || s < n + 2 || p[4 + n] != 0)
            return false;
        // Because s >= n + 2, the type byte p[5 + n] lies inside the chunk. A container's payload,
        // s - n - 2 bytes, is checked as a nested list one level deeper.
        if (p[5 + n] == FileContainer &&
            !ValidateChunks(p + 6 + n, static_cast<uint32_t>(s - n - 2), depth + 1))
            return false;
        p += s + 4;
        remaining -= s + 4;
    }
    return true;
}

// damaged_ starts true and is cleared only when the version is 0 or 1 and the body is either empty
// or accepted. False is returned only for missing data, a wrong magic or a failed allocation.
bool TDBBinaryFile::Load(const uint8_t* data, size_t size) {
    FreeBody();
    changed_ = false;
    damaged_ = true;
    if (size == 0 || !data) {
        version_ = -1;
        bodySize_ = 0;
        return false;
    }
    // Header words read short take the stream defaults: version -1, body size 0.
    auto word = [&](size_t at, uint32_t def) { return at + 4 <= size ? Word(data + at) : def; };
    bool magic = size >= 4 && std::memcmp(data, kMagic, 4) == 0;
    // Offset 8, the reserved word, is not read.
    version_ = static_cast<int32_t>(word(4, 0xFFFFFFFFu));
    bodySize_ = word(12, 0);
    if (!magic) {
        bodySize_ = 0;
        return false;
    }
    // With no body, the load succeeds and GetRootSoup later gives the empty chunk.
    if (bodySize_ == 0) {
        damaged_ = version_ != 0 && version_ != 1;
        return true;
    }
    // A nonzero bodySize_ means the word at offset 12 was read, so size >= 16 and size - 16 cannot
    // wrap.
    if (!ReserveBody(size - 16))
        return false;
    std::memcpy(body_, data + 16, bodySize_);
    return AcceptBody();
}

// Callers have freed the body first, so body_ is null on entry. The bound below 0x80000000 matches
// the writer's kMaxBody. A nothrow allocation leaves body_ null on failure.
bool TDBBinaryFile::ReserveBody(uint64_t available) {
    if (bodySize_ < 0x80000000u && bodySize_ <= available)
        body_ =
            static_cast<uint8_t*>(::operator new(bodySize_, std::align_val_t(16), std::nothrow));
    if (!body_)
        bodySize_ = 0;
    return body_ != nullptr;
}

// A body that fails the check is dropped, but the call still returns true with damaged_ left set.
// The file then loads with no tree.
bool TDBBinaryFile::AcceptBody() {
    if (!ValidateChunks(body_, bodySize_)) {
        FreeBody();
        bodySize_ = 0;
        return true;
    }
    damaged_ = version_ != 0 && version_ != 1;
    return true;
}

bool TDBBinaryFile::Load(TStream& stream) {
    FreeBody();
    changed_ = false;
    damaged_ = true;
    int64_t size = stream.IsOpen() ? stream.GetSize() : 0;
    if (size <= 0) {
        version_ = -1;
        bodySize_ = 0;
        return false;
    }
    int32_t magic = 0, version = -1, reserved = 0, body = 0;
    // Each read falls back to its default when the stream runs short. The reserved word is read
    // only to move past it.
    stream.ReadInt32(magic, 0);
    stream.ReadInt32(version, -1);
    stream.ReadInt32(reserved, 0);
    stream.ReadInt32(body, 0);
    version_ = version;
    bodySize_ = static_cast<uint32_t>(body);
    // The magic word is compared byte for byte, which relies on the little-endian layout noted at
    // Word.
    if (std::memcmp(&magic, kMagic, 4) != 0) {
        bodySize_ = 0;
        return false;
    }
    if (bodySize_ == 0) {
        damaged_ = version_ != 0 && version_ != 1;
        return true;
    }
    // The bytes left after the header are the stream size minus the position, clamped at 0.
    if (!ReserveBody(static_cast<uint64_t>(std::max<int64_t>(size - stream.Tell(), 0))))
        return false;
    // A short read drops the body but still returns true, the same as a body that fails
    // validation.
    if (stream.ReadBytes(body_, bodySize_) != bodySize_) {
        FreeBody();
        bodySize_ = 0;
        return true;
    }
    return AcceptBody();
}

bool TDBBinaryFile::LoadBody(int32_t version, uint32_t size, uint64_t offset,
                             const std::function<bool(uint8_t*)>& fill) {
    FreeBody();
    changed_ = false;
    damaged_ = true;
    version_ = version;
    bodySize_ = 0;
    // Unlike Load, an empty body here returns false.
    if (size == 0 || size >= 0x80000000u)
        return false;
    // The shift makes body_ % 16 equal offset % 16. Example: offset 37 gives shift 5, so a payload
    // at body offset 11 (48 in the larger body, which is aligned) lands at block + 16, also
    // aligned.
    const uint32_t shift = static_cast<uint32_t>(offset % 16);
    auto* block =
        static_cast<uint8_t*>(::operator new(size + shift, std::align_val_t(16), std::nothrow));
    if (!block)
        return false;
    body_ = block + shift;
    bodyShift_ = shift;
    bodySize_ = size;
    if (!fill(body_)) {
        FreeBody();
        bodySize_ = 0;
        return false;
    }
    return AcceptBody();
}

Ref<OCSChunk> TDBBinaryFile::GetRootSoup() {
    // Only versions 0 and 1 are served. The root list is the whole body starting at offset 0.
    if (!body_ || (version_ != 0 && version_ != 1))
        return GetEmptyChunk();
    return Ref<OCSChunk>::Adopt(new TDBBinarySoup(Ref<TDBBinaryFile>(this), 0, bodySize_));
}

TDBBinaryFile::ListState& TDBBinaryFile::StateOf(uint32_t list, uint32_t length) {
    // The key is the list's body offset. Each ListState sits behind a unique_ptr, so references to
    // it stay valid when the map rehashes.
    auto& slot = lists_[list];
    if (!slot) {
        slot = std::make_unique<ListState>();
        // live is filled once, on the first use of the list. Later removals edit it rather than
        // rescanning the body.
        ForEachChunk(body_, list, length, [&](uint32_t at) { slot->live.push_back(at); });
    }
    return *slot;
}

// ---- container views

namespace {
// Below this many chunks a scan is cheaper than an index.
constexpr size_t kIndexThreshold = 16;
}  // namespace

TDBBinaryFile::ListState& TDBBinarySoup::State() const { return file_->StateOf(list_, length_); }

// Each call makes a new view object. A view's identity across calls is the payload offset it
// stores, which AddTag and RemoveTag compare.
Ref<OCSChunk> TDBBinarySoup::MakeTagView(uint32_t at) const {
    const uint8_t* body = file_->body_;
    ChunkInfo c = ReadChunk(body, at);
    const uint8_t* p = body + c.payload;
    Ref<ReferenceCountMP> source(file_.get());
    auto value = [&](int32_t type, OCSRawData raw) {
        return Ref<OCSChunk>::Adopt(new TDBDataChunk(file_, std::move(raw), type, c.payload));
    };
    switch (c.fileType) {
    case FileContainer:
        return Ref<OCSChunk>::Adopt(new TDBBinarySoup(file_, c.payload, c.length));
    case FileInt:
    case FileFloat:
    case FileKUID: {
        int32_t type = c.fileType == FileInt     ? TagInt
                       : c.fileType == FileFloat ? TagFloat
                                                 : TagKUID;
        // Int, float and KUID payloads are viewed in place only when 4-aligned; otherwise their
        // bytes are copied.
        bool aligned = reinterpret_cast<uintptr_t>(p) % 4 == 0;
        return value(type, aligned ? OCSRawData::MakeView(c.length, p, source)
                                   : OCSRawData::MakeCopy(c.length, p));
    }
    case FileText: {
        // Copied texts keep the payload as their identity, so RemoveTag still finds them.
        if (file_->version_ == 0 && c.length > 0) {
            std::string_view text(reinterpret_cast<const char*>(p),
                                  ::strnlen(reinterpret_cast<const char*>(p), c.length));
            bool high = false;
            for (unsigned char ch : text)
                high |= ch >= 0x80;
            if (!high) {
                if (p[c.length - 1] == 0)
                    return value(TagText, OCSRawData::MakeCopy(c.length, p));
                // The std::string's terminating NUL supplies the extra byte. Example: the payload
                // "ab" of length 2 becomes the 3 bytes "ab\0".
                std::string copy(reinterpret_cast<const char*>(p), c.length);
                return value(TagText, OCSRawData::MakeCopy(c.length + 1, copy.c_str()));
            }
            std::string utf8;
            if (!ConvertAnsiToUTF8(text, utf8))
                utf8.clear();
            return value(TagText, OCSRawData::MakeText(utf8));
        }
        if (c.length > 0 && p[c.length - 1] != 0) {
            std::string copy(reinterpret_cast<const char*>(p), c.length);
            return value(TagText, OCSRawData::MakeCopy(c.length + 1, copy.c_str()));
        }
        // A NUL-terminated text, or an empty one, is viewed in the body without copying.
        return value(TagText, OCSRawData::MakeView(c.length, p, source));
    }
    case FileRaw:
        return value(TagRaw, OCSRawData::MakeView(c.length, p, source));
    case FileRawAligned: {
        // These are the bytes up to the next 16-aligned address. Example: p % 16 = 5 gives pad 11,
        // and an aligned p gives 0 through the outer % 16.
        uint32_t pad = (16 - static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) % 16)) % 16;
        if (c.length < pad)
            return value(TagRaw, OCSRawData());
        return value(TagRaw, OCSRawData::MakeView(c.length - pad, p + pad, source));
    }
    default:
        // Unknown file types become null tags with no data.
        return value(TagNull, OCSRawData());
    }
}

Ref<OCSChunk> TDBBinarySoup::GetTagByName(const TagName& name) const {
    auto& st = State();
    const uint8_t* body = file_->body_;
    std::string_view text = name.View();
    // Among body chunks sharing a name, the earliest live one wins, both by index (the front of
    // the vector) and by scan.
    if (st.live.size() > kIndexThreshold) {
        if (!st.indexed) {
            for (uint32_t at : st.live)
                st.byName[ReadChunk(body, at).name].push_back(at);
            st.indexed = true;
        }
        auto it = st.byName.find(text);
        if (it != st.byName.end() && !it->second.empty())
            return MakeTagView(it->second.front());
    } else {
        for (uint32_t at : st.live)
            if (ReadChunk(body, at).name == text)
                return MakeTagView(at);
    }
    // Added children are searched only after the body misses, so a body chunk with the same name
    // hides them.
    for (auto& [n, tag] : st.added)
        if (n == name)
            return tag;
    return GetEmptyChunk();
}

uint32_t TDBBinarySoup::GetTagCount() const {
    auto& st = State();
    return static_cast<uint32_t>(st.live.size() + st.added.size());
}

// Indices 0 to live.size() - 1 are body chunks in order; the added children follow.
bool TDBBinarySoup::GetTagAt(uint32_t index, TagName& name, Ref<OCSChunk>& tag) const {
    auto& st = State();
    if (index < st.live.size()) {
        uint32_t at = st.live[index];
        name = TagName::Intern(ReadChunk(file_->body_, at).name);
        tag = MakeTagView(at);
        return true;
    }
    index -= static_cast<uint32_t>(st.live.size());
    if (index < st.added.size()) {
        name = st.added[index].first;
        tag = st.added[index].second;
        return true;
    }
    return OCSChunk::GetTagAt(index, name, tag);
}

void TDBBinarySoup::GetAllTags(TagEntryList& out) const {
    out.clear();
    const uint8_t* body = file_->body_;
    // lists_.find is used instead of State so that reading an untouched list builds no overlay.
    auto it = file_->lists_.find(list_);
    if (it == file_->lists_.end()) {  // untouched list: walk the body itself
        ForEachChunk(body, list_, length_, [&](uint32_t at) {
            out.emplace_back(TagName::Intern(ReadChunk(body, at).name), MakeTagView(at));
        });
        return;
    }
    const TDBBinaryFile::ListState& st = *it->second;
    out.reserve(st.live.size() + st.added.size());
    for (uint32_t at : st.live)
        out.emplace_back(TagName::Intern(ReadChunk(body, at).name), MakeTagView(at));
    out.insert(out.end(), st.added.begin(), st.added.end());
}

namespace {
// The payload offset that identifies a view of the file, or -1.
int64_t ViewPayload(const OCSChunk& tag, const TDBBinaryFile* file) {
    // A container view's list offset equals its chunk's payload offset, because MakeTagView passes
    // c.payload as the list. Container and value views therefore share one identity space.
    if (auto* s = dynamic_cast<const TDBBinarySoup*>(&tag); s && s->File() == file)
        return s->List();
    if (auto* d = dynamic_cast<const TDBDataChunk*>(&tag); d && d->File() == file)
        return d->Payload();
    return -1;
}
}  // namespace

// Null tags are ignored. A tag already added, whether as the same object or as a view of the same
// payload, is not added again; names are not checked for duplicates.
void TDBBinarySoup::AddTag(const TagName& name, Ref<OCSChunk> tag) {
    if (!tag)
        return;
    auto& st = State();
    int64_t payload = ViewPayload(*tag, file_.get());
    for (size_t i = 0; i < st.added.size(); ++i)
        if (st.added[i].second.get() == tag.get() || (payload >= 0 && st.origin[i] == payload))
            return;
    // A stored view of this file would make lists_ hold a reference to the file itself; the
    // detached copy avoids that, while origin keeps the view's identity.
    Ref<OCSChunk> stored = file_->Detach(tag);
    st.origin.push_back(payload);
    st.added.emplace_back(name, std::move(stored));
    file_->changed_ = true;
}

// Added children are searched first, then body chunks. Matching by payload lets a fresh view of
// the same chunk remove it. Only the first match is removed.
void TDBBinarySoup::RemoveTag(Ref<OCSChunk> tag) {
    if (!tag || IsEmptyChunk(tag.get()))
        return;
    auto& st = State();
    int64_t viewPayload = ViewPayload(*tag, file_.get());
    for (size_t i = 0; i < st.added.size(); ++i) {
        if (st.added[i].second.get() == tag.get() ||
            (viewPayload >= 0 && st.origin[i] == viewPayload)) {
            st.added.erase(st.added.begin() + static_cast<ptrdiff_t>(i));
            st.origin.erase(st.origin.begin() + static_cast<ptrdiff_t>(i));
            return;
        }
    }
    if (viewPayload < 0)
        return;  // not a chunk of this file
    uint32_t payload = static_cast<uint32_t>(viewPayload);
    const uint8_t* body = file_->body_;
    for (size_t i = 0; i < st.live.size(); ++i) {
        ChunkInfo c = ReadChunk(body, st.live[i]);
        if (c.payload != payload)
            continue;
        // The index entry is dropped as well, so that GetTagByName stops finding the removed
        // chunk.
        if (st.indexed) {
            auto& same = st.byName[c.name];
            same.erase(std::find(same.begin(), same.end(), st.live[i]));
        }
        st.live.erase(st.live.begin() + static_cast<ptrdiff_t>(i));
        file_->changed_ = true;
        return;
    }
}

// New tags are free-standing objects with no link to this file.
Ref<OCSChunk> TDBBinarySoup::CreateTag(int32_t type, OCSRawData raw) const {
    if (type == TagContainer)
        return TDBContainerTag::Create();
    return TDBDataTag::Create(type, std::move(raw));
}

bool ReadBinarySoup(Soup& out, TStream& stream) {
    auto file = TDBBinaryFile::Create();
    bool ok = file->Load(stream);
    // A damaged file still loads as true, but its root is the empty chunk.
    out = ok ? Soup::FromChunk(file->GetRootSoup()) : Soup();
    return ok;
}

bool ReadBinarySoup(Soup& out, const uint8_t* data, size_t size, bool* damaged) {
    auto file = TDBBinaryFile::Create();
    bool ok = file->Load(data, size);
    out = ok ? Soup::FromChunk(file->GetRootSoup()) : Soup();
    if (damaged)
        *damaged = file->Damaged();
    return ok;
}

// ---- the writer

namespace {

// The writer never emits FileRawAligned; raw tags are written as FileRaw. Types not listed become
// FileNull.
uint8_t FileTypeOf(int32_t type) {
    switch (type) {
    case TagContainer:
        return FileContainer;
    case TagInt:
        return FileInt;
    case TagFloat:
        return FileFloat;
    case TagText:
    case 5:
        return FileText;
    case TagRaw:
        return FileRaw;
    case TagKUID:
        return FileKUID;
    default:
        return FileNull;
    }
}

// The writer's output: a string it appends to, or a caller's sink.
struct StringOut {
    std::string& s;
    uint64_t Size() const { return s.size(); }
    void Append(const void* p, size_t n) { s.append(static_cast<const char*>(p), n); }
    // The offset must already be inside the appended bytes.
    void Patch(uint64_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }
};

struct SinkOut {
    BinarySink& sink;
    uint64_t Size() const { return sink.Size(); }
    void Append(const void* p, size_t n) { sink.Append(p, n); }
    void Patch(uint64_t at, uint32_t v) { sink.Patch(at, v); }
};

template <class Out>
void PutWord(Out& out, uint32_t v) {
    out.Append(&v, 4);
}

constexpr uint64_t kHeaderSize = 16;
// A body and a chunk's size word hold at most these many bytes.
constexpr uint64_t kMaxBody = 0x7FFFFFFF;
constexpr uint64_t kMaxChunk = 0xFFFFFFFF;

// How far the output may grow before what is written cannot be stored, and
// what is said then: checked as each chunk is appended, so that a tree whose
// shared containers expand past the format is not written out in full first.
struct OutputLimit {
    // This is an absolute output size, not a count of bytes since the chunk began.
    uint64_t end;
    const char* error;
};

template <class Out>
bool WriteChildren(const OCSChunk& container, Out& out, std::string* error, int depth,
                   const OutputLimit& limit);

// The size word is written as 0xFFFFFFFF first and patched once the payload and children are in.
// Example: name "ab" with a 4-byte int appends 9 + 4 = 13 bytes, and the patched size is 13 - 4 =
// 9.
template <class Out>
bool WriteChunk(const OCSChunk& tag, const TagName& name, Out& out, std::string* error, int depth,
                const OutputLimit& limit) {
    // The name-length byte holds the name plus its NUL, so 254 is the most it can store.
    if (name.empty() || name.size() > 254) {
        if (error)
            *error = "WriteBinaryChunk> Tag name of " + std::to_string(name.size()) +
                     " bytes cannot be stored (1 to 254 bytes)";
        return false;
    }
    const uint64_t at = out.Size();
    int32_t type = tag.GetType();
    // Size word (patched below), name length with its NUL, name, NUL, file type.
    char head[4 + 1 + 255 + 1];
    std::memset(head, 0xFF, 4);
    head[4] = static_cast<char>(name.size() + 1);
    std::memcpy(head + 5, name.View().data(), name.size());
    head[5 + name.size()] = '\0';
    head[6 + name.size()] = static_cast<char>(FileTypeOf(type));
    out.Append(head, 7 + name.size());
    if (type != TagContainer && type != TagNull && tag.GetData())
        out.Append(tag.GetData(), tag.GetDataSize());
    // The limit is checked right after the chunk's own bytes and before its children, so an
    // oversized tree stops early.
    if (out.Size() > limit.end) {
        if (error)
            *error = limit.error;
        return false;
    }
    if (type == TagContainer) {
        // Nested lists are refused at the same depth where ValidateChunks would reject them, so
        // written files pass the reader's check.
        if (depth + 1 >= kMaxTagDepth) {
            if (error)
                *error = "WriteBinaryChunk> Tags nested deeper than " +
                         std::to_string(kMaxTagDepth) + " levels";
            return false;
        }
        if (!WriteChildren(tag, out, error, depth + 1, limit))
            return false;
    }
    uint64_t size = out.Size() - at - 4;
    if (size > kMaxChunk) {
        if (error)
            *error = "WriteBinaryChunk> Tag too large for the format";
        return false;
    }
    out.Patch(at, static_cast<uint32_t>(size));
    return true;
}

template <class Out>
bool WriteChildren(const OCSChunk& container, Out& out, std::string* error, int depth,
                   const OutputLimit& limit) {
    // TDBContainerTag entries are walked in place; other containers are read through GetAllTags,
    // which for a loaded view gives body chunks followed by added children.
    if (auto* c = dynamic_cast<const TDBContainerTag*>(&container)) {
        for (const auto& [name, tag] : c->Entries())
            if (!WriteChunk(*tag, name, out, error, depth, limit))
                return false;
        return true;
    }
    TagEntryList children;
    container.GetAllTags(children);
    for (const auto& [name, tag] : children)
        if (!WriteChunk(*tag, name, out, error, depth, limit))
            return false;
    return true;
}

// The bytes one entry's chunk takes in the file, a container's children aside.
uint64_t ChunkSize(const TagEntry& entry) {
    const OCSChunk& tag = *entry.second;
    const int32_t type = tag.GetType();
    const uint64_t payload =
        type != TagContainer && type != TagNull && tag.GetData() ? tag.GetDataSize() : 0;
    return 7 + entry.first.size() + payload;  // size word, name length, name, NUL, file type
}

}  // namespace

uint64_t BinarySoupSize(const Soup& soup, uint64_t cap) {
    // With a cap below the header size, the result already counts as past the cap.
    if (cap < kHeaderSize)
        return cap + 1;
    // A null soup writes only the header, as WriteBinarySoup does.
    if (soup.IsNull())
        return kHeaderSize;
    return kHeaderSize + TagTreeWeight(*soup.Chunk(), cap - kHeaderSize, ChunkSize);
}

bool WriteBinarySoup(const Soup& soup, std::string& out, std::string* error) {
    StringOut o{out};
    // Writing appends after whatever out already holds, so every offset is taken relative to
    // start.
    size_t start = out.size();
    out.append(kMagic, 4);
    PutWord(o, 1);
    PutWord(o, 0);
    // This is a placeholder body size, patched at start + 12 after the children are written.
    PutWord(o, 0xFFFFFFFFu);
    const OutputLimit limit{start + kHeaderSize + kMaxBody,
                            "WriteBinarySoup> Tree too large for the format"};
    if (!soup.IsNull() && !WriteChildren(*soup.Chunk(), o, error, 0, limit))
        return false;
    uint64_t body = out.size() - start - kHeaderSize;
    if (body > kMaxBody) {
        if (error)
            *error = "WriteBinarySoup> Tree too large for the format";
        return false;
    }
    o.Patch(start + 12, static_cast<uint32_t>(body));
    return true;
}

bool WriteBinaryChunk(const OCSChunk& tag, const TagName& name, int depth, BinarySink& out,
                      std::string* error) {
    SinkOut o{out};
    // The limit allows whatever one chunk's size word can describe beyond the sink's current end.
    const OutputLimit limit{out.Size() + 4 + kMaxChunk,
                            "WriteBinaryChunk> Tag too large for the format"};
    return WriteChunk(tag, name, o, error, depth, limit);
}

bool WriteBinarySoup(const Soup& soup, TStream& stream, std::string* error) {
    // The tree is written to memory first, so on failure nothing reaches the stream.
    std::string bytes;
    if (!WriteBinarySoup(soup, bytes, error))
        return false;
    stream.WriteBytes(bytes.data(), bytes.size());
    return true;
}
