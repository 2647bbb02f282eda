// Script strings.
#include "script/runtime/script_string.h"

#include <algorithm>
#include <string>
#include <utility>

#include "platform/ascii.h"
#include "script/runtime/context.h"

namespace GSRuntime {

GSString::GSString() : GSObjectReference(kString) { instance_.Init(this, GSContext::GetCurrent()); }

GSString::GSString(GSContext* context, const char* text)
    : GSObjectReference(kString), text_(text ? text : "") {
    instance_.Init(this, context);
}

GSString::GSString(GSContext* context, const Nimb::String& text)
    : GSObjectReference(kString), text_(text) {
    instance_.Init(this, context);
}

GSString::GSString(GSContext* context, Nimb::String&& text)
    : GSObjectReference(kString), text_(std::move(text)) {
    instance_.Init(this, context);
}

GSString::GSString(GSContext* context, const Nimb::PString& text)
    : GSObjectReference(kString), text_(text.c_str(), text.Length()) {
    instance_.Init(this, context);
}

GSString::GSString(const GSString& other) : GSObjectReference(kString), text_(other.text_) {
    instance_.Init(this, GSContext::GetCurrent());
}

GSString::~GSString() { instance_.Done(); }

GSHandle GSString::GetScriptData() const {
    return const_cast<GSEmbeddedInstance&>(instance_).Handle();
}

bool GSString::Clamp(int& from, int& to) const {
    const int length = static_cast<int>(text_.Length());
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
    target->DropKey();
    target->text_ = Nimb::String(text_.Text() + from, static_cast<std::size_t>(to - from));
    return true;
}

bool GSString::ReplaceRange(int from, int to, const GSString* source) {
    if (!Clamp(from, to))
        return false;
    DropKey();
    const char* src = source ? source->text_.Text() : "";
    const std::size_t inserted = source ? source->text_.Length() : 0;
    if (text_.Length() - static_cast<std::size_t>(to - from) + inserted > kMaxLength)
        return false;
    if (text_.IsEmpty()) {
        text_ = Nimb::String(src);
        return true;
    }
    std::string result(text_.Text(), static_cast<std::size_t>(from));
    result += src;
    result.append(text_.Text() + to);
    text_ = Nimb::String(result.c_str(), result.size());
    return true;
}

bool GSString::Append(const Nimb::String& tail) {
    const std::size_t length = std::size_t{text_.Length()} + tail.Length();
    if (length > kMaxLength)
        return false;
    if (tail.IsEmpty())
        return true;
    DropKey();
    const auto needed = static_cast<std::uint32_t>(length);
    if (text_.Capacity() < Nimb::AnsiString::CapacityFor(needed)) {
        const std::size_t doubled = std::size_t{2} * text_.Length();
        text_.Reserve(static_cast<std::uint32_t>(std::min(std::max(length, doubled), kMaxLength)));
    }
    text_.Ins(tail.Text(), text_.Length());
    return true;
}

const TagName& GSString::NameKey() const {
    if (key_.empty() && !text_.IsEmpty())
        key_ =
            TagName::Intern(platform::AsciiLowered(std::string_view(text_.Text(), text_.Length())));
    return key_;
}

}  // namespace GSRuntime
