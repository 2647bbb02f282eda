// Native functions.
#include "script/runtime/native.h"

namespace GSRuntime {

bool GSCNativeFunction::Call(GSObjectReference* object, GSStack* stack) {
    if (!object)
        return false;
    const GSObject* native = GSObject::FromReference(object);
    callback_(native ? native->GetContext() : nullptr, stack);
    return true;
}

}  // namespace GSRuntime
