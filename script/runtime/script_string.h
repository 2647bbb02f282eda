// Script strings: a native object holding a text, with an embedded instance
// header whose one member cell is the string's handle.
#pragma once

#include <cstdint>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"
#include "script/runtime/array.h"
#include "tags/tag_deps.h"

namespace GSRuntime {

class GSString;

// Read access to a script string's text, as the engine string it stands for
// would give it.
class GSStringText {
public:
    explicit GSStringText(const GSString& string) : string_(string) {}

    // Never null; terminated.
    const char* Text() const;
    std::uint32_t Length() const;
    bool IsEmpty() const { return Length() == 0; }
    std::uint32_t Capacity() const;
    // As Nimb::AnsiString::Find.
    int Find(const char* text, std::uint32_t start = 0) const;
    // A copy as an engine string (a long text's block is shared).
    operator Nimb::String() const;

private:
    const GSString& string_;
};

class GSString : public GSObjectReference {
public:
    // Texts come from scripts, which can double a string in a loop: an edit
    // whose result would pass 64 MiB fails like an allocation failure.
    static constexpr std::size_t kMaxLength = std::size_t{1} << 26;
    // Texts up to this long are kept in the object itself: a script that
    // splits a text into a million short strings takes no block for each.
    static constexpr std::uint32_t kInlineLength = 14;

    // Empty, in the current context.
    GSString();
    GSString(GSContext* context, const char* text);
    // The first n bytes of text, up to a zero byte.
    GSString(GSContext* context, const char* text, std::size_t n);
    GSString(GSContext* context, const Nimb::String& text);
    GSString(GSContext* context, Nimb::String&& text);
    GSString(GSContext* context, const Nimb::PString& text);
    // A copy of other's text, in the current context.
    explicit GSString(const GSString& other);
    ~GSString() override;
    GSString& operator=(const GSString&) = delete;

    GSHandle GetScriptData() const override;

    // target's text becomes this text's [from, to).
    bool GetRange(int from, int to, GSString* target) const;
    // This text's [from, to) is replaced by source's text (removed for null);
    // false, with the text unchanged, when the result would pass kMaxLength.
    bool ReplaceRange(int from, int to, const GSString* source);
    // Appends tail in place, growing the text's block geometrically so that
    // repeated appends copy each byte a bounded number of times; false, with
    // the text unchanged, when the result would pass kMaxLength.
    bool Append(const GSStringText& tail);

    GSStringText Text() const { return GSStringText(*this); }
    // The text becomes text's; the name key is made again after it.
    void SetText(Nimb::String text);
    // As SetText(Nimb::String(text, n)), without a block for a short text.
    void SetText(const char* text, std::size_t n);
    void ToUpper();
    void ToLower();

    // The text as natives look names up by: A to Z lowered and interned (up
    // to a zero byte). Made on first use and kept in a small cache while the
    // text stays, so that a string passed again and again is interned once;
    // the reference holds until the next NameKey or edit of any string.
    const TagName& NameKey() const;

private:
    friend class GSStringText;

    // The last byte of the in-place store: the length of an in-place text,
    // or one of these.
    static constexpr unsigned char kNull = 0xFE;  // the engine's shared empty text
    static constexpr unsigned char kLong = 0xFF;  // an engine string lies in the store

    bool IsLong() const { return store_[kStoreSize - 1] == kLong; }
    bool IsNull() const { return store_[kStoreSize - 1] == kNull; }
    Nimb::String& Long() { return *reinterpret_cast<Nimb::String*>(store_); }
    const Nimb::String& Long() const { return *reinterpret_cast<const Nimb::String*>(store_); }
    const char* Data() const;
    std::uint32_t Size() const;
    // Ends a long text and leaves the null text.
    void Clear();
    // The n bytes at text, n within kInlineLength, in place.
    void SetInline(const char* text, std::uint32_t n);
    // text goes into the store, which holds no engine string yet.
    void SetLong(Nimb::String&& text);
    // Upper- or lower-cases A to Z.
    void ChangeCase(bool upper);
    // Clamps from and to to the text; false when to < from.
    bool Clamp(int& from, int& to) const;
    // Forgets the name key made of the text.
    void DropKey() const;

    static constexpr std::size_t kStoreSize = kInlineLength + 2;
    alignas(Nimb::String) unsigned char store_[kStoreSize];
    GSEmbeddedInstance instance_;
};

}  // namespace GSRuntime
