// Loads "asset.gsl" into a test host with the classes it names (KUIDList,
// Image, StringTable), all with their natives, and looks up Asset; and a
// native that hands Asset objects to scripts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "bindings_fixture.h"
#include "script/bindings/asset_natives.h"
#include "script/bindings/asset_object.h"
#include "script/bindings/image_object.h"
#include "script/bindings/kuid_list.h"
#include "script/bindings/string_table.h"
#include "tests/script_host/script_host.h"

namespace bindings_test {

namespace probe {

// Asset A(int user, int content, int version): GSOAsset::GetHandle.
inline std::int32_t GetAsset(GSContext* context, GSStack* stack) {
    stack->PushHandleAs(GSOAsset::GetHandle(context, KUIDArguments(stack)), GSOAsset::Class());
    return 0;
}

}  // namespace probe

// Soup and KUID must be loaded already; call from a void function.
inline void LoadAssetClasses(script_host::ScriptHost& host) {
    GSMachine& machine = host.Machine();
    GSAssetNatives::RegisterNatives(machine);
    GSOKUIDList::RegisterNatives(machine);
    GSOImage::RegisterNatives(machine);
    GSOStringTable::RegisterNatives(machine);
    for (const char* name : {"KUIDList", "Image", "StringTable", "asset"}) {
        host.CopyShippedSource(std::string(name) + ".gs");
        ASSERT_NE(host.Load(name), nullptr) << host.CompileLog();
    }
    ASSERT_TRUE(GSOKUIDList::FindClass());
    ASSERT_TRUE(GSOImage::FindClass());
    ASSERT_TRUE(GSOStringTable::FindClass());
    ASSERT_TRUE(GSOAsset::FindClass());
}

}  // namespace bindings_test
