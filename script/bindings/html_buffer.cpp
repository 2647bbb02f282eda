// HTMLBuffer and GSOHTMLBuffer: the buffer's growth and escaping, and the
// HTMLBuffer natives.
#include "script/bindings/html_buffer.h"

#include <algorithm>
#include <cstring>

#include "script/bindings/params.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/script_string.h"

using GSRuntime::GSStack;

GSRuntime::GSClass* GSOHTMLBuffer::class_ = nullptr;

HTMLBuffer::HTMLBuffer(bool withPrefix) { Clear(withPrefix); }

bool HTMLBuffer::Print(const char* text, std::size_t length) {
    if (!text || length == 0)
        return true;
    if (length > kMaxText - used_)
        return false;
    if (storage_.size() < used_ + length)
        storage_.resize(std::min(length + 2 * storage_.size(), kMaxText));
    std::memcpy(storage_.data() + used_, text, length);
    used_ += length;
    return true;
}

void HTMLBuffer::PrintCString(const char* text) {
    if (text)
        (void)Print(text, std::strlen(text));
}

namespace {

// The entity or break that stands for *p, or null for a byte kept as it is;
// *skip says whether the byte after it goes with it.
const char* EscapeOf(const char* p, bool* skip) {
    *skip = false;
    switch (*p) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '\n':
    case '\r':
        // The other half of a CR LF or LF CR pair ends the same line.
        *skip = (p[1] == '\n' || p[1] == '\r') && p[1] != p[0];
        return "<br>";
    default:
        return nullptr;
    }
}

}  // namespace

bool HTMLBuffer::Escape(const char* text) {
    if (!text || !*text)
        return true;
    // Measured first: a text of entities grows five times over.
    std::size_t length = 0;
    bool skip = false;
    for (const char* p = text; *p; p += skip ? 2 : 1) {
        const char* entity = EscapeOf(p, &skip);
        length += entity ? std::strlen(entity) : 1;
    }
    if (length > kMaxText - used_)
        return false;
    std::string out;
    out.reserve(length);
    for (const char* p = text; *p; p += skip ? 2 : 1) {
        if (const char* entity = EscapeOf(p, &skip))
            out += entity;
        else
            out += *p;
    }
    if (!Print(out.data(), out.size()))
        return false;
    empty_ = false;
    return true;
}

Nimb::PString HTMLBuffer::AsString() const {
    if (used_ == 0)
        return Nimb::PString();
    const void* zero = std::memchr(storage_.data(), 0, used_);
    const std::size_t length =
        zero ? std::size_t(static_cast<const char*>(zero) - storage_.data()) : used_;
    return Nimb::PString(storage_.data(), length);
}

void HTMLBuffer::Clear(bool withPrefix) {
    storage_.clear();
    storage_.shrink_to_fit();
    used_ = 0;
    empty_ = true;
    if (withPrefix)
        PrintCString(kPrefix);
}

GSOHTMLBuffer::GSOHTMLBuffer(GSRuntime::GSContext* context) : HTMLBuffer(false) {
    SetScriptClass(class_, context);
}

bool GSOHTMLBuffer::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

// ---- natives

void GSOHTMLBuffer::ClearNative(GSStack*) { Clear(false); }

void GSOHTMLBuffer::IsEmptyNative(GSStack* stack) { stack->PushValue(IsEmpty() ? 1 : 0); }

void GSOHTMLBuffer::AsStringNative(GSStack* stack) {
    stack->PushPString(stack->FindContext(), AsString());
}

// A text that would take the buffer past a script string's cap fails the
// thread as such a string would, and leaves the buffer as it was.
void GSOHTMLBuffer::PrintNative(GSStack* stack) {
    Nimb::String text;
    if (stack->CurrentFrame().GetStringParam(1, &text, true) && !Print(text.Text(), text.Length()))
        GSRuntime::GSStringTooLong();
}

void GSOHTMLBuffer::EscapeNative(GSStack* stack) {
    Nimb::PString text;
    if (stack->CurrentFrame().GetPStringParam(1, &text, true) && !Escape(text.c_str()))
        GSRuntime::GSStringTooLong();
}

namespace {

// HTMLBufferStatic is a static class: no native object is bound to it, so
// its native makes the buffer in the context of the calling script.
class ConstructNative : public GSRuntime::GSNativeFunction {
public:
    ConstructNative()
        : GSNativeFunction(GSOHTMLBuffer::kStaticClassName,
                           "$HTMLBuffer@HTMLBufferStatic::Construct()") {}
    bool Call(GSRuntime::GSObjectReference*, GSStack* stack) override {
        if (GSRuntime::GSContext* context = stack->FindContext())
            GSBindings::PushNewObject(stack, new GSOHTMLBuffer(context), GSOHTMLBuffer::Class());
        return true;
    }
};

}  // namespace

void GSOHTMLBuffer::RegisterNatives(GSMachine& machine) {
    static const GSBindings::MemberNative<GSOHTMLBuffer> kNatives[] = {
        {"$void@HTMLBuffer::Clear()", &GSOHTMLBuffer::ClearNative},
        {"$bool@HTMLBuffer::IsEmpty()", &GSOHTMLBuffer::IsEmptyNative},
        {"$string@HTMLBuffer::AsString()", &GSOHTMLBuffer::AsStringNative},
        {"$void@HTMLBuffer::Print(string)", &GSOHTMLBuffer::PrintNative},
        {"$void@HTMLBuffer::Escape(string)", &GSOHTMLBuffer::EscapeNative},
    };
    GSBindings::AddMemberNatives(machine, kClassName, kNatives);
    machine.AddNativeFunction(new ConstructNative);
}
