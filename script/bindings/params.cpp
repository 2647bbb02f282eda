// Argument readers and result helpers shared by the native script classes.
#include "script/bindings/params.h"

#include "script/runtime/script_string.h"

namespace GSBindings {

bool ReadTagName(const GSRuntime::GSStackFrame& frame, int index, TagName* out) {
    const GSRuntime::GSString* text = nullptr;
    if (!frame.GetStringObjectParam(index, &text, false))
        return false;
    *out = text->NameKey();
    return true;
}

void PushNewObject(GSRuntime::GSStack* stack, GSRuntime::GSObject* object,
                   GSRuntime::GSClass* cls) {
    if (!object->GetScriptData()) {
        delete object;
        return;
    }
    object->SetScriptOwned();
    stack->PushObjectAs(object, cls);
}

}  // namespace GSBindings
