// Soup handle: structure, typed getters and setters, copies and text dumps.
#include "tags/soup.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "tags/tag_convert.h"
#include "tags/text_format.h"

// A missing tag, the empty chunk and a TagNull tag all become the default handle, so IsNull and an
// absent tag agree here. The plain constructor keeps any tag it is given.
Soup Soup::FromChunk(Ref<OCSChunk> tag) {
    if (!tag || IsEmptyChunk(tag.get()) || tag->GetType() == TagNull)
        return Soup();
    return Soup(std::move(tag));
}

bool Soup::IsNull() const {
    return !tag_ || IsEmptyChunk(tag_.get()) || tag_->GetType() == TagNull;
}

uint32_t Soup::CountTags() const { return tag_ ? tag_->GetTagCount() : 0; }

bool Soup::HasNamedTag(const TagName& name) const {
    if (!tag_)
        return false;
    // The lookup result is used without a null check. A stored child of type TagNull counts as
    // absent.
    return tag_->GetTagByName(name)->GetType() != TagNull;
}

int32_t Soup::GetNamedTagType(const TagName& name) const {
    if (!tag_)
        return TagNull;
    return tag_->GetTagByName(name)->GetType();
}

TagName Soup::GetIndexedTagName(uint32_t index) const {
    TagName name;
    Ref<OCSChunk> tag;
    if (!tag_ || !tag_->GetTagAt(index, name, tag))
        return TagName();
    return name;
}

Soup Soup::GetNamedSoup(const TagName& name) const {
    if (!tag_)
        return Soup();
    Ref<OCSChunk> child = tag_->GetTagByName(name);
    // Only container children become handles, and the handle shares the child, so writes through
    // it change this tree. A child of another type gives a null handle, as a missing one does.
    return child->GetType() == TagContainer ? Soup(std::move(child)) : Soup();
}

Soup Soup::GetIndexedSoup(uint32_t index) const {
    TagName name;
    Ref<OCSChunk> tag;
    if (!tag_ || !tag_->GetTagAt(index, name, tag))
        return Soup();
    return tag->GetType() == TagContainer ? Soup(std::move(tag)) : Soup();
}

OCSRawData Soup::GetNamedRawData(const TagName& name) const {
    if (!tag_)
        return OCSRawData();
    Ref<OCSChunk> child = tag_->GetTagByName(name);
    if (child->GetType() == TagNull)
        return OCSRawData();
    return OCSRawData::MakeView(child);
}

// Tries "0", "1", ... in turn and returns the first name without a live child. With children "0"
// and "2" it returns "1".
TagName Soup::GetUniqueTagName() const {
    char buf[16];
    for (int32_t i = 0;; ++i) {
        std::snprintf(buf, sizeof buf, "%d", i);
        TagName name = TagName::Intern(buf);
        if (!HasNamedTag(name))
            return name;
    }
}

void Soup::EnsureContainer() {
    // A handle that already holds a tag keeps it, even when that tag is not a container.
    if (!tag_)
        tag_ = TDBContainerTag::Create();
}

void Soup::EnsureAndShare(Soup& out) {
    EnsureContainer();
    out.tag_ = tag_;
}

void Soup::Copy(const Soup& source) {
    // The new container is built before tag_ is replaced, so Copy(*this) still reads the old tree.
    // A null source gives an empty container, not a null handle.
    auto copy = TDBContainerTag::Create();
    if (source.tag_)
        copy->CopyFrom(source.tag_);
    tag_ = std::move(copy);
}

void Soup::RemoveNamedTag(const TagName& name) {
    if (!tag_)
        return;
    tag_->RemoveTag(tag_->GetTagByName(name));
}

void Soup::RemoveTag(Ref<OCSChunk> tag) {
    if (tag_ && tag)
        tag_->RemoveTag(std::move(tag));
}

// ---- getters

OCSRawData Soup::Converted(const TagName& name, int32_t type) const {
    if (!tag_)
        return OCSRawData();
    Ref<OCSChunk> child = tag_->GetTagByName(name);
    int32_t from = child->GetType();
    // A failed conversion can still give empty data, so each caller checks the result's size.
    if (from == TagNull)
        return OCSRawData();
    OCSRawData out;
    OCSConvert(from, OCSRawData::MakeView(child), type, out);
    return out;
}

int32_t Soup::GetNamedInt(const TagName& name, int32_t def) const {
    if (!tag_)
        return def;
    Ref<OCSChunk> child = tag_->GetTagByName(name);
    // A stored int is read directly, and one whose size is not 4 gives def without trying a
    // conversion.
    if (child->GetType() == TagInt) {  // no conversion needed: read in place
        if (child->GetDataSize() != 4)
            return def;
        int32_t v;
        std::memcpy(&v, child->GetData(), 4);
        return v;
    }
    OCSRawData r = Converted(name, TagInt);
    if (r.size() != 4)
        return def;
    int32_t v;
    std::memcpy(&v, r.data(), 4);
    return v;
}

bool Soup::GetNamedBool(const TagName& name, bool def) const {
    // def maps to 0 or 1, and any nonzero stored value reads true; 2 gives true.
    return GetNamedInt(name, def ? 1 : 0) != 0;
}

float Soup::GetNamedFloat(const TagName& name, float def) const {
    OCSRawData r = Converted(name, TagFloat);
    if (r.size() != 4)
        return def;
    float v;
    std::memcpy(&v, r.data(), 4);
    return v;
}

KUID Soup::GetNamedKUID(const TagName& name, const KUID& def) const {
    OCSRawData r = Converted(name, TagKUID);
    if (r.size() != 8)
        return def;
    uint32_t words[2];
    std::memcpy(words, r.data(), 8);
    return UnpackKUID(words);
}

std::string Soup::GetNamedText(const TagName& name) const {
    OCSRawData r = Converted(name, TagText);
    if (r.size() < 1)
        return std::string();
    const char* p = reinterpret_cast<const char*>(r.data());
    const void* nul = std::memchr(p, 0, r.size());
    // The text is cut at its first NUL, so "ab\0" gives "ab". With no NUL the whole buffer is
    // taken.
    return std::string(p, nul ? static_cast<size_t>(static_cast<const char*>(nul) - p) : r.size());
}

TagName Soup::GetNamedString(const TagName& name) const {
    return TagName::Intern(GetNamedText(name));
}

bool Soup::GetNamedFloatArray(const TagName& name, std::vector<float>& out) const {
    out.clear();
    OCSRawData r = Converted(name, TagFloat);
    if (r.size() < 4)
        return false;
    // Bytes past a multiple of 4 are dropped, so 10 bytes give 2 floats. Fewer than 4 bytes return
    // false and leave out empty.
    out.resize(r.size() / 4);
    std::memcpy(out.data(), r.data(), out.size() * 4);
    return true;
}

// ---- setters

void Soup::Put(const TagName& name, int32_t type, OCSRawData raw) {
    EnsureContainer();
    // Container tags replace the child in place. Other tag kinds fall back to remove-then-append,
    // which moves the child to the end.
    if (auto* c = dynamic_cast<TDBContainerTag*>(tag_.get())) {
        c->Replace(name, c->CreateTag(type, std::move(raw)));
        return;
    }
    RemoveNamedTag(name);
    tag_->AddTag(name, tag_->CreateTag(type, std::move(raw)));
}

void Soup::SetNamedInt(const TagName& name, int32_t value) {
    Put(name, TagInt, OCSRawData::MakeCopy(4, &value));
}

void Soup::SetNamedFloat(const TagName& name, float value) {
    Put(name, TagFloat, OCSRawData::MakeCopy(4, &value));
}

void Soup::SetNamedKUID(const TagName& name, const KUID& value) {
    uint32_t words[2];
    PackKUID(value, words);
    Put(name, TagKUID, OCSRawData::MakeCopy(8, words));
}

void Soup::SetNamedFloatArray(const TagName& name, const std::vector<float>& values) {
    EnsureContainer();
    // An empty array removes the child instead of storing an empty float tag, so
    // GetNamedFloatArray then returns false. The handle still becomes a container.
    if (values.empty()) {
        RemoveNamedTag(name);
        return;
    }
    Put(name, TagFloat,
        OCSRawData::MakeCopy(static_cast<uint32_t>(values.size() * 4), values.data()));
}

void Soup::SetNamedString(const TagName& name, const TagName& value) {
    SetNamedText(name, value.View());
}

void Soup::SetNamedText(const TagName& name, std::string_view value) {
    // Empty text is stored as a TagText with no data, which GetNamedText reads back as "".
    Put(name, TagText, value.empty() ? OCSRawData() : OCSRawData::MakeText(value));
}

// HasNamedTag reports false for this child afterwards.
void Soup::SetNamedNull(const TagName& name) { Put(name, TagNull, OCSRawData()); }

void Soup::SetNamedSoup(const TagName& name, Soup& other) {
    EnsureContainer();
    // A null other gets a container first, so both trees share one tag and later writes through
    // other show up here.
    other.EnsureContainer();
    if (auto* c = dynamic_cast<TDBContainerTag*>(tag_.get())) {
        c->Replace(name, other.tag_);
        return;
    }
    RemoveNamedTag(name);
    tag_->AddTag(name, other.tag_);
}

// ---- text dumps

void Soup::LogAsText() const { (void)LogAsText(std::numeric_limits<size_t>::max()); }

bool Soup::LogAsText(size_t limit) const {
    std::string text;
    text.reserve(512);
    // Text over the limit logs nothing.
    if (!WriteTextSoup(*this, text, limit))
        return false;
    WriteTagLogLine(text);
    return true;
}

void Soup::PrintAsText() const {
    std::string text;
    WriteTextSoup(*this, text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}
