// Script strings.
#include "script/runtime/script_string.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "platform/ascii.h"
#include "script/runtime/context.h"
#include "script/runtime/id_table.h"

namespace GSRuntime {

namespace {

// The name keys of the strings natives looked names up by, one entry per
// hash of the object id: a string of the millions a script may make carries
// no key of its own. Constant-initialised and never destroyed, as
// strings may still end in static destructors at exit.
struct NameKeyEntry {
    std::uint32_t id = 0;
    TagName key;
};
constexpr std::uint32_t kNameKeys = 256;  // one per value of a hash's top byte
constinit Immortal<std::array<NameKeyEntry, kNameKeys>> g_nameKeys{};

NameKeyEntry& NameKeyOf(std::uint32_t id) {
    // Ids are the cells of 16-aligned objects: their low bits say nothing.
    return g_nameKeys.value[(id * 0x9E3779B1u) >> 24];
}

// Out of line: a string passed again and again finds its key made.
[[gnu::noinline]] const TagName& MakeNameKey(NameKeyEntry& entry, std::uint32_t id,
                                             const char* text, std::uint32_t n) {
    entry.key =
        n == 0 ? TagName() : TagName::Intern(platform::AsciiLowered(std::string_view(text, n)));
    entry.id = id;
    return entry.key;
}

}  // namespace

// A script may split a text into a million short strings: each, with its
// arena slot's header, fills one cache line.
static_assert(sizeof(GSString) == 56);

// ---- the text as read ----

const char* GSStringText::Text() const { return string_.Data(); }

std::uint32_t GSStringText::Length() const { return string_.Size(); }

std::uint32_t GSStringText::Capacity() const {
    return string_.IsLong() ? string_.Long().Capacity() : GSString::kInlineLength;
}

int GSStringText::Find(const char* text, std::uint32_t start) const {
    if (string_.IsLong())
        return string_.Long().Find(text, start);
    // The shared empty text finds nothing, not even an empty text.
    if (string_.IsNull() || !text || start > Length())
        return -1;
    const char* base = Text();
    const char* hit = std::strstr(base + start, text);
    return hit ? static_cast<int>(hit - base) : -1;
}

GSStringText::operator Nimb::String() const {
    if (string_.IsLong())
        return string_.Long();
    if (string_.IsNull())
        return Nimb::String();
    return Nimb::String(Text(), Length());
}

// ---- strings ----

GSString::GSString() : GSObjectReference(kString) {
    Clear();
    instance_.Init(this, GSContext::GetCurrent());
}

GSString::GSString(GSContext* context, const char* text) : GSObjectReference(kString) {
    Clear();
    // No text counts as the empty one.
    SetText(text ? text : "", text ? std::strlen(text) : 0);
    instance_.Init(this, context);
}

GSString::GSString(GSContext* context, const char* text, std::size_t n)
    : GSObjectReference(kString) {
    Clear();
    SetText(text, n);
    instance_.Init(this, context);
}

GSString::GSString(GSContext* context, const Nimb::String& text) : GSObjectReference(kString) {
    Clear();
    SetText(text);
    instance_.Init(this, context);
}

GSString::GSString(GSContext* context, Nimb::String&& text) : GSObjectReference(kString) {
    Clear();
    SetText(std::move(text));
    instance_.Init(this, context);
}

GSString::GSString(GSContext* context, const Nimb::PString& text) : GSObjectReference(kString) {
    Clear();
    SetText(text.c_str(), text.Length());
    instance_.Init(this, context);
}

GSString::GSString(const GSString& other) : GSObjectReference(kString) {
    if (other.IsLong())
        SetLong(Nimb::String(other.Long()));
    else
        std::memcpy(store_, other.store_, kStoreSize);
    instance_.Init(this, GSContext::GetCurrent());
}

GSString::~GSString() {
    DropKey();
    Clear();
    instance_.Done();
}

GSHandle GSString::GetScriptData() const {
    return const_cast<GSEmbeddedInstance&>(instance_).Handle();
}

const char* GSString::Data() const {
    return IsLong() ? Long().Text() : reinterpret_cast<const char*>(store_);
}

std::uint32_t GSString::Size() const {
    const unsigned char tag = store_[kStoreSize - 1];
    return tag == kLong ? Long().Length() : tag == kNull ? 0 : tag;
}

void GSString::Clear() {
    if (IsLong())
        Long().~String();
    store_[0] = 0;
    store_[kStoreSize - 1] = kNull;
}

void GSString::SetInline(const char* text, std::uint32_t n) {
    std::memmove(store_, text, n);
    store_[n] = 0;
    store_[kStoreSize - 1] = static_cast<unsigned char>(n);
}

void GSString::SetLong(Nimb::String&& text) {
    new (store_) Nimb::String(std::move(text));
    store_[kStoreSize - 1] = kLong;
}

void GSString::SetText(Nimb::String text) {
    DropKey();
    if (text.IsSharedEmpty()) {
        Clear();
    } else if (text.Length() <= kInlineLength) {
        // text holds its own block: this string's may go first.
        Clear();
        SetInline(text.Text(), text.Length());
    } else if (IsLong()) {
        Long() = std::move(text);
    } else {
        SetLong(std::move(text));
    }
}

void GSString::SetText(const char* text, std::size_t n) {
    if (!text) {
        SetText(Nimb::String());
        return;
    }
    // An engine string made of them would end at a zero byte.
    n = strnlen(text, n);
    if (n > kInlineLength) {
        SetText(Nimb::String(text, n));
        return;
    }
    DropKey();
    // The bytes may be this string's own.
    char copy[kInlineLength];
    std::memcpy(copy, text, n);
    Clear();
    SetInline(copy, static_cast<std::uint32_t>(n));
}

void GSString::ToUpper() { ChangeCase(true); }

void GSString::ToLower() { ChangeCase(false); }

void GSString::ChangeCase(bool upper) {
    DropKey();
    if (IsLong()) {
        upper ? Long().ToUpper() : Long().ToLower();
        return;
    }
    for (auto* p = reinterpret_cast<char*>(store_); *p; ++p)
        *p = upper ? platform::AsciiUpper(*p) : platform::AsciiLower(*p);
}

bool GSString::Clamp(int& from, int& to) const {
    const int length = static_cast<int>(Size());
    if (from < 0)
        from = 0;
    if (to < 0 || to > length)
        to = length;
    return to >= from;
}

bool GSString::GetRange(int from, int to, GSString* target) const {
    if (!target || !Clamp(from, to))
        return false;
    // A from beyond the end (with to clamped to it) has failed above.
    target->SetText(Data() + from, static_cast<std::size_t>(to - from));
    return true;
}

bool GSString::ReplaceRange(int from, int to, const GSString* source) {
    if (!Clamp(from, to))
        return false;
    DropKey();
    const char* src = source ? source->Data() : "";
    const std::size_t inserted = source ? source->Size() : 0;
    if (Size() - static_cast<std::size_t>(to - from) + inserted > kMaxLength)
        return false;
    if (Size() == 0) {
        SetText(src, std::strlen(src));
        return true;
    }
    std::string result(Data(), static_cast<std::size_t>(from));
    result += src;
    result.append(Data() + to);
    SetText(result.c_str(), result.size());
    return true;
}

bool GSString::Append(const GSStringText& tail) {
    const std::size_t length = std::size_t{Size()} + tail.Length();
    if (length > kMaxLength)
        return false;
    if (tail.IsEmpty())
        return true;
    DropKey();
    // As the engine's insertion: the tail up to its first zero byte.
    std::string copy;
    const char* added = tail.Text();
    if (added == Data()) {
        copy = added;
        added = copy.c_str();
    }
    const std::size_t n = std::strlen(added);
    if (!IsLong()) {
        if (Size() + n <= kInlineLength) {
            const std::uint32_t size = Size();
            std::memcpy(store_ + size, added, n);
            store_[size + n] = 0;
            store_[kStoreSize - 1] = static_cast<unsigned char>(size + n);
            return true;
        }
        Nimb::String text(Data(), Size());
        Clear();
        SetLong(std::move(text));
    }
    Nimb::String& text = Long();
    const auto needed = static_cast<std::uint32_t>(length);
    if (text.Capacity() < Nimb::AnsiString::CapacityFor(needed)) {
        const std::size_t doubled = std::size_t{2} * text.Length();
        text.Reserve(static_cast<std::uint32_t>(std::min(std::max(length, doubled), kMaxLength)));
    }
    text.Ins(added, text.Length());
    return true;
}

const TagName& GSString::NameKey() const {
    NameKeyEntry& entry = NameKeyOf(ObjectId());
    return entry.id == ObjectId() ? entry.key : MakeNameKey(entry, ObjectId(), Data(), Size());
}

void GSString::DropKey() const {
    NameKeyEntry& entry = NameKeyOf(ObjectId());
    if (entry.id == ObjectId()) {
        entry.id = 0;
        entry.key = TagName();
    }
}

}  // namespace GSRuntime
