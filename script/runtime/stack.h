// A script thread's operand stack: 1024 32-bit cells holding operands, the
// variables of every active function and the call-frame records that link
// them.
//
// A frame record is four cells: the function's id, the return position (code
// offset in the caller, 0 when native code pushed the frame), the previous
// record (its cell index + 1, 0 for none) and the variable base (cell index
// of variable 0, `me`). Cell indices count from the stack's first cell; the
// top is the index of the top cell, -1 when the stack is empty.
#pragma once

#include <cstdint>

#include "script/runtime/class.h"
#include "script/runtime/object.h"

namespace Nimb {
class PString;
class String;
}  // namespace Nimb

namespace GSRuntime {

class GSContext;
struct GSFunction;
class GSString;

class GSStack;

// The frame a record index names; valid while the frame is on its stack.
class GSStackFrame {
public:
    GSStackFrame(GSStack* stack, int record) : stack_(stack), record_(record) {}

    inline GSFunction* GetFunction() const;
    inline std::int32_t GetReturnPosition() const;
    inline int GetPrevious() const;  // record index, -1 for none
    inline int GetVariableBase() const;
    inline std::uint32_t& Variable(int index) const;
    // Reads variable index as a float.
    void GetFloat(int index, float* out) const;
    // Read the string argument in variable index. A null handle (or one
    // without a bound object) reads as empty with allowEmpty, else the
    // thread stops with "null string at parameter <index>"; an empty text
    // without allowEmpty stops it with "empty string at parameter <index>".
    // A handle bound to another object stops it with "native call mismatch
    // at parameter <index>" here, and counts as null in GetStringParam.
    // False after a stop.
    bool GetPStringParam(int index, Nimb::PString* out, bool allowEmpty) const;
    bool GetStringParam(int index, Nimb::String* out, bool allowEmpty) const;
    // The string object itself, under GetPStringParam's rules (a text that
    // starts with a zero byte counts as empty); null for a null argument.
    // Valid while the frame holds it.
    bool GetStringObjectParam(int index, const GSString** out, bool allowEmpty) const;
    int Record() const { return record_; }

private:
    GSStack* stack_;
    int record_;
};

class GSStack {
public:
    static constexpr int kCapacity = 1024;

    GSStack();
    virtual ~GSStack();
    GSStack(const GSStack&) = delete;
    GSStack& operator=(const GSStack&) = delete;

    // Calls and returns of the virtual machine: inline.
    [[gnu::always_inline]] inline bool PushFrame(GSFunction* function, std::int32_t returnPosition);
    [[gnu::always_inline]] inline bool PopFrame();
    [[gnu::always_inline]] inline bool ReturnValue(bool allowNoValue);
    // The same, for a caller that knows the current frame's function. A
    // frame that does not own `me` (the caller's reference is borrowed)
    // clears variable 0 without releasing it.
    [[gnu::always_inline]] inline bool PopFrame(const GSFunction* function, bool ownsMe = true);
    [[gnu::always_inline]] inline bool ReturnValue(bool allowNoValue, const GSFunction* function,
                                                   bool ownsMe = true);
    // PushFrame for a function whose frame holds `me` alone, in the cell
    // below record, called from native code; the caller has checked the
    // function's layout and the room for it.
    [[gnu::always_inline]] void PushBareFrame(const GSFunction* function, int record) {
        cells_[record + kRecordFunction] = function->id;
        cells_[record + kRecordReturn] = 0;
        cells_[record + kRecordPrevious] = static_cast<std::uint32_t>(frame_ + 1);
        cells_[record + kRecordVariables] = static_cast<std::uint32_t>(record - 1);
        frame_ = record;
        top_ = record + 3;
    }
    // Whether a call from caller (returning to position) to callee, on the
    // object in cell objectCell, passes a handle in every argument cell the
    // callee holds handles in.
    bool PassesHandles(const GSFunction* caller, std::int32_t position, const GSFunction* callee,
                       int objectCell) const;
    // A call's result was left in cell: a handle or not.
    [[gnu::always_inline]] void MarkResult(int cell, bool handle) {
        if (cell < 0 || cell >= kCapacity)
            return;
        const std::uint64_t bit = std::uint64_t{1} << (cell % 64);
        if (handle)
            results_[cell / 64] |= bit;
        else
            results_[cell / 64] &= ~bit;
    }
    void Clear();
    void Dump() const;
    GSContext* FindContext() const;

    void PushValue(std::uint32_t value) { cells_[++top_] = value; }
    void PushFloat(float value);
    // A new script string of the text; a text past the string cap is not
    // pushed and fails the running thread (GSStringFits).
    void PushPString(GSContext* context, const Nimb::PString& text);
    void PushString(GSContext* context, const Nimb::String& text);
    void PushHandleAs(GSHandle handle, GSClass* cls);
    void PushObjectAsAddRef(GSObjectReference* object, GSClass* cls);
    void PushObjectAs(GSObjectReference* object, GSClass* cls);
    void PushObject(GSObjectReference* object);
    std::uint32_t Pop() { return cells_[top_--]; }

    // Field accessors of the virtual machine.
    std::uint32_t* Cells() { return cells_; }
    const std::uint32_t* Cells() const { return cells_; }
    std::uint32_t& Cell(int index) { return cells_[index]; }
    int GetTop() const { return top_; }
    void SetTop(int top) { top_ = top; }
    int GetFrameRecord() const { return frame_; }
    void SetFrameRecord(int record) { frame_ = record; }
    bool HasFrame() const { return frame_ >= 0; }
    GSStackFrame CurrentFrame() { return GSStackFrame(this, frame_); }
    std::int32_t GetPosition() const { return position_; }
    void SetPosition(std::int32_t position) { position_ = position; }
    int UsedCells() const { return top_ + 1; }

    // Cells of a frame record.
    static constexpr int kRecordFunction = 0;
    static constexpr int kRecordReturn = 1;
    static constexpr int kRecordPrevious = 2;
    static constexpr int kRecordVariables = 3;

private:
    // Releases the frame's handle variables (reverse list order) and `me`
    // (clears it only, without ownsMe).
    [[gnu::always_inline]] inline void ReleaseFrameHandles(int record, const GSFunction* function,
                                                           bool ownsMe = true);
    // The overflow lines: "GSStack overflow..." and one per frame.
    void ReportOverflow() const;
    static void ReportReturnDiff(int diff);

    std::int32_t position_ = 0;
    // One bit per cell: the last call result left there was a handle.
    std::uint64_t results_[kCapacity / 64] = {};
    int top_ = -1;
    int frame_ = -1;
    std::uint32_t* cells_;
};

inline GSFunction* GSStackFrame::GetFunction() const {
    return GSFunction::FromId(stack_->Cell(record_ + GSStack::kRecordFunction));
}

inline std::int32_t GSStackFrame::GetReturnPosition() const {
    return static_cast<std::int32_t>(stack_->Cell(record_ + GSStack::kRecordReturn));
}

inline int GSStackFrame::GetPrevious() const {
    return static_cast<int>(stack_->Cell(record_ + GSStack::kRecordPrevious)) - 1;
}

inline int GSStackFrame::GetVariableBase() const {
    return static_cast<int>(stack_->Cell(record_ + GSStack::kRecordVariables));
}

inline std::uint32_t& GSStackFrame::Variable(int index) const {
    return stack_->Cell(GetVariableBase() + index);
}

inline bool GSStack::PushFrame(GSFunction* function, std::int32_t returnPosition) {
    // Locals: the compiler cannot keep members across stores into cells.
    const int top = top_;
    if (!function || function->cellsNeeded > kCapacity - 1 - top) [[unlikely]] {
        ReportOverflow();
        return false;
    }
    // A frame's layout comes from its library: its record and variable base
    // must lie inside the cells it asked for, at or above the stack's base.
    const int record = top + function->frameRecord;
    const int variables = top + function->variableBase;
    if (function->cellsNeeded < 1 || function->frameRecord + 3 > function->cellsNeeded ||
        function->advance != function->frameRecord + 3 || record < 0 || variables < 0) [[unlikely]]
        return false;
    std::uint32_t* const cells = cells_;
    // The locals start zeroed; the record is written below, and the cells
    // above the new top are written by pushes before anything reads them.
    for (int i = top + 1; i < record; ++i)
        cells[i] = 0;
    cells[record + kRecordFunction] = function->id;
    cells[record + kRecordReturn] = static_cast<std::uint32_t>(returnPosition);
    cells[record + kRecordPrevious] = static_cast<std::uint32_t>(frame_ + 1);
    cells[record + kRecordVariables] = static_cast<std::uint32_t>(variables);
    frame_ = record;
    top_ = top + function->advance;
    return true;
}

inline void GSStack::ReleaseFrameHandles(int record, const GSFunction* function, bool ownsMe) {
    const int base = GSStackFrame(this, record).GetVariableBase();
    if (function) {
        const auto& vars = function->handleVariables;
        for (auto it = vars.rbegin(); it != vars.rend(); ++it) {
            const int cell = base + *it;
            if (cell < 0 || cell >= kCapacity)
                continue;
            const GSHandle h = cells_[cell];
            cells_[cell] = 0;
            if (ownsMe || cell != base)
                GSScriptInstance::ReleaseHandle(h);
        }
    }
    const GSHandle me = cells_[base];
    cells_[base] = 0;
    if (ownsMe)
        GSScriptInstance::ReleaseHandle(me);
}

inline bool GSStack::PopFrame() { return frame_ >= 0 && PopFrame(CurrentFrame().GetFunction()); }

inline bool GSStack::PopFrame(const GSFunction* function, bool ownsMe) {
    if (frame_ < 0)
        return false;
    ReleaseFrameHandles(frame_, function, ownsMe);
    const int record = frame_;
    if (top_ != record + 3)
        return false;
    const std::uint32_t* cells = cells_;
    top_ = static_cast<int>(cells[record + kRecordVariables]) - 1;
    position_ = static_cast<std::int32_t>(cells[record + kRecordReturn]);
    frame_ = static_cast<int>(cells[record + kRecordPrevious]) - 1;
    return true;
}

inline bool GSStack::ReturnValue(bool allowNoValue) {
    return frame_ >= 0 && ReturnValue(allowNoValue, CurrentFrame().GetFunction());
}

inline bool GSStack::ReturnValue(bool allowNoValue, const GSFunction* function, bool ownsMe) {
    if (frame_ < 0)
        return false;
    const std::uint32_t result = cells_[top_];
    ReleaseFrameHandles(frame_, function, ownsMe);
    const int record = frame_;
    const int diff = top_ - record;
    std::uint32_t value = result;
    if (diff == 3 && allowNoValue) {
        value = 0;
    } else if (diff != 4) [[unlikely]] {
        ReportReturnDiff(diff);
        return false;
    }
    std::uint32_t* const cells = cells_;
    const int base = static_cast<int>(cells[record + kRecordVariables]);
    cells[base] = value;
    top_ = base;
    position_ = static_cast<std::int32_t>(cells[record + kRecordReturn]);
    frame_ = static_cast<int>(cells[record + kRecordPrevious]) - 1;
    return true;
}

}  // namespace GSRuntime
