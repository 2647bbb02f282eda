// Native functions.
#include "script/runtime/native.h"

namespace GSRuntime {

bool GSCNativeFunction::Call(GSObjectReference* object, GSStack* stack) {
    auto* native = dynamic_cast<GSObject*>(object);
    if (!object)
        return false;
    callback_(native ? native->GetContext() : nullptr, stack);
    return true;
}

}  // namespace GSRuntime
