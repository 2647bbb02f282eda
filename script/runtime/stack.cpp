// Operand stacks and call frames.
#include "script/runtime/stack.h"

#include <cassert>
#include <cstring>

#include "script/runtime/class.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/script_string.h"

namespace GSRuntime {

namespace {

// Cells of a frame record.
constexpr int kFunction = 0;
constexpr int kReturn = 1;
constexpr int kPrevious = 2;
constexpr int kVariables = 3;

}  // namespace

GSFunction* GSStackFrame::GetFunction() const {
    return GSFunction::FromId(stack_->Cell(record_ + kFunction));
}

std::int32_t GSStackFrame::GetReturnPosition() const {
    return static_cast<std::int32_t>(stack_->Cell(record_ + kReturn));
}

int GSStackFrame::GetPrevious() const {
    return static_cast<int>(stack_->Cell(record_ + kPrevious)) - 1;
}

int GSStackFrame::GetVariableBase() const {
    return static_cast<int>(stack_->Cell(record_ + kVariables));
}

std::uint32_t& GSStackFrame::Variable(int index) const {
    return stack_->Cell(GetVariableBase() + index);
}

void GSStackFrame::GetFloat(int index, float* out) const {
    std::memcpy(out, &Variable(index), sizeof *out);
}

GSStack::GSStack() : cells_(new std::uint32_t[kCapacity]()) {}

GSStack::~GSStack() {
    Clear();
    delete[] cells_;
}

void GSStack::PushFloat(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    PushValue(bits);
}

bool GSStack::PushFrame(GSFunction* function, std::int32_t returnPosition) {
    const int free = kCapacity - UsedCells();
    if (!function || function->cellsNeeded > free) {
        ScriptPrint("GSStack overflow...");
        for (int f = frame_; f >= 0; f = GSStackFrame(this, f).GetPrevious()) {
            GSFunction* fn = GSStackFrame(this, f).GetFunction();
            ScriptPrint("function %s", fn ? fn->name.c_str() : "");
        }
        return false;
    }
    // A frame's layout comes from its library: its record and variable base
    // must lie inside the cells it asked for, at or above the stack's base.
    const int record = top_ + function->frameRecord;
    const int variables = top_ + function->variableBase;
    if (function->cellsNeeded < 1 || record < 0 || record + 3 > top_ + function->cellsNeeded ||
        variables < 0 || top_ + function->advance != record + 3)
        return false;
    for (int i = 1; i < function->cellsNeeded; ++i)
        cells_[top_ + i] = 0;
    cells_[record + kFunction] = function->id;
    cells_[record + kReturn] = static_cast<std::uint32_t>(returnPosition);
    cells_[record + kPrevious] = static_cast<std::uint32_t>(frame_ + 1);
    cells_[record + kVariables] = static_cast<std::uint32_t>(variables);
    frame_ = record;
    top_ += function->advance;
    return true;
}

void GSStack::ReleaseFrameHandles(int record) {
    GSStackFrame frame(this, record);
    GSFunction* function = frame.GetFunction();
    const int base = frame.GetVariableBase();
    if (function) {
        const auto& vars = function->handleVariables;
        for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
            const int cell = base + *it;
            if (cell < 0 || cell >= kCapacity)
                continue;
            const GSHandle h = cells_[cell];
            cells_[cell] = 0;
            GSScriptInstance::ReleaseHandle(h);
        }
    }
    const GSHandle me = cells_[base];
    cells_[base] = 0;
    GSScriptInstance::ReleaseHandle(me);
}

bool GSStack::PopFrame() {
    if (frame_ < 0)
        return false;
    ReleaseFrameHandles(frame_);
    if (top_ != frame_ + 3)
        return false;
    GSStackFrame frame(this, frame_);
    top_ = frame.GetVariableBase() - 1;
    position_ = frame.GetReturnPosition();
    frame_ = frame.GetPrevious();
    return true;
}

bool GSStack::ReturnValue(bool allowNoValue) {
    if (frame_ < 0)
        return false;
    const std::uint32_t result = cells_[top_];
    ReleaseFrameHandles(frame_);
    const int diff = top_ - frame_;
    std::uint32_t value = result;
    if (diff == 3 && allowNoValue) {
        value = 0;
    } else if (diff != 4) {
        ScriptPrint("GSStack::ReturnValue> diff=%d", diff);
        return false;
    }
    GSStackFrame frame(this, frame_);
    top_ = frame.GetVariableBase();
    cells_[top_] = value;
    position_ = frame.GetReturnPosition();
    frame_ = frame.GetPrevious();
    return true;
}

bool GSStack::PassesHandles(const GSFunction* caller, std::int32_t position,
                            const GSFunction* callee) const {
    // `me` is the object, which the caller's code proved a handle.
    return !caller || caller->returnDepths.PassesHandles(
                          position, callee->handleParameters & ~std::uint64_t{1});
}

void GSStack::Clear() {
    for (int f = frame_; f >= 0;) {
        const int previous = GSStackFrame(this, f).GetPrevious();
        ReleaseFrameHandles(f);
        f = previous;
    }
    top_ = -1;
    frame_ = -1;
    position_ = 0;
}

void GSStack::Dump() const {
    auto* self = const_cast<GSStack*>(this);
    int line = -1;
    for (int f = frame_; f >= 0;) {
        GSStackFrame frame(self, f);
        GSFunction* function = frame.GetFunction();
        ScriptPrint("function %s, line %d", function ? function->name.c_str() : "", line);
        const int previous = frame.GetPrevious();
        // The caller's line is where this frame returns to.
        if (previous >= 0) {
            GSFunction* caller = GSStackFrame(self, previous).GetFunction();
            line = caller ? caller->GetLine(frame.GetReturnPosition()) : -1;
        }
        f = previous;
    }
}

GSContext* GSStack::FindContext() const {
    auto* self = const_cast<GSStack*>(this);
    for (int f = frame_; f >= 0; f = GSStackFrame(self, f).GetPrevious()) {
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
    PushValue((new GSString(context, text))->GetScriptData());
}

void GSStack::PushString(GSContext* context, const Nimb::String& text) {
    PushValue((new GSString(context, text))->GetScriptData());
}

void GSStack::PushHandleAs(GSHandle handle, GSClass* cls) {
    if (handle && cls)
        handle = GSClass::GetView(GSScriptInstance::FromHandle(handle), cls);
    PushValue(handle);
}

void GSStack::PushObjectAsAddRef(GSObjectReference* object, GSClass* cls) {
    GSHandle h = object ? object->GetScriptData() : 0;
    if (h && cls)
        h = GSClass::GetView(GSScriptInstance::FromHandle(h), cls);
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
