// Script strings: a native object holding a text, with an embedded instance
// header whose one member cell is the string's handle.
#pragma once

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"
#include "script/runtime/array.h"
#include "tags/tag_deps.h"

namespace GSRuntime {

class GSString : public GSObjectReference {
public:
    // Texts come from scripts, which can double a string in a loop: an edit
    // whose result would pass 64 MiB fails like an allocation failure.
    static constexpr std::size_t kMaxLength = std::size_t{1} << 26;

    // Empty, in the current context.
    GSString();
    GSString(GSContext* context, const char* text);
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
    bool Append(const Nimb::String& tail);

    const Nimb::String& Text() const { return text_; }
    // For a change of the text: the name key is made again after it.
    Nimb::String& Text() {
        DropKey();
        return text_;
    }

    // The text as natives look names up by: A to Z lowered and interned (up
    // to a zero byte). Made on first use and kept while the text stays, so
    // that a string passed again and again is interned once.
    const TagName& NameKey() const;

private:
    // Clamps from and to to the text; false when to < from.
    bool Clamp(int& from, int& to) const;
    void DropKey() {
        if (!key_.empty())
            key_ = TagName();
    }

    Nimb::String text_;
    mutable TagName key_;
    GSEmbeddedInstance instance_;
};

}  // namespace GSRuntime
