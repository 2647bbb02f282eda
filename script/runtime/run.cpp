// Running a script thread: the entry and exit protocol of a run, the error
// report, and the returns that end a frame. Instructions other than the
// returns are executed by the bytecode interpreter, which is not part of this
// build: they end the run with ER_IllegalInstruction.
#include <cassert>

#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/opcodes.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/result_codes.h"
#include "script/runtime/router.h"
#include "script/runtime/thread.h"

namespace GSRuntime {

namespace {

int g_depth = 0;

}  // namespace

std::int32_t GSThread::Run(float elapsed) {
    if (state_ == kBlocked) {
        if (sleep_ == 0.0f)
            return ER_Blocked;
        sleep_ -= elapsed;
        if (sleep_ > 0.0f)
            return ER_Blocked;
        sleep_ = 0.0f;
    }
    ++g_depth;
    if (gameObject_)
        for (const Block& clause : clauses_)
            gameObject_->Unsubscribe(clause.major);
    clauses_.clear();
    GSThread* savedThread = GetCurrent();
    GSContext* savedContext = GSContext::GetCurrent();
    SetCurrent(this);
    GSContext::SetCurrent(stack_.FindContext());
    state_ = kRunnable;

    std::int32_t result = ER_Done;
    std::int32_t position = resume_;
    GSFunction* function = nullptr;
    for (;;) {
        if (!stack_.HasFrame()) {
            result = ER_NoStackFrame;
            break;
        }
        function = stack_.CurrentFrame().GetFunction();
        if (!function || function->code.empty()) {
            result = ER_IllegalInstruction;
            break;
        }
        if (!stack_.CurrentFrame().Variable(0)) {
            result = ER_NullReference;
            break;
        }
        if (position < 0 || static_cast<std::size_t>(position) >= function->code.size()) {
            result = ER_IllegalInstruction;
            break;
        }
        const std::uint8_t op = function->code[static_cast<std::size_t>(position)];
        ++position;
        bool ok = false;
        if (op == OP_Return)
            ok = stack_.PopFrame();
        else if (op == OP_ReturnValue || op == OP_ReturnRef)
            ok = stack_.ReturnValue(false);
        else {
            result = ER_IllegalInstruction;
            break;
        }
        if (!ok) {
            result = ER_StackReturnError;
            break;
        }
        if (!stack_.HasFrame()) {
            state_ = kStopped;
            --g_depth;
            SetCurrent(savedThread);
            GSContext::SetCurrent(savedContext);
            return ER_Done;
        }
        position = stack_.GetPosition();
        GSContext::SetCurrent(stack_.FindContext());
    }

    --g_depth;
    int line = -1;
    const char* file = "";
    if (stack_.HasFrame() && function) {
        line = function->GetLine(position);
        if (function->library)
            file = function->library->Name().c_str();
    }
    ScriptPrint("Thread Exception: %s, line %d, file %s", ResultName(result), line, file);
    state_ = kStopped;
    ScriptPrint("Stack Dump...");
    stack_.Dump();
    stack_.Clear();
    SetCurrent(savedThread);
    GSContext::SetCurrent(savedContext);
    return result;
}

}  // namespace GSRuntime
