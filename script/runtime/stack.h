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

#include "script/runtime/object.h"

namespace Nimb {
class PString;
class String;
}  // namespace Nimb

namespace GSRuntime {

class GSContext;
struct GSFunction;

class GSStack;

// The frame a record index names; valid while the frame is on its stack.
class GSStackFrame {
public:
    GSStackFrame(GSStack* stack, int record) : stack_(stack), record_(record) {}

    GSFunction* GetFunction() const;
    std::int32_t GetReturnPosition() const;
    int GetPrevious() const;  // record index, -1 for none
    int GetVariableBase() const;
    std::uint32_t& Variable(int index) const;
    // Reads variable index as a float.
    void GetFloat(int index, float* out) const;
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

    bool PushFrame(GSFunction* function, std::int32_t returnPosition);
    bool PopFrame();
    bool ReturnValue(bool allowNoValue);
    // Whether a call from caller (returning to position) to callee passes
    // a handle in every argument cell the callee holds handles in.
    bool PassesHandles(const GSFunction* caller, std::int32_t position,
                       const GSFunction* callee) const;
    void Clear();
    void Dump() const;
    GSContext* FindContext() const;

    void PushValue(std::uint32_t value) { cells_[++top_] = value; }
    void PushFloat(float value);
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

private:
    // Releases the frame's handle variables (reverse list order) and `me`.
    void ReleaseFrameHandles(int record);

    std::int32_t position_ = 0;
    int top_ = -1;
    int frame_ = -1;
    std::uint32_t* cells_;
};

}  // namespace GSRuntime
