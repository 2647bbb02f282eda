// Native functions.
#include "script/runtime/native.h"

#include <cstdio>

#include "script/runtime/thread.h"

namespace GSRuntime {

bool GSCNativeFunction::Call(GSObjectReference* object, GSStack* stack) {
    return CallCallback(DirectCallback(), object, stack);
}

bool GSNativeCheck(bool condition, const char* message) {
    if (!condition)
        if (GSThread* thread = GSThread::GetCurrent())
            thread->RaiseException(message, false);
    return condition;
}

bool GSParamError(const char* what, int index) {
    char text[96];
    std::snprintf(text, sizeof text, "%s at parameter %d", what, index);
    return GSNativeCheck(false, text);
}

}  // namespace GSRuntime
