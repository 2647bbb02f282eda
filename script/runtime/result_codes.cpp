// Names of the script result codes.
#include "script/runtime/result_codes.h"

namespace GSRuntime {

const char* ResultName(std::int32_t code) {
    // The entries follow GSResult's order, so kNames[code] is the name of that code; a new result
    // needs its name at the same position.
    static const char* const kNames[] = {
        "ER_Done",
        "ER_Blocked",
        "ER_IllegalInstruction",
        "ER_DivideByZero",
        "ER_NullArrayReference",
        "ER_ArrayOutOfBounds",
        "ER_ArrayRangeError",
        "ER_NullStringReference",
        "ER_StringOutOfBounds",
        "ER_NullReference",
        "ER_ClassCreateError",
        "ER_NativeCallError",
        "ER_StackOverflow",
        "ER_NoStackFrame",
        "ER_ThreadError",
        "ER_StackReturnError",
        "ER_Exception",
        "ER_LinkError",
        "ER_Timeout",
    };
    // Negative codes and codes past ER_Timeout give "?" instead of reading outside the array.
    return code >= 0 && code <= ER_Timeout ? kNames[code] : "?";
}

}  // namespace GSRuntime
