// Operand stacks and call frames.
#include "script/runtime/stack.h"

#include <cassert>
#include <cstring>

#include "script/runtime/class.h"
#include "script/runtime/native.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/script_string.h"

namespace GSRuntime {

void GSStackFrame::GetFloat(int index, float* out) const {
    // The cell's bits are copied into a float rather than cast, matching how PushFloat stores a
    // float's bits in a cell.
    std::memcpy(out, &Variable(index), sizeof *out);
}

namespace {

enum class StringParam { kText, kNull, kOther };

// What the handle in variable index holds; its text for kText.
StringParam ReadStringParam(const GSStackFrame& frame, int index, const GSString** text) {
    const GSHandle h = frame.Variable(index);
    // A zero handle and a handle bound to no object both read as kNull.
    GSObjectReference* bound = h ? GSScriptInstance::GetObject(h) : nullptr;
    if (!bound)
        return StringParam::kNull;
    if (bound->GetKind() != GSObjectReference::kString)
        return StringParam::kOther;
    *text = static_cast<const GSString*>(bound);
    return StringParam::kText;
}

}  // namespace

bool GSStackFrame::GetStringObjectParam(int index, const GSString** out, bool allowEmpty) const {
    const GSString* text = nullptr;
    *out = nullptr;
    switch (ReadStringParam(*this, index, &text)) {
    case StringParam::kOther:
        return GSParamError("native call mismatch", index);
    case StringParam::kNull:
        return allowEmpty || GSParamError("null string", index);
    case StringParam::kText:
        break;
    }
    *out = text;
    // Interned texts end at their first zero byte.
    const bool empty = text->Text().IsEmpty() || text->Text().Text()[0] == '\0';
    return !empty || allowEmpty || GSParamError("empty string", index);
}

bool GSStackFrame::GetPStringParam(int index, Nimb::PString* out, bool allowEmpty) const {
    const GSString* text = nullptr;
    const bool read = GetStringObjectParam(index, &text, allowEmpty);
    *out = text ? Nimb::PString(text->Text().Text(), text->Text().Length()) : Nimb::PString();
    return read;
}

bool GSStackFrame::GetStringParam(int index, Nimb::String* out, bool allowEmpty) const {
    const GSString* text = nullptr;
    // Unlike GetStringObjectParam, a non-string object is reported as a null string here, not as a
    // mismatch.
    if (ReadStringParam(*this, index, &text) != StringParam::kText) {
        *out = Nimb::String();
        return allowEmpty || GSParamError("null string", index);
    }
    *out = text->Text();
    return !out->IsEmpty() || allowEmpty || GSParamError("empty string", index);
}

// The trailing () zero-initialises every cell.
GSStack::GSStack() : cells_(new std::uint32_t[kCapacity]()) {}

GSStack::~GSStack() {
    // Frames' handles are released before the cells that hold them are freed.
    Clear();
    delete[] cells_;
}

void GSStack::PushFloat(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PushValue(bits);
}

void GSStack::ReportOverflow() const {
    ScriptPrint("GSStack overflow...");
    auto* self = const_cast<GSStack*>(this);
    // Frames are walked from the innermost outward through their previous links until the index is
    // negative.
    for (int f = frame_; f >= 0; f = GSStackFrame(self, f).GetPrevious()) {
        GSFunction* fn = GSStackFrame(self, f).GetFunction();
        ScriptPrint("function %s", fn ? fn->name.c_str() : "");
    }
}

void GSStack::ReportReturnDiff(int diff) { ScriptPrint("GSStack::ReturnValue> diff=%d", diff); }

bool GSStack::PassesHandles(const GSFunction* caller, std::int32_t position,
                            const GSFunction* callee, int objectCell) const {
    // A call with no caller function always passes.
    if (!caller)
        return true;
    // Bit i: cell objectCell + i holds a call's handle result.
    std::uint64_t results = 0;
    // results_ is a bit array of 64-bit words. The 64 bits from objectCell onward are gathered:
    // for objectCell 70, word 1 is shifted right by 6, and word 2 shifted left by 58 fills the top
    // bits.
    if (objectCell >= 0 && objectCell < kCapacity) {
        const int word = objectCell / 64;
        const int shift = objectCell % 64;
        results = results_[word] >> shift;
        // The shift of 0 is skipped because shifting a 64-bit word by 64 is undefined.
        if (shift && word + 1 < kCapacity / 64)
            results |= results_[word + 1] << (64 - shift);
    }
    // `me` is the object, which the caller's code proved a handle.
    return caller->returnDepths.PassesHandles(
        position, callee->handleParameters & ~std::uint64_t{1}, results);
}

void GSStack::Clear() {
    for (int f = frame_; f >= 0;) {
        // The previous link is read before the frame's handles are released.
        const int previous = GSStackFrame(this, f).GetPrevious();
        ReleaseFrameHandles(f, GSStackFrame(this, f).GetFunction());
        f = previous;
    }
    // These values mark an empty stack with no frame and position 0.
    top_ = -1;
    frame_ = -1;
    position_ = 0;
}

void GSStack::Dump() const {
    auto* self = const_cast<GSStack*>(this);
    // The innermost frame's line is unknown and is printed as -1.
    int line = -1;
    for (int f = frame_; f >= 0;) {
        GSStackFrame frame(self, f);
        GSFunction* function = frame.GetFunction();
        ScriptPrint("function %s, line %d", function ? function->name.c_str() : "", line);
        const int previous = frame.GetPrevious();
        // The caller's line is where this frame returns to.
        if (previous >= 0) {
            GSFunction* caller = GSStackFrame(self, previous).GetFunction();
            // Each caller's line is found from the return position of the frame it called.
            line = caller ? caller->GetLine(frame.GetReturnPosition()) : -1;
        }
        f = previous;
    }
}

GSContext* GSStack::FindContext() const {
    auto* self = const_cast<GSStack*>(this);
    for (int f = frame_; f >= 0; f = GSStackFrame(self, f).GetPrevious()) {
        // The cell at a frame's variable base holds the frame's object handle. The first frame,
        // from the innermost, whose object has a context gives the result.
        GSObjectReference* bound =
            GSScriptInstance::GetObject(cells_[GSStackFrame(self, f).GetVariableBase()]);
        // Plain and game objects are the kinds that are GSObjects: no dynamic_cast
        // on a path every call between instances takes.
        const std::int32_t kind = bound ? bound->GetKind() : 0;
        auto* object = kind == GSObjectReference::kObject || kind == GSObjectReference::kGameObject
                           ? static_cast<GSObject*>(bound)
                           : nullptr;
        if (object && object->GetContext())
            return object->GetContext();
    }
    return nullptr;
}

void GSStack::PushPString(GSContext* context, const Nimb::PString& text) {
    // A text that GSStringFits rejects pushes nothing, so the stack ends one value shorter than on
    // success.
    if (GSStringFits(text.Length()))
        PushValue((new GSString(context, text))->GetScriptData());
}

void GSStack::PushString(GSContext* context, const Nimb::String& text) {
    if (GSStringFits(text.Length()))
        PushValue((new GSString(context, text))->GetScriptData());
}

void GSStack::PushHandleAs(GSHandle handle, GSClass* cls) {
    // With a class given, the pushed handle is that class's view of the instance instead.
    if (handle && cls)
        handle = GSClass::GetView(GSScriptInstance::FromHandle(handle), cls);
    PushValue(handle);
}

void GSStack::PushObjectAsAddRef(GSObjectReference* object, GSClass* cls) {
    GSHandle h = object ? object->GetScriptData() : 0;
    if (h && cls)
        h = GSClass::GetView(GSScriptInstance::FromHandle(h), cls);
    // The reference is added before the push, unlike PushObjectAs, which pushes the handle without
    // one.
    GSScriptInstance::AddRefHandle(h);
    PushValue(h);
}

void GSStack::PushObjectAs(GSObjectReference* object, GSClass* cls) {
    GSHandle h = object ? object->GetScriptData() : 0;
    if (h && cls)
        h = GSClass::GetView(GSScriptInstance::FromHandle(h), cls);
    PushValue(h);
}

void GSStack::PushObject(GSObjectReference* object) {
    PushValue(object ? object->GetScriptData() : 0);
}

}  // namespace GSRuntime
