// The ConstructorsBase natives.
#include "script/bindings/constructors.h"

#include "script/bindings/image_object.h"
#include "script/bindings/kuid_list.h"
#include "script/bindings/params.h"
#include "script/bindings/soup_object.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"

using GSRuntime::GSContext;
using GSRuntime::GSStack;

namespace GSConstructors {

namespace {

// An object without a context (one the host made bare) gets null.
std::int32_t NewSoup(GSContext* context, GSStack* stack) {
    // The callback answers 0 in every case. With no context nothing is pushed, and no object is
    // created.
    if (context)
        GSBindings::PushNewObject(stack, new GSOSoup(context), GSOSoup::Class());
    return 0;
}

std::int32_t NewKUIDList(GSContext* context, GSStack* stack) {
    if (context)
        GSBindings::PushNewObject(stack, new GSOKUIDList(context), GSOKUIDList::Class());
    return 0;
}

std::int32_t NewImage(GSContext* context, GSStack* stack) {
    if (context)
        GSBindings::PushNewObject(stack, new GSOImage(context), GSOImage::Class());
    return 0;
}

}  // namespace

// These natives use GSCNativeFunction callbacks, which receive the context and the stack directly
// rather than a bound object, all under the header's kClassName.
void RegisterNatives(GSMachine& machine) {
    static const struct {
        const char* signature;
        GSRuntime::GSNativeCallback callback;
    } kNatives[] = {
        {"$Soup@ConstructorsBase::NewSoup()", NewSoup},
        {"$KUIDList@ConstructorsBase::NewKUIDList()", NewKUIDList},
        {"$Image@ConstructorsBase::NewImage()", NewImage},
    };
    // Each entry is wrapped in a new GSCNativeFunction and handed to the machine.
    for (const auto& n : kNatives)
        machine.AddNativeFunction(
            new GSRuntime::GSCNativeFunction(kClassName, n.signature, n.callback));
}

}  // namespace GSConstructors
