// HTMLBuffer and GSOHTMLBuffer: the buffer's growth and escaping, and the
// HTMLBuffer natives.
#include "script/bindings/html_buffer.h"

#include <cstring>

#include "script/bindings/params.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"

using GSRuntime::GSStack;

GSRuntime::GSClass* GSOHTMLBuffer::class_ = nullptr;

HTMLBuffer::HTMLBuffer(bool withPrefix) { Clear(withPrefix); }

void HTMLBuffer::Print(const char* text, std::size_t length) {
    if (!text || length == 0)
        return;
    if (storage_.size() < used_ + length)
        storage_.resize(length + 2 * storage_.size());
    std::memcpy(storage_.data() + used_, text, length);
    used_ += length;
}

void HTMLBuffer::PrintCString(const char* text) {
    if (text)
        Print(text, std::strlen(text));
}

void HTMLBuffer::Escape(const char* text) {
    if (!text || !*text)
        return;
    empty_ = false;
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\n':
        case '\r':
            out += "<br>";
            // The other half of a CR LF or LF CR pair ends the same line.
            if ((p[1] == '\n' || p[1] == '\r') && p[1] != p[0])
                ++p;
            break;
        default:
            out += *p;
        }
    }
    Print(out.data(), out.size());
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

void GSOHTMLBuffer::PrintNative(GSStack* stack) {
    Nimb::String text;
    if (stack->CurrentFrame().GetStringParam(1, &text, true))
        Print(text.Text(), text.Length());
}

void GSOHTMLBuffer::EscapeNative(GSStack* stack) {
    Nimb::PString text;
    if (stack->CurrentFrame().GetPStringParam(1, &text, true))
        Escape(text.c_str());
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
