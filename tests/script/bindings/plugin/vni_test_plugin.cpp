// A plugin library for the native-interface tests. Built three ways:
//   vnitest     answers "Init" (counted), "Echo" (its string arguments joined
//               with ","), "InitCount" (the count as text) and "NotAString"
//               (an empty array); other names answer nothing
//   vnirefuse   (VNI_TEST_REFUSE) its entry point answers 0
//   vninoentry  (VNI_TEST_NO_ENTRY) exports no entry point
#include <string>

#include "platform/nativeinterface/velmarnativeinterface.h"

namespace {

int g_inits = 0;

[[maybe_unused]] VNIHandle Call(void*, const char* name, VNIHandle args) {
    const std::string function = name;
    if (function == "Init") {
        ++g_inits;
        return 0;
    }
    if (function == "InitCount")
        return VNIAllocString(std::to_string(g_inits).c_str());
    if (function == "NotAString")
        return VNIAllocArray(0);
    if (function == "Echo") {
        std::string joined;
        for (uint32_t i = 0; i < VNIGetArrayCount(args); ++i) {
            const char* text = VNIGetStringText(VNIGetArrayElement(args, i));
            joined += (i ? "," : "") + std::string(text ? text : "<null>");
        }
        return VNIAllocString(joined.c_str());
    }
    return 0;
}

}  // namespace

#if !defined(VNI_TEST_NO_ENTRY)
extern "C" VNI_API VNIHandle VNIEntryPoint(VNIContext* context) {
#if defined(VNI_TEST_REFUSE)
    (void)context;
    return 0;
#else
    if (!context || context->version != VNI_VERSION)
        return 0;
    return VNIAllocLibrary(Call, nullptr, nullptr);
#endif
}
#endif
