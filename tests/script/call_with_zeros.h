// Calls a script function as native code calls one: on the static thread,
// on an instance's own view, every other parameter zero. The loader tests
// and the loader's fuzz target run every function of a library this way.
#pragma once

#include "script/runtime/class.h"
#include "script/runtime/machine.h"
#include "script/runtime/result_codes.h"
#include "script/runtime/stack.h"
#include "script/runtime/thread.h"

namespace gsl_test {

// Whether the run finished: one that stops leaves the handles in its
// operand cells to the context of the instances, as every failed run does.
inline bool CallWithZeros(GSRuntime::GSFunction* f, GSRuntime::GSScriptInstance* header) {
    using namespace GSRuntime;
    GSThread* thread = GSMachine::Get().GetStaticThread();
    GSThread::Registers saved;
    GSThread::SaveRegisters(thread, &saved);
    GSStack& stack = thread->Stack();
    bool finished = false;
    if (stack.UsedCells() + f->parameterCells <= GSStack::kCapacity) {
        const GSHandle me = header->ViewHandle(0);
        GSScriptInstance::AddRefHandle(me);
        stack.PushValue(me);
        for (int i = 1; i < f->parameterCells; ++i)
            stack.PushValue(0);
        if (stack.PushFrame(f, 0)) {
            finished = thread->Run(0.0f) == ER_Done;
            if (finished && f->returnType != 0 && stack.GetTop() >= 0)
                stack.Pop();
        } else {
            for (int i = 0; i < f->parameterCells; ++i)
                stack.Pop();
            GSScriptInstance::ReleaseHandle(me);
        }
    }
    GSThread::RestoreRegisters(&saved, thread);
    return finished;
}

}  // namespace gsl_test
