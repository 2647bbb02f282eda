// The binary "OCS$" tag format (.chump, .cdp, request bodies).
//
// Layout, little-endian: "OCS$", version (1), reserved (0), body size, then
// the body: the chunk list of the root. A chunk is its size (bytes after the
// size word), the name length with the NUL (1..255), the name and a NUL, a
// file-type byte and the payload (a chunk list for a container).
//
// A loaded file is served lazily: the body is checked once, then views walk
// it on demand; changes live in an overlay beside the body.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "tags/soup.h"

class TStream;

// File types of the chunks.
enum : uint8_t {
    FileContainer = 0,
    FileInt = 1,
    FileFloat = 2,
    FileText = 3,
    FileRaw = 4,
    FileNull = 5,
    FileRawAligned = 12,
    FileKUID = 13,
};

class OCSFile : public ReferenceCountMP {
public:
    virtual bool Load(const uint8_t* data, size_t size) = 0;
    virtual Ref<OCSChunk> GetRootSoup() = 0;
};

class TDBBinarySoup;

class TDBBinaryFile final : public OCSFile {
public:
    static Ref<TDBBinaryFile> Create() { return Ref<TDBBinaryFile>::Adopt(new TDBBinaryFile); }
    ~TDBBinaryFile() override;

    // Loads a whole file image. False when it is not a tag file; a damaged
    // body loads as a file without a tree.
    bool Load(const uint8_t* data, size_t size) override;
    // The same from a stream's position.
    bool Load(TStream& stream);
    // A body of size bytes (a chunk list) that fill writes, for a file of the
    // given version. The body starts at offset mod 16 of an aligned block, so
    // that aligned payloads of a list taken from a larger body (at that
    // offset) land as they did there. False when fill fails or there is no
    // memory; a damaged list loads as a file without a tree.
    bool LoadBody(int32_t version, uint32_t size, uint64_t offset,
                  const std::function<bool(uint8_t*)>& fill);
    // The root container view, or the empty chunk (no body, unknown version).
    Ref<OCSChunk> GetRootSoup() override;

    // True when the chunk list is well formed to the end, nesting included.
    static bool ValidateChunks(const uint8_t* list, uint32_t length, int depth = 0);

    int32_t Version() const { return version_; }
    uint32_t BodySize() const { return bodySize_; }
    const uint8_t* Body() const { return body_; }
    bool Changed() const { return changed_; }
    // True after a load that found no tag file, a damaged body or an unknown version.
    bool Damaged() const { return damaged_; }

private:
    friend class TDBBinarySoup;
    struct ListState;
    // True when the tree holds a view of this file or bytes it owns.
    bool Mentions(const OCSChunk& tag) const;
    // A copy of the tree that no longer refers to this file, so that the
    // overlay never keeps its own file alive.
    Ref<OCSChunk> Detach(const Ref<OCSChunk>& tag) const;
    TDBBinaryFile();
    void FreeBody();
    // Allocates the body of bodySize_ bytes when no more than 'available'
    // bytes follow the header and it is under 2 GiB; otherwise, or when
    // memory runs out, the body size becomes 0 and the result is false.
    bool ReserveBody(uint64_t available);
    // Checks a body that has been read in full; a damaged one is dropped.
    bool AcceptBody();
    // The per-list overlay and index, made on first use of the list.
    ListState& StateOf(uint32_t list, uint32_t length);

    int32_t version_ = -1;
    uint32_t bodySize_ = 0;
    uint8_t* body_ = nullptr;
    uint32_t bodyShift_ = 0;  // body_ lies this far into its aligned block
    bool changed_ = false;
    bool damaged_ = false;
    std::unordered_map<uint32_t, std::unique_ptr<ListState>> lists_;
};

// A container view over one chunk list of a loaded file.
class TDBBinarySoup final : public OCSChunk {
public:
    TAG_MEMORY_OPERATORS
    TDBBinarySoup(Ref<TDBBinaryFile> file, uint32_t list, uint32_t length)
        : file_(std::move(file)), list_(list), length_(length) {}

    Ref<OCSChunk> GetTag(const TagName& name) const override { return GetTagByName(name); }
    Ref<OCSChunk> GetTagByName(const TagName& name) const override;
    uint32_t GetTagCount() const override;
    bool GetTagAt(uint32_t index, TagName& name, Ref<OCSChunk>& tag) const override;
    void GetAllTags(TagEntryList& out) const override;
    void SortTags() override {}  // a loaded container keeps its order
    void AddTag(const TagName& name, Ref<OCSChunk> tag) override;
    void RemoveTag(Ref<OCSChunk> tag) override;
    Ref<OCSChunk> CreateTag(int32_t type, OCSRawData raw) const override;
    int32_t GetType() const override { return TagContainer; }

    // The tag for the chunk at a body offset.
    Ref<OCSChunk> MakeTagView(uint32_t chunk) const;
    const TDBBinaryFile* File() const { return file_.get(); }
    uint32_t List() const { return list_; }

private:
    TDBBinaryFile::ListState& State() const;

    Ref<TDBBinaryFile> file_;
    uint32_t list_;
    uint32_t length_;
};

// A value view over one chunk's payload (or a copy of it).
class TDBDataChunk final : public OCSChunk {
public:
    TAG_MEMORY_OPERATORS
    TDBDataChunk(Ref<TDBBinaryFile> file, OCSRawData raw, int32_t type, uint32_t payload)
        : file_(std::move(file)), raw_(std::move(raw)), type_(type), payload_(payload) {}
    const uint8_t* GetData() const override { return raw_.data(); }
    uint32_t GetDataSize() const override { return raw_.size(); }
    int32_t GetType() const override { return type_; }
    const OCSRawData* SharedRaw() const override { return &raw_; }
    const TDBBinaryFile* File() const { return file_.get(); }
    uint32_t Payload() const { return payload_; }

private:
    Ref<TDBBinaryFile> file_;
    OCSRawData raw_;
    int32_t type_;
    uint32_t payload_;
};

// Loads a file image into out: the root view, or null. Returns the load's result.
// *damaged, when given, tells a damaged file from an empty tree.
bool ReadBinarySoup(Soup& out, const uint8_t* data, size_t size, bool* damaged = nullptr);
bool ReadBinarySoup(Soup& out, TStream& stream);

// Appends the binary form of the tree to out. False, with the reason in
// *error, when a tag cannot be stored (a name that is empty or longer than
// 254 bytes, a body of 2 GiB or more); out is then incomplete. A tree whose
// shared containers expand past the format's size limits stops the writing
// once the output passes them.
bool WriteBinarySoup(const Soup& soup, std::string& out, std::string* error = nullptr);
// The bytes WriteBinarySoup appends for the tree, header included, counted
// without writing them: each shared container is walked once. Past cap
// (below the type's maximum) it gives cap + 1, as for a tree that holds itself.
uint64_t BinarySoupSize(const Soup& soup, uint64_t cap);
// Writes nothing when the tree cannot be stored; write failures stay in the
// stream's error latch.
bool WriteBinarySoup(const Soup& soup, TStream& stream, std::string* error = nullptr);

// Where WriteBinaryChunk puts its bytes: appended in order; a chunk's size
// word is patched once its payload has been appended.
class BinarySink {
public:
    virtual ~BinarySink() = default;
    // Bytes appended so far.
    virtual uint64_t Size() const = 0;
    virtual void Append(const void* bytes, size_t count) = 0;
    virtual void Patch(uint64_t at, uint32_t word) = 0;
};

// Appends one chunk, as a container's child named name is stored, at the
// nesting depth of the list it goes into (0 for the root's). False as
// WriteBinarySoup (the chunk's limit is 4 GiB); the sink then holds an
// incomplete chunk.
bool WriteBinaryChunk(const OCSChunk& tag, const TagName& name, int depth, BinarySink& out,
                      std::string* error = nullptr);
