// Argument readers and result helpers shared by the native script classes.
// A native reads `me` and its arguments from the current frame (variables 0
// and 1..n); a wrong argument raises its text on the calling thread, which
// stops, and the native returns without pushing a result.
#pragma once

#include <cstddef>

#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/stack.h"
#include "tags/tag_deps.h"

namespace GSBindings {

// One row of a native class's table: a script signature and its member.
template <typename T>
struct MemberNative {
    const char* signature;
    void (T::*member)(GSRuntime::GSStack*);
};

// Registers every row of the table as a native of the class.
template <typename T, std::size_t N>
void AddMemberNatives(GSMachine& machine, const char* className,
                      const MemberNative<T> (&natives)[N]) {
    for (const MemberNative<T>& n : natives)
        machine.AddNativeFunction(
            new GSRuntime::GSCPPNativeFunction<T>(className, n.signature, n.member));
}

// Reads the object argument in variable index as a T: true with *out set
// when it is one; a null argument gives true with *out null when allowNull,
// else "null object at parameter <index>"; an object of another class gives
// "incorrect parameter type at parameter <index>".
template <typename T>
bool ReadObjectParam(const GSRuntime::GSStackFrame& frame, int index, T** out, bool allowNull) {
    const GSRuntime::GSHandle h = frame.Variable(index);
    GSRuntime::GSObjectReference* bound = h ? GSRuntime::GSScriptInstance::GetObject(h) : nullptr;
    *out = dynamic_cast<T*>(bound);
    if (h)
        return *out || GSRuntime::GSParamError("incorrect parameter type", index);
    return allowNull || GSRuntime::GSParamError("null object", index);
}

// Reads a tag or key name (not empty) in variable index, lower-cased.
bool ReadTagName(const GSRuntime::GSStackFrame& frame, int index, TagName* out);

// Pushes a native object made for the script: its creation reference goes to
// the script. An object that got no instance (its class was not found) is
// deleted and nothing is pushed, so that the script receives null.
void PushNewObject(GSRuntime::GSStack* stack, GSRuntime::GSObject* object, GSRuntime::GSClass* cls);

// The handle of a new native object for a script call, with its creation
// reference; an object that got no instance is deleted and gives 0.
GSRuntime::GSHandle HandOverNewObject(GSRuntime::GSObject* object);
// The handle of a new script string with its one reference.
GSRuntime::GSHandle NewStringHandle(GSRuntime::GSContext* context, const char* text);

}  // namespace GSBindings
