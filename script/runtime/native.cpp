// Native functions.
#include "script/runtime/native.h"

#include <cstdio>

#include "script/runtime/result_codes.h"
#include "script/runtime/script_string.h"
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

bool GSStringFits(std::size_t length) {
    return length <= GSString::kMaxLength || GSStringTooLong();
}

bool GSStringTooLong() {
    if (GSThread* thread = GSThread::GetCurrent())
        thread->Fail(ER_StringOutOfBounds);
    return false;
}

bool GSParamError(const char* what, int index) {
    char text[96];
    std::snprintf(text, sizeof text, "%s at parameter %d", what, index);
    return GSNativeCheck(false, text);
}

}  // namespace GSRuntime
