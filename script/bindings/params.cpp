// Argument readers and result helpers shared by the native script classes.
#include "script/bindings/params.h"

#include <string>

#include "platform/ascii.h"

namespace GSBindings {

bool ReadTagName(const GSRuntime::GSStackFrame& frame, int index, TagName* out) {
    Nimb::PString name;
    if (!frame.GetPStringParam(index, &name, false))
        return false;
    *out = TagName::Intern(platform::AsciiLowered(std::string_view(name.c_str(), name.Length())));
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
