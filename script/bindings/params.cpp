// Argument readers and result helpers shared by the native script classes.
#include "script/bindings/params.h"

#include "script/runtime/script_string.h"

namespace GSBindings {

// A null argument is refused, and on failure *out is left as it was.
bool ReadTagName(const GSRuntime::GSStackFrame& frame, int index, TagName* out) {
    const GSRuntime::GSString* text = nullptr;
    if (!frame.GetStringObjectParam(index, &text, false))
        return false;
    *out = text->NameKey();
    return true;
}

void PushNewObject(GSRuntime::GSStack* stack, GSRuntime::GSObject* object,
                   GSRuntime::GSClass* cls) {
    if (HandOverNewObject(object))
        stack->PushObjectAs(object, cls);
}

// The object is marked script-owned only once it has a handle. Without a handle it is deleted
// here, and the caller must not use it again.
GSRuntime::GSHandle HandOverNewObject(GSRuntime::GSObject* object) {
    const GSRuntime::GSHandle handle = object->GetScriptData();
    if (!handle) {
        delete object;
        return 0;
    }
    object->SetScriptOwned();
    return handle;
}

GSRuntime::GSHandle NewStringHandle(GSRuntime::GSContext* context, const char* text) {
    // A null text gives an empty string.
    return (new GSRuntime::GSString(context, text ? text : ""))->GetScriptData();
}

}  // namespace GSBindings
