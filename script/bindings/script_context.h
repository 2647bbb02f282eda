// VelmarScriptContext: the program's script context. Besides the runtime's
// context it runs the delayed initialisation of its scriptable objects,
// keeps its library objects in a world list (saved and restored with it),
// offers the host hooks through which libraries reach the user interface
// (neutral here) and carries the natives of the script class
// "VelmarScriptBase": pause, clocks, library and asset lookup, asset
// searches, system calls, logging and the program's version.
#pragma once

#include <cstdint>

#include "assetdb/spec_registry.h"
#include "engine/kernel/dynamic_buffer.h"
#include "foundation/cx/time_date.h"
#include "foundation/data/property.h"
#include "mesh/world_list.h"
#include "platform/nativeinterface/velmarnativeinterface.h"
#include "script/bindings/asset_object.h"
#include "script/bindings/delayed_init.h"
#include "script/runtime/context.h"
#include "script/runtime/stack.h"
#include "tags/soup.h"

class GSMachine;
class GSOLibrary;

namespace GSRuntime {
class GSGameObject;
}

class VelmarScriptContext : public GSRuntime::GSContext,
                            public DelayedInitManager,
                            public IdentifiableType,
                            public GSAssetAdmission {
public:
    static constexpr std::uint32_t kVersionBits = 0x406CCCCD;  // 3.7
    static constexpr std::int32_t kBuild = 57898;

    VelmarScriptContext();
    // Deletes every library first, releases the native context, then this
    // context's Asset and KUID objects.
    ~VelmarScriptContext() override;

    // Host hooks.
    virtual void SetSystemMenuIcon(GSOLibrary*, const KUID&, const Nimb::PString&,
                                   const Nimb::PString&, bool) {}
    virtual void BlinkSystemMenuIcon(GSOLibrary*, std::int32_t) {}
    virtual void ShowSystemMenuIconMenu(GSOLibrary*, GSRuntime::GSStack*) {}
    virtual void HideSystemMenuIconMenu(GSOLibrary*, GSRuntime::GSStack*) {}
    virtual void OnLibraryInitialised(GSOLibrary*) {}
    virtual void OnLibraryDestroyed(GSOLibrary*) {}
    bool AdmitAsset(const KUID&) override { return true; }
    virtual void SetGamePaused(GSRuntime::GSGameObject*, bool) {}
    virtual bool IsGamePaused() { return false; }
    // Logs the argument in the text config format; no answer.
    virtual Soup SystemCall(const Nimb::PString& name, const Soup& soup);
    virtual bool OpenURL(const Nimb::PString&) { return false; }
    virtual void OnLibraryCreated(GSOLibrary*) {}
    virtual VelmarScriptContext* GetGlobalContext() { return nullptr; }

    // The delayed stages, then the router's tick; false without a router.
    bool Update(float elapsed);

    // The library object of the KUID's library asset, made and initialised on
    // first request; null when there is none.
    GSOLibrary* GetScriptLibrary(const KUID& kuid);
    // The session spec of the KUID when it is a library spec.
    static AssetSpecRef GetLibrarySpec(const KUID& kuid);
    // The library list with each library's properties.
    void SaveLibraries(Nimb::DynamicBuffer& buffer);
    // Restores the list (or clears it for null or empty), then initialises
    // every library in list order.
    void LoadLibraries(Nimb::DynamicBuffer* buffer);

    // A plugin loaded for this context (one reference for the caller), or 0.
    VNIHandle LoadNativeLibrary(const char* name);
    // The context's graphics object (one reference for the caller), or 0.
    VNIHandle GetNativeGraphics();
    VNIContext* GetNativeContext() const { return nativeContext_; }

    Velmar::WorldList& Libraries() { return libraries_; }
    bool IsListLocked() const { return listLock_ > 0; }

    // The local clock the date and time natives read (tests set another).
    using LocalClock = TTimeDate (*)();
    static void SetLocalClock(LocalClock clock);
    static float NormalizedTimeOfDay(const TTimeDate& now);

    // The natives of "VelmarScriptBase"; before its library links.
    static void RegisterNatives(GSMachine& machine);

private:
    // The natives, in the order of registration.
    void SetGamePausedNative(GSRuntime::GSStack* stack);
    void IsGamePausedNative(GSRuntime::GSStack* stack);
    void GetSeconds(GSRuntime::GSStack* stack);
    void GetNormalizedSystemTime(GSRuntime::GSStack* stack);
    void GetSystemYear(GSRuntime::GSStack* stack);
    void GetSystemMonth(GSRuntime::GSStack* stack);
    void GetSystemDate(GSRuntime::GSStack* stack);
    void GetSystemHour(GSRuntime::GSStack* stack);
    void GetSystemMinute(GSRuntime::GSStack* stack);
    void GetSystemSecond(GSRuntime::GSStack* stack);
    void GetLibrary(GSRuntime::GSStack* stack);
    void FindAsset(GSRuntime::GSStack* stack);
    void GetAssetList(GSRuntime::GSStack* stack);
    void GetAssetListInCategories(GSRuntime::GSStack* stack);
    void SearchAssets(GSRuntime::GSStack* stack);
    void FindUpdatedAssets(GSRuntime::GSStack* stack);
    void VelmarSystemCall(GSRuntime::GSStack* stack);
    void OpenURLNative(GSRuntime::GSStack* stack);
    void Log(GSRuntime::GSStack* stack);
    void GetVelmarVersion(GSRuntime::GSStack* stack);
    void GetVelmarBuild(GSRuntime::GSStack* stack);
    void CloneKUID(GSRuntime::GSStack* stack);

    // The Asset objects of the kind's assets (and categories, when given).
    void PushAssetList(GSRuntime::GSStack* stack, bool withCategories);

    std::int32_t listLock_ = 0;
    Velmar::WorldList libraries_;
    VNIContext* nativeContext_ = nullptr;
};
