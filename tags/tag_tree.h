// The tag tree: reference-counted tags behind one interface (OCSChunk),
// ordered containers (TDBContainerTag), typed values (TDBDataTag) and shared value bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tags/tag_deps.h"
#include "tags/tag_memory.h"

// Base of every counted object of the tag code. A new object holds one
// reference, owned by its creator.
class ReferenceCountMP {
public:
    ReferenceCountMP() = default;
    ReferenceCountMP(const ReferenceCountMP&) = delete;
    ReferenceCountMP& operator=(const ReferenceCountMP&) = delete;
    virtual ~ReferenceCountMP() = default;
    virtual void ReleaseSelf() { delete this; }

    void AddRef() { count_.fetch_add(1, std::memory_order_relaxed); }
    void Release() {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            ReleaseSelf();
    }
    int32_t RefCount() const { return count_.load(std::memory_order_relaxed); }

    // Adds a reference to obj before releasing the slot's old object, so
    // assigning the object a slot already holds is safe.
    static void AssignPtr(ReferenceCountMP*& slot, ReferenceCountMP* obj);
    // Releases the held reference; the slot keeps its value.
    static void ReleasePtr(ReferenceCountMP* slot);

private:
    std::atomic<int32_t> count_{1};
};

// A holder of one counted reference.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    // Shares obj: adds a reference.
    explicit Ref(T* obj) : p_(obj) {
        if (p_)
            p_->AddRef();
    }
    // Takes over the creator's reference of a new object.
    static Ref Adopt(T* obj) {
        Ref r;
        r.p_ = obj;
        return r;
    }
    Ref(const Ref& o) : p_(o.p_) {
        if (p_)
            p_->AddRef();
    }
    Ref(Ref&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    template <class U>
    Ref(const Ref<U>& o) : p_(o.get()) {
        if (p_)
            p_->AddRef();
    }
    template <class U>
    Ref(Ref<U>&& o) noexcept : p_(o.Detach()) {}
    ~Ref() {
        if (p_)
            p_->Release();
    }
    Ref& operator=(const Ref& o) {
        if (o.p_)
            o.p_->AddRef();
        T* old = p_;
        p_ = o.p_;
        if (old)
            old->Release();
        return *this;
    }
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            T* old = p_;
            p_ = o.p_;
            o.p_ = nullptr;
            if (old)
                old->Release();
        }
        return *this;
    }
    void reset() {
        T* old = p_;
        p_ = nullptr;
        if (old)
            old->Release();
    }
    T* Detach() {
        T* p = p_;
        p_ = nullptr;
        return p;
    }
    void swap(Ref& o) noexcept { std::swap(p_, o.p_); }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

class OCSChunk;

// The bytes of one value; never changed after it is made.
class OCSRawDataCore final : public ReferenceCountMP {
public:
    TAG_MEMORY_OPERATORS
    const uint8_t* data() const { return data_; }
    uint32_t size() const { return size_; }
    bool owned() const { return owned_; }
    // The object that owns the bytes when this core only views them.
    const ReferenceCountMP* source() const { return source_.get(); }
    void ReleaseSelf() override;

private:
    friend class OCSRawData;
    OCSRawDataCore() = default;
    ~OCSRawDataCore() override;

    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    bool owned_ = false;
    bool inline_ = false;  // the bytes follow the core in its own allocation
    Ref<ReferenceCountMP> source_;
};

// A counted pointer to value bytes; null means no bytes.
class OCSRawData {
public:
    OCSRawData() = default;
    OCSRawData(std::nullptr_t) {}

    // Takes a buffer allocated with new uint8_t[]; size 0 frees it and gives null.
    static OCSRawData Adopt(uint8_t* buffer, uint32_t size);
    static OCSRawData MakeCopy(uint32_t size, const void* bytes);
    // Views bytes that the source owns; keeps the source alive.
    static OCSRawData MakeView(uint32_t size, const void* bytes, Ref<ReferenceCountMP> source);
    // Views the tag's own value.
    static OCSRawData MakeView(const Ref<OCSChunk>& tag);
    // A text value: the characters and one NUL.
    static OCSRawData MakeText(std::string_view text);

    const uint8_t* data() const { return core_ ? core_->data() : nullptr; }
    uint32_t size() const { return core_ ? core_->size() : 0; }
    bool IsNull() const { return !core_; }
    explicit operator bool() const { return static_cast<bool>(core_); }
    OCSRawDataCore* core() const { return core_.get(); }

private:
    Ref<OCSRawDataCore> core_;
};

// Content levels a tag tree may have, the root's children being level 0:
// the readers cut or refuse deeper trees and the binary writer refuses them.
constexpr int kMaxTagDepth = 256;

// Value type codes.
enum : int32_t {
    TagNull = 0,
    TagContainer = 1,
    TagRaw = 2,
    TagFloat = 3,
    TagText = 4,
    TagInt = 6,
    TagKUID = 7,
};

using TagEntry = std::pair<TagName, Ref<OCSChunk>>;
using TagEntryList = std::vector<TagEntry>;

// The tag interface; an instance of the class itself is the empty chunk.
class OCSChunk : public ReferenceCountMP {
public:
    virtual Ref<OCSChunk> GetTag(const TagName& name) const;
    virtual Ref<OCSChunk> GetTagByName(const TagName& name) const;
    virtual uint32_t GetTagCount() const;
    virtual bool GetTagAt(uint32_t index, TagName& name, Ref<OCSChunk>& tag) const;
    virtual void GetAllTags(TagEntryList& out) const;
    virtual void SortTags();
    virtual void SwapTags(Ref<OCSChunk> a, Ref<OCSChunk> b);
    virtual void AddTag(const TagName& name, Ref<OCSChunk> tag);
    virtual void RemoveTag(Ref<OCSChunk> tag);
    virtual Ref<OCSChunk> CreateTag(int32_t type, OCSRawData raw) const;
    virtual const uint8_t* GetData() const;
    virtual uint32_t GetDataSize() const;
    virtual int32_t GetType() const;
    virtual void SetData(int32_t type, OCSRawData raw);
    // The value's own bytes when the tag keeps them as raw data (shared by views), else null.
    virtual const OCSRawData* SharedRaw() const { return nullptr; }
};

// The shared empty chunk (one more reference per call).
Ref<OCSChunk> GetEmptyChunk();
bool IsEmptyChunk(const OCSChunk* tag);

// An ordered list of named children; names need not be unique.
class TDBContainerTag final : public OCSChunk {
public:
    TAG_MEMORY_OPERATORS
    static Ref<TDBContainerTag> Create() {
        return Ref<TDBContainerTag>::Adopt(new TDBContainerTag);
    }

    Ref<OCSChunk> GetTag(const TagName& name) const override;
    Ref<OCSChunk> GetTagByName(const TagName& name) const override;
    uint32_t GetTagCount() const override;
    bool GetTagAt(uint32_t index, TagName& name, Ref<OCSChunk>& tag) const override;
    void GetAllTags(TagEntryList& out) const override;
    void SortTags() override;
    void SwapTags(Ref<OCSChunk> a, Ref<OCSChunk> b) override;
    void AddTag(const TagName& name, Ref<OCSChunk> tag) override;
    void RemoveTag(Ref<OCSChunk> tag) override;
    Ref<OCSChunk> CreateTag(int32_t type, OCSRawData raw) const override;
    int32_t GetType() const override { return TagContainer; }

    // Deep copy of source into this tag; data tags share the source's bytes.
    void CopyFrom(Ref<OCSChunk> source);

    // Index of the first child of that name, or -1.
    int64_t FindFirst(const TagName& name) const;
    // Removes the first child of that name (if any) and appends (name, tag);
    // a null tag only removes.
    void Replace(const TagName& name, Ref<OCSChunk> tag);
    const TagEntryList& Entries() const { return entries_; }
    // Appends the entries, moved out of `from`, without any name test.
    void AppendEntries(TagEntryList& from);
    void Reserve(size_t n) { entries_.reserve(n); }

    // The deepest content level at which this container's own children are
    // known to lie (0 for a root), for code that bounds the depth of the
    // trees it builds (see RaiseTagLevels). Never lowered: a container taken
    // out of a deep tree keeps its level.
    int Level() const { return level_; }

private:
    TDBContainerTag() = default;
    ~TDBContainerTag() override;
    void EraseAt(size_t pos);

    friend void RaiseTagLevels(OCSChunk& root, int level);

    uint16_t level_ = 0;  // in the base's tail padding: no larger than before
    TagEntryList entries_;
    // Name -> position of its first child; built for large containers on
    // first lookup, kept on appends, dropped when positions move.
    mutable std::unique_ptr<std::unordered_map<const void*, uint32_t>> index_;
};

// A typed value.
class TDBDataTag final : public OCSChunk {
public:
    TAG_MEMORY_OPERATORS
    static Ref<TDBDataTag> Create(int32_t type, OCSRawData raw) {
        auto t = Ref<TDBDataTag>::Adopt(new TDBDataTag);
        t->SetData(type, std::move(raw));
        return t;
    }
    // A tag that keeps its value bytes in its own allocation (one allocation
    // per value, as the readers make them); with nul a NUL is appended.
    static Ref<TDBDataTag> CreateInline(int32_t type, const void* bytes, uint32_t size,
                                        bool nul = false);

    const uint8_t* GetData() const override { return data_; }
    uint32_t GetDataSize() const override { return size_; }
    int32_t GetType() const override { return type_; }
    void SetData(int32_t type, OCSRawData raw) override {
        type_ = type;
        raw_ = std::move(raw);
        data_ = raw_.data();
        size_ = raw_.size();
    }
    // Null while the bytes are inline: views of them then hold the tag itself.
    const OCSRawData* SharedRaw() const override { return data_ == raw_.data() ? &raw_ : nullptr; }
    void ReleaseSelf() override;

private:
    TDBDataTag() = default;
    OCSRawData raw_;
    const uint8_t* data_ = nullptr;
    uint32_t size_ = 0;
    int32_t type_ = TagNull;
    uint32_t inline_ = 0;  // bytes kept after the object, which SetData leaves allocated
};

// Copies a tree of any tags into new containers and data tags (see TDBContainerTag::CopyFrom).
void CopyTagInto(OCSChunk& target, const Ref<OCSChunk>& source);

// The children of a tag, for a walk of the tree: a TDBContainerTag's own
// list, or those another kind gives (views made on demand, which live as
// long as this object). It points into itself: not to be moved.
class TagChildren {
public:
    explicit TagChildren(const OCSChunk& tag);
    TagChildren(const TagChildren&) = delete;
    TagChildren& operator=(const TagChildren&) = delete;
    const TagEntryList& List() const { return *list_; }

private:
    TagEntryList own_;
    const TagEntryList* list_;
};

// The content levels of the tree below tag: 0 for a data tag, 1 for a
// container without containers, one more per nested container. A container
// shared at several places counts at its deepest; the walk keeps its own
// stack and gives up past cap levels, returning cap + 1 then and for a tree
// that holds itself.
int TagTreeLevels(const OCSChunk& tag, int cap);
// The tags below tag counted at every place they appear, as a copy or a
// writer meets them: a container shared at n places counts n times. The
// walk visits each container once and gives up past cap (which must be
// below the type's maximum), returning cap + 1 then and for a tree that
// holds itself.
uint64_t TagTreeSize(const OCSChunk& tag, uint64_t cap);
// The sum of weigh(entry) over the entries below tag at every place they
// appear, a container's entry counted before its children; for a writer's
// measure of its output. Walked and capped as TagTreeSize.
uint64_t TagTreeWeight(const OCSChunk& tag, uint64_t cap, uint64_t (*weigh)(const TagEntry& entry));
// Records that root's children lie at content level `level` (at least),
// and so on down the tree: each container below gets at least its parent's
// level plus one. Containers of other kinds than TDBContainerTag are not
// recorded. A tree whose levels are already recorded is walked only where
// they rise; level must stay below kMaxTagDepth.
void RaiseTagLevels(OCSChunk& root, int level);
