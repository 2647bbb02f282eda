// Script libraries: assets whose spec is a GSOLibrarySpec give each script
// context one shared object of the script class "Library" (of
// "Library.gsl"), reached by KUID. The object lives in its context's world
// list, so that its properties are saved and restored with the list, takes
// engine messages for its system-menu icon and may own a native plugin.
// The class "LinkedList" carries two utility natives registered with it.
#pragma once

#include <string>
#include <vector>

#include "foundation/data/message_pipe.h"
#include "mesh/world_list.h"
#include "platform/nativeinterface/velmarnativeinterface.h"
#include "script/bindings/scriptable_object.h"
#include "specs/velmar_base_spec.h"

class GSOLibrary;

class GSOLibrarySpec : public VelmarBaseSpec {
public:
    GSOLibrarySpec(const Nimb::PString& database, const char* root, const char* folder,
                   const Soup& config, const KUID& kuid);

    // An asset that names no script runs the plain Library class.
    void ApplyDefaults() override;
    // A new library object of this spec in context.
    virtual GSOLibrary* CreateLibrary(VelmarScriptContext* context);

    bool AlwaysLoadInGlobalContext() const { return alwaysLoadInGlobalContext_; }
    const Nimb::PString& NativeLibraryName() const { return nativeLibraryName_; }

private:
    bool alwaysLoadInGlobalContext_ = false;
    Nimb::PString nativeLibraryName_;
};

class GSOLibrary : public ScriptableObject,
                   public Velmar::WorldListItem,
                   public NuMessageRecipient {
public:
    static constexpr const char* kLibrary = "Library.gsl";
    static constexpr const char* kClassName = "Library";
    static constexpr std::uint32_t kTypeCode = 0x67736C62;  // "gslb"

    GSOLibrary(VelmarScriptContext* context, AssetSpecRef spec);
    ~GSOLibrary() override;

    AssetSpecRef GetAssetSpec() override { return spec_; }

    void CallScriptInit();
    void SetProperties(const Soup& soup);
    // The script's properties; null on a failed object or when the script
    // gives none (with a log line).
    Soup GetProperties();
    // The text the script's LibraryCall returns; empty, with ok false, when
    // the object is failed or the call fails or returns null.
    std::string LibraryCall(const char* function, const std::vector<std::string>& texts,
                            const std::vector<GSRuntime::GSObject*>& objects, bool* ok = nullptr);
    std::string LibraryCall(const char* function, const std::vector<std::string>& texts,
                            bool* ok = nullptr);

    // World list item.
    void LoadState(TStream& stream) override;
    void SaveState(TStream& stream) override;
    KUID GetKUID() const override;
    std::uint32_t GetTypeCode() const override { return kTypeCode; }

    // Message recipient.
    NuMessageRecipient* GetForwardRecipient() override { return nullptr; }
    int ReceiveMessage(NuMessageData& message) override;

    // The plugin with one more reference for the caller (0 without one).
    VNIHandle GetNativeLibrary();
    // Calls a function of the plugin; the answer carries one reference.
    VNIHandle CallNativeFunction(VNIHandle name, VNIHandle args);

    bool IsScriptInitDone() const { return scriptInitDone_; }
    bool ArePropertiesPending() const { return propertiesPending_; }
    std::int32_t GetIconId() const { return iconId_; }
    void SetIconId(std::int32_t id) { iconId_ = id; }

    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();
    // The natives of "Library" and "LinkedList", before "Library.gsl" links.
    static void RegisterNatives(GSMachine& machine);

private:
    void ApplyLibraryProperties();
    // Calls the function of the native plugin with the script's texts and
    // pushes a string answer; false without a plugin.
    bool CallPlugin(const Nimb::PString& function, GSRuntime::GSStack* stack);
    GSOLibrarySpec* Spec() const { return static_cast<GSOLibrarySpec*>(spec_.Get()); }

    // The natives of "Library".
    void LibraryCallNative(GSRuntime::GSStack* stack);
    void GetOnlineAccess(GSRuntime::GSStack* stack);
    void AddSystemMenuIcon(GSRuntime::GSStack* stack);
    void AddSystemMenuIconShown(GSRuntime::GSStack* stack);
    void BlinkSystemMenuIcon(GSRuntime::GSStack* stack);
    void RemoveSystemMenuIcon(GSRuntime::GSStack* stack);
    void ShowSystemMenuIconMenu(GSRuntime::GSStack* stack);
    void HideSystemMenuIconMenu(GSRuntime::GSStack* stack);
    void ReadSoundEvent(GSRuntime::GSStack* stack);
    void AddIcon(GSRuntime::GSStack* stack, bool shown);

    AssetSpecRef spec_;
    bool scriptInitDone_ = false;
    Soup properties_;
    std::int32_t iconId_ = 0;
    bool propertiesPending_ = false;
    VNIHandle nativePlugin_ = 0;
    static GSRuntime::GSClass* class_;
};
