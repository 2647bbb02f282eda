// Native functions.
#include "script/runtime/native.h"

#include <cstdio>
#include <string>

#include "script/runtime/result_codes.h"
#include "script/runtime/script_string.h"
#include "script/runtime/thread.h"
#include "tags/tag_tree.h"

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

bool GSSoupParameterFits(const OCSChunk* soup, const char* native, GSSoupUse use) {
    static const struct {
        std::uint64_t (*measure)(const OCSChunk& tag, std::uint64_t cap);
        std::uint64_t bound;
        const char* unit;
        bool written;  // bounds only what is written
    } kBounds[] = {
        {TagTreeSize, kMaxSoupParameterTags, "tags", false},
        {TagTreeBytes, kMaxSoupParameterBytes, "bytes", true},
    };
    if (!soup)
        return true;
    for (const auto& b : kBounds) {
        if ((b.written && use != GSSoupUse::kWritten) || b.measure(*soup, b.bound) <= b.bound)
            continue;
        const std::string text = std::string(native) + "> soup parameter holds more than " +
                                 std::to_string(b.bound) + " " + b.unit;
        return GSNativeCheck(false, text.c_str());
    }
    return true;
}

bool GSParamError(const char* what, int index) {
    char text[96];
    std::snprintf(text, sizeof text, "%s at parameter %d", what, index);
    return GSNativeCheck(false, text);
}

}  // namespace GSRuntime
