// Script result codes: what a run of the virtual machine returns; the names
// are the texts of its error report.
#pragma once

#include <cstdint>

namespace GSRuntime {

enum GSResult : std::int32_t {
    ER_Done = 0,
    ER_Blocked,
    ER_IllegalInstruction,
    ER_DivideByZero,
    ER_NullArrayReference,
    ER_ArrayOutOfBounds,
    ER_ArrayRangeError,
    ER_NullStringReference,
    ER_StringOutOfBounds,
    ER_NullReference,
    ER_ClassCreateError,
    ER_NativeCallError,
    ER_StackOverflow,
    ER_NoStackFrame,
    ER_ThreadError,
    ER_StackReturnError,
    ER_Exception,
    ER_LinkError,
    ER_Timeout,
};

// "ER_Done" ... "ER_Timeout"; "?" for other values.
const char* ResultName(std::int32_t code);

}  // namespace GSRuntime
