// Content packages written one entry at a time and read one entry at a time,
// over the binary tag format's chunk lists (see binary_format.h).
#include "tags/cdp_stream.h"

#include <algorithm>
#include <cstring>

#include "platform/file_system.h"
#include "tags/binary_format.h"
#include "tags/kuid_collect.h"

namespace fs = platform::fs;

namespace {

constexpr char kMagic[4] = {'O', 'C', 'S', '$'};
constexpr uint32_t kHeaderSize = 16;
// A body must stay below this size (the format's size words are signed).
constexpr uint64_t kMaxBody = 0x80000000u;
// Bytes gathered before they go to the file; larger payloads go straight.
constexpr size_t kWriteBuffer = size_t(1) << 20;
// Bytes read at once while chunk headers are walked.
constexpr size_t kReadWindow = size_t(64) << 10;
// The longest chunk header: size word, name length, name, NUL, file type.
constexpr size_t kLongestHead = 4 + 1 + 255 + 1;

const char kNotValid[] = "Content could not be read, as the file is not a valid CDP";
const char kDamaged[] = "Content could not be read, as the CDP file is damaged";
const char kNewer[] = "This content requires a newer Velmar version";
const char kWriteFailed[] = "Unable to write archive file. ";

uint32_t Word(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the format and the machine are little-endian
}

std::string Reason(const char* what, const std::string& path, int err) {
    return std::string("Soup::SaveToFileReplacing> ") + what + " '" + path +
           "': " + std::strerror(err);
}

void RemoveAll(KUIDList& list, const KUID& kuid) {
    for (auto it = list.Find(kuid); !it.IsEnd(); it = list.Find(kuid))
        list.EraseAt(it);
}

// Reads a file's body in windows, so that walking the chunk headers of a
// large body reads each header once and skips the payloads between.
class BodyReader {
public:
    BodyReader(int fd, uint32_t bodySize) : fd_(fd), size_(bodySize), buffer_(kReadWindow) {}

    // The count bytes at body offset at (count at most kLongestHead, inside
    // the body), or null when the file cannot be read.
    const uint8_t* At(uint32_t at, size_t count) {
        if (at < start_ || at + count > start_ + filled_) {
            const size_t want = std::min<size_t>(kReadWindow, size_ - at);
            const int64_t got = fs::read_at(fd_, buffer_.data(), want, kHeaderSize + uint64_t(at));
            if (got < 0 || size_t(got) < count)
                return nullptr;
            start_ = at;
            filled_ = size_t(got);
        }
        return buffer_.data() + (at - start_);
    }

    // As TDBBinaryFile::ValidateChunks over the list at body offset list;
    // false also when the file cannot be read.
    bool Validate(uint32_t list, uint32_t length, int depth) {
        if (depth >= kMaxTagDepth)
            return false;
        uint64_t remaining = length;
        uint32_t at = list;
        while (remaining > 5) {
            const uint8_t* p = At(at, 5);
            if (!p)
                return false;
            const uint64_t s = Word(p);
            const uint32_t n = p[4];
            if (s < 2 || s + 4 > remaining || n == 0 || s < n + 2)
                return false;
            p = At(at, 6 + n);
            if (!p || p[4 + n] != 0)
                return false;
            if (p[5 + n] == FileContainer &&
                !Validate(at + 6 + n, static_cast<uint32_t>(s - n - 2), depth + 1))
                return false;
            at += static_cast<uint32_t>(s + 4);
            remaining -= s + 4;
        }
        return true;
    }

private:
    int fd_;
    uint32_t size_;
    std::vector<uint8_t> buffer_;
    uint32_t start_ = 0;
    size_t filled_ = 0;
};

// One chunk of a validated list.
struct ChunkAt {
    std::string name;
    uint8_t fileType = 0;
    uint32_t chunk = 0;    // body offset of the chunk
    uint32_t payload = 0;  // body offset of its payload
    uint32_t length = 0;   // payload bytes
};

// The chunks of a validated list, in order.
bool ListChunks(BodyReader& reader, uint32_t list, uint32_t length, std::vector<ChunkAt>& out) {
    const uint32_t end = list + length;
    for (uint32_t at = list; end - at > 5;) {
        const uint8_t* p = reader.At(at, 5);
        if (!p)
            return false;
        const uint32_t size = Word(p);
        const uint32_t n = p[4];
        p = reader.At(at, 6 + n);
        if (!p)
            return false;
        ChunkAt c;
        c.name.assign(reinterpret_cast<const char*>(p + 5),
                      ::strnlen(reinterpret_cast<const char*>(p + 5), n));
        c.fileType = p[5 + n];
        c.chunk = at;
        c.payload = at + 6 + n;
        c.length = size - n - 2;
        out.push_back(std::move(c));
        at += 4 + size;
    }
    return true;
}

// Reads count body bytes at offset into to.
bool ReadBody(int fd, uint32_t offset, uint32_t count, uint8_t* to) {
    return count == 0 ||
           fs::read_at(fd, to, count, kHeaderSize + uint64_t(offset)) == int64_t(count);
}

// A tree over a list of the file's body, read into memory at its own
// alignment; null when it cannot be read.
Soup LoadList(int fd, int32_t version, uint32_t offset, uint32_t length) {
    if (length == 0) {
        Soup empty;
        empty.EnsureContainer();
        return empty;
    }
    Ref<TDBBinaryFile> file = TDBBinaryFile::Create();
    if (!file->LoadBody(version, length, offset,
                        [&](uint8_t* to) { return ReadBody(fd, offset, length, to); }))
        return Soup();
    return Soup::FromChunk(file->GetRootSoup());
}

}  // namespace

// ---- writing

// The temporary file, written through a buffer; the first failure is kept.
class CDPPackageWriter::Sink final : public BinarySink {
public:
    Sink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {
        buffer_.reserve(kWriteBuffer);
    }
    ~Sink() override {
        if (fd_ >= 0)
            (void)fs::close(fd_);  // abandoned: the file is removed by the owner
    }

    uint64_t Size() const override { return flushed_ + buffer_.size(); }
    void Append(const void* bytes, size_t count) override {
        if (!error_.empty())
            return;
        if (buffer_.size() + count > kWriteBuffer) {
            Flush();
            if (count >= kWriteBuffer) {
                Put(bytes, count);
                return;
            }
        }
        const auto* p = static_cast<const uint8_t*>(bytes);
        buffer_.insert(buffer_.end(), p, p + count);
    }
    void Patch(uint64_t at, uint32_t word) override {
        if (!error_.empty())
            return;
        if (at >= flushed_) {
            std::memcpy(buffer_.data() + (at - flushed_), &word, 4);
            return;
        }
        // Already in the file: written in place, then back to the end.
        int err = 0;
        if (fs::seek(fd_, int64_t(at), fs::Whence::kSet, &err) < 0 ||
            fs::write(fd_, &word, 4, &err) < 0 ||
            fs::seek(fd_, int64_t(flushed_), fs::Whence::kSet, &err) < 0)
            error_ = Reason("cannot write", path_, err);
    }
    // Writes what is gathered, syncs and closes; false with the reason.
    bool Close(std::string& why) {
        Flush();
        int err = 0;
        if (error_.empty() && (err = fs::sync(fd_)) != 0)
            error_ = Reason("cannot flush", path_, err);
        err = fs::close(fd_);
        fd_ = -1;
        if (error_.empty() && err != 0)
            error_ = Reason("cannot close", path_, err);
        why = error_;
        return error_.empty();
    }
    const std::string& Error() const { return error_; }
    void Fail(const std::string& why) {
        if (error_.empty())
            error_ = why;
    }

private:
    void Flush() {
        if (!buffer_.empty())
            Put(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    void Put(const void* bytes, size_t count) {
        int err = 0;
        if (error_.empty() && fs::write(fd_, bytes, count, &err) < 0)
            error_ = Reason("cannot write", path_, err);
        flushed_ += count;
    }

    int fd_;
    std::string path_;
    std::vector<uint8_t> buffer_;
    uint64_t flushed_ = 0;
    std::string error_;
};

CDPPackageWriter::CDPPackageWriter() = default;

CDPPackageWriter::~CDPPackageWriter() {
    if (sink_) {
        std::string why;
        (void)sink_->Close(why);  // abandoned
        (void)fs::unlink(temp_);
    }
}

Nimb::PString CDPPackageWriter::Failed(const std::string& why) {
    Nimb::PString out(kWriteFailed);
    out.Add("%s", why.c_str());
    return out;
}

Nimb::PString CDPPackageWriter::Begin(const std::string& path) {
    if (SoupFormatOf(path, "") != SoupFormat::Binary) {
        beginError_ =
            Nimb::PString("Unable to write archive file. Needs to be .cdp file extension");
        return beginError_;
    }
    // A name of our own, made here, so that no other file (nor a file a link
    // points to) is emptied or deleted on the way.
    int err = 0;
    const int fd = fs::create_unique_file(path + ".~", "", temp_, 0, &err);
    if (fd < 0) {
        beginError_ = Failed(Reason("cannot create a file beside", path, err));
        return beginError_;
    }
    target_ = path;
    sink_ = std::make_unique<Sink>(fd, temp_);
    const uint32_t header[4] = {Word(reinterpret_cast<const uint8_t*>(kMagic)), 1, 0, 0xFFFFFFFFu};
    sink_->Append(header, sizeof header);
    return Nimb::PString();
}

int32_t CDPPackageWriter::FindAsset(const KUID& kuid) const {
    for (size_t i = 0; i < kuids_.size(); ++i)
        if (kuids_[i] == kuid)
            return int32_t(i);
    return -1;
}

Nimb::PString CDPPackageWriter::AddAsset(CDPAsset& entry) {
    const KUID kuid = entry.GetSoup().GetNamedKUID(CDPTags::Kuid, NULL_KUID);
    if (kuid == NULL_KUID)
        return Nimb::PString("Unable to add content as it doesnt not contain a valid KUID");
    if (FindAsset(kuid) != -1) {
        Nimb::PString out;
        out.Setf("Unable to add content as an item with KUID %s is already present",
                 kuid.GetTagString().c_str());
        return out;
    }
    kuids_.push_back(kuid);
    if (!sink_)
        return Nimb::PString();  // Begin failed: Finish reports it
    contents_.PushBack(kuid);
    CollectAssetDependencies(kuid, entry.GetSoup(), dependencies_);
    CollectAssetObsoletes(kuid, entry.GetSoup(), obsoletes_);
    if (kuids_.size() == 1) {
        // The root's first chunk, "assets": its size is patched by Finish.
        assetsAt_ = sink_->Size();
        const std::string_view name = std::string_view(CDPTags::Assets.c_str());
        uint8_t head[kLongestHead];
        std::memset(head, 0xFF, 4);
        head[4] = uint8_t(name.size() + 1);
        std::memcpy(head + 5, name.data(), name.size());
        head[5 + name.size()] = 0;
        head[6 + name.size()] = FileContainer;
        sink_->Append(head, 7 + name.size());
    }
    // A failure shows when the package is finished, as a whole-package write
    // reports it; nothing more is written after it.
    std::string why;
    entry.GetSoup().EnsureContainer();
    if (sink_->Error().empty() &&
        !WriteBinaryChunk(*entry.GetSoup().Chunk(), TagName(kuid.GetTagString()), 1, *sink_, &why))
        sink_->Fail("Soup::SaveToFileReplacing> " + target_ + ": " + why);
    return Nimb::PString();
}

Nimb::PString CDPPackageWriter::Finish() {
    if (!sink_)
        return beginError_.IsEmpty() ? Nimb::PString(kWriteFailed) : beginError_;
    if (!kuids_.empty()) {
        const uint64_t assetsSize = sink_->Size() - assetsAt_ - 4;
        if (assetsSize <= 0xFFFFFFFFu)
            sink_->Patch(assetsAt_, uint32_t(assetsSize));
        // The tables as CDPArchive::RebuildTables leaves them, in its order.
        for (auto it = contents_.Begin(); !it.IsEnd(); it.Next())
            RemoveAll(dependencies_, *it);
        Soup tail;
        tail.EnsureContainer();
        const std::pair<const Nimb::PString*, const KUIDList*> tables[] = {
            {&CDPTags::ContentsTable, &contents_},
            {&CDPTags::KuidTable, &dependencies_},
            {&CDPTags::ObsoleteTable, &obsoletes_},
        };
        for (const auto& [name, list] : tables) {
            Soup table;
            KUIDListToSoup(*list, table);
            tail.Chunk()->AddTag(TagName(*name), table.Chunk());
        }
        tail.SetNamedString(CDPTags::Kind, CDPTags::Archive);
        tail.SetNamedInt(CDPTags::PackageVersion, 1);
        TagEntryList children;
        tail.Chunk()->GetAllTags(children);
        std::string why;
        for (const auto& [name, tag] : children) {
            if (sink_->Error().empty() && !WriteBinaryChunk(*tag, name, 0, *sink_, &why))
                sink_->Fail("Soup::SaveToFileReplacing> " + target_ + ": " + why);
        }
        if (assetsSize > 0xFFFFFFFFu)
            sink_->Fail("Soup::SaveToFileReplacing> " + target_ +
                        ": WriteBinaryChunk> Tag too large for the format");
    }
    const uint64_t body = sink_->Size() - kHeaderSize;
    if (body >= kMaxBody)
        sink_->Fail("Soup::SaveToFileReplacing> " + target_ +
                    ": WriteBinarySoup> Tree too large for the format");
    else
        sink_->Patch(12, kuids_.empty() ? 0u : uint32_t(body));
    std::string why;
    bool ok = sink_->Close(why);
    sink_.reset();
    int err = 0;
    if (ok && (err = fs::rename(temp_, target_)) != 0) {
        why = Reason("cannot rename to", target_, err);
        ok = false;
    }
    if (!ok) {
        (void)fs::unlink(temp_);
        return Failed(why);
    }
    const size_t slash = target_.find_last_of('/');
    (void)fs::sync_directory(
        slash == std::string::npos ? "."
        : slash == 0               ? "/"
                     : target_.substr(0, slash));  // best effort: the rename has happened
    return Nimb::PString();
}

// ---- reading

CDPPackageReader::CDPPackageReader() = default;

CDPPackageReader::~CDPPackageReader() {
    if (fd_ >= 0)
        (void)fs::close(fd_);  // read only
}

Nimb::PString CDPPackageReader::Refuse(const char* why) {
    if (fd_ >= 0)
        (void)fs::close(fd_);  // read only
    fd_ = -1;
    entries_.clear();
    tables_.Clear();
    return Nimb::PString(why);
}

uint32_t CDPPackageReader::CountAssets() const {
    return text_ ? whole_.CountAssets() : uint32_t(entries_.size());
}

CDPAsset CDPPackageReader::GetAsset(uint32_t index) const {
    if (text_)
        return whole_.GetAsset(index);
    if (index >= entries_.size() || !entries_[index].container || fd_ < 0)
        return CDPAsset();
    const Entry& e = entries_[index];
    return CDPAsset(LoadList(fd_, version_, e.payload, e.length));
}

Nimb::PString CDPPackageReader::Open(const Nimb::PString& database, const std::string& path) {
    Refuse("");
    text_ = false;
    const SoupFormat format = SoupFormatOf(path, "");
    if (format == SoupFormat::Text) {
        text_ = true;
        Nimb::PString r = whole_.Open(database, path);
        tables_ = whole_.GetSoup();
        return r;
    }
    if (format != SoupFormat::Binary)
        return Refuse(kNotValid);
    const std::string full =
        TagFilePath(database.IsEmpty() ? nullptr : database.c_str(), path, true);
    fs::Stat st;
    if (fs::stat(full, st) != 0 || !st.is_file || st.size > kMaxBody + kHeaderSize)
        return Refuse(kNotValid);
    fd_ = fs::open(full, fs::kRead);
    if (fd_ < 0)
        return Refuse(kNotValid);
    uint8_t header[kHeaderSize];
    if (fs::read_at(fd_, header, kHeaderSize, 0) != int64_t(kHeaderSize) ||
        std::memcmp(header, kMagic, 4) != 0)
        return Refuse(kNotValid);
    version_ = int32_t(Word(header + 4));
    const uint32_t bodySize = Word(header + 12);
    // An empty, oversized, damaged or unknown body has no tree: no "kind".
    if (bodySize == 0 || bodySize >= kMaxBody || kHeaderSize + uint64_t(bodySize) > st.size ||
        (version_ != 0 && version_ != 1))
        return Refuse(kNotValid);
    BodyReader reader(fd_, bodySize);
    std::vector<ChunkAt> root;
    if (!reader.Validate(0, bodySize, 0) || !ListChunks(reader, 0, bodySize, root))
        return Refuse(kNotValid);

    // The tables: every root chunk but the first "assets", read into memory.
    const ChunkAt* assets = nullptr;
    std::vector<uint8_t> rest;
    for (const ChunkAt& c : root) {
        if (!assets && c.name == std::string_view(CDPTags::Assets.c_str())) {
            assets = &c;
            continue;
        }
        const uint32_t whole = c.payload + c.length - c.chunk;
        const size_t at = rest.size();
        rest.resize(at + whole);
        if (!ReadBody(fd_, c.chunk, whole, rest.data() + at))
            return Refuse(kNotValid);
    }
    if (!rest.empty()) {
        Ref<TDBBinaryFile> file = TDBBinaryFile::Create();
        if (!file->LoadBody(version_, uint32_t(rest.size()), 0, [&](uint8_t* to) {
                std::memcpy(to, rest.data(), rest.size());
                return true;
            }))
            return Refuse(kNotValid);
        tables_ = Soup::FromChunk(file->GetRootSoup());
    }
    if (!tables_.GetNamedString(CDPTags::Kind).PString().EqualsIgnoreCase(CDPTags::Archive))
        return Refuse(kNotValid);

    std::vector<ChunkAt> list;
    if (assets && assets->fileType == FileContainer &&
        !ListChunks(reader, assets->payload, assets->length, list))
        return Refuse(kNotValid);
    if (tables_.GetNamedSoup(CDPTags::ContentsTable).CountTags() != list.size())
        return Refuse(kDamaged);
    if (tables_.GetNamedInt(CDPTags::PackageVersion, 0) != 1)
        return Refuse(kNewer);
    // A file reference would copy any local file of the user's into the
    // installed content; only entries made in this process may carry one.
    // Each entry's own tags are read for the check, without its files.
    for (const ChunkAt& c : list) {
        entries_.push_back({c.payload, c.length, c.fileType == FileContainer});
        if (c.fileType != FileContainer)
            continue;
        std::vector<ChunkAt> tags;
        if (!ListChunks(reader, c.payload, c.length, tags))
            return Refuse(kNotValid);
        for (const ChunkAt& t : tags) {
            if (t.name != CDPTags::Compression.c_str())
                continue;
            // The first "compression" is the one a lookup by name finds.
            Soup one = LoadList(fd_, version_, t.chunk, t.payload + t.length - t.chunk);
            if (one.GetNamedString(CDPTags::Compression) == TagName(CDPTags::FilePath))
                return Refuse(kDamaged);
            break;
        }
    }
    return Nimb::PString();
}
