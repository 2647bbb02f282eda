// VelmarScriptContext: library list, delayed initialisation, the host hooks'
// neutral bodies and the natives of "VelmarScriptBase".
#include "script/bindings/script_context.h"

#include <cstring>
#include <memory>
#include <vector>

#include "assetdb/asset_filter.h"
#include "assetdb/asset_requests.h"
#include "assetdb/category_codes.h"
#include "engine/kernel/time.h"
#include "foundation/data/tbuffer.h"
#include "foundation/diagnostics/log.h"
#include "platform/ascii.h"
#include "script/bindings/asset_object.h"
#include "script/bindings/kuid_object.h"
#include "script/bindings/library_object.h"
#include "script/bindings/native_host.h"
#include "script/bindings/params.h"
#include "script/bindings/soup_object.h"
#include "script/runtime/array.h"
#include "script/runtime/native.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/router.h"
#include "specs/session_spec_cache.h"

using GSRuntime::GSArray;
using GSRuntime::GSHandle;
using GSRuntime::GSStack;
using State = VADFilterElementBool::State;

namespace {

// The default clock, which reads the time at each call.
TTimeDate SystemNow() {
    TTimeDate now;
    now.SetToNow();
    return now;
}

// Every GetSystem* native and GetNormalizedSystemTime read the time through this. SetLocalClock
// replaces it.
VelmarScriptContext::LocalClock gClock = SystemNow;
// When the first context tick ran (the program clock starts there).
long double gFirstTick = -1;

bool IsLibrarySpec(GizmoraSpec* spec) { return dynamic_cast<GSOLibrarySpec*>(spec) != nullptr; }

// Restores the library items of a saved list: the library of the record's
// KUID in the list's context, with its saved state.
class LibraryFactory final : public Velmar::WorldItemFactory {
public:
    LibraryFactory() : WorldItemFactory(GSOLibrary::kTypeCode) {}
    // The owner must be a script context, or nothing is restored. The library comes from the spec
    // of the KUID the list is reading, and its saved state is loaded only after creation.
    Velmar::WorldBaseItem* Create(void* owner, TStream& stream) override {
        auto* context = dynamic_cast<VelmarScriptContext*>(static_cast<IdentifiableType*>(owner));
        if (!context)
            return nullptr;
        AssetSpecRef spec = VelmarScriptContext::GetLibrarySpec(Velmar::WorldList::CurrentKUID());
        auto* library =
            spec ? static_cast<GSOLibrarySpec*>(spec.Get())->CreateLibrary(context) : nullptr;
        if (library)
            library->LoadState(stream);
        return library;
    }
};

// Wraps the soup in a new GSOSoup whose third argument is true. The script receives null if the
// object gets no instance.
void PushLocked(GSStack* stack, GSRuntime::GSContext* context, const Soup& soup) {
    GSBindings::PushNewObject(stack, new GSOSoup(context, soup, true), GSOSoup::Class());
}

std::unique_ptr<VADFilterElementBool> Flag(State state) {
    return std::make_unique<VADFilterElementBool>(state);
}

// The code list of the kind's first row of the category class table: no
// class code is asked for, so the rows' class codes do not count.
Nimb::String KindCodes(const std::string& kind) {
    for (const CategoryClassRow* row = CategoryClassTable; *row->codes; ++row)
        if (kind == row->kind)
            return Nimb::String(row->codes);
    return Nimb::String();
}

// A new script array (elements are references) of the handles, each of
// which brings its reference.
void PushArray(GSStack* stack, GSRuntime::GSContext* context, const std::vector<GSHandle>& items) {
    auto* array = new GSArray(context, 1);
    int n = 0;
    for (GSHandle h : items)
        if (h)
            array->SetObject(n++, h, false, nullptr);
    stack->PushObject(array);
}

}  // namespace

// This context owns libraries_ and is the owner that LibraryFactory::Create casts back. The
// factory is one static instance, built when the first context is constructed.
VelmarScriptContext::VelmarScriptContext()
    : libraries_(static_cast<IdentifiableType*>(this), 0, 4), nativeContext_(NewNativeContext()) {
    static LibraryFactory factory;
}

// Libraries are cleared first. The native context is deleted next, and then the asset and KUID
// objects held for this context are dropped.
VelmarScriptContext::~VelmarScriptContext() {
    libraries_.Clear();
    DeleteNativeContext(nativeContext_);
    nativeContext_ = nullptr;
    GSOAsset::DropContext(this);
    GSOKUID::DropContext(this);
}

// A null clock restores the system clock.
void VelmarScriptContext::SetLocalClock(LocalClock clock) { gClock = clock ? clock : SystemNow; }

// The neutral body logs the soup as text and answers with an empty soup.
Soup VelmarScriptContext::SystemCall(const Nimb::PString&, const Soup& soup) {
    soup.LogAsText();
    return Soup();
}

// Without a router nothing runs and false is returned. The first update of any context starts the
// clock that GetSeconds reads. Scripts run before the router updates.
bool VelmarScriptContext::Update(float elapsed) {
    if (!GetRouter())
        return false;
    if (gFirstTick < 0)
        gFirstTick = Nimb::GetSeconds();
    RunAll();
    GetRouter()->Update(elapsed);
    return true;
}

AssetSpecRef VelmarScriptContext::GetLibrarySpec(const KUID& kuid) {
    return VADGetSpecFromAsset(kuid, IsLibrarySpec, false);
}

// A null KUID gives null. A library of the same spec already listed gets CallScriptInit again and
// is returned. A spec marked for the global context loads there when one exists. Creation is
// refused while listLock_ is held. A new library whose init fails is removed and deleted.
GSOLibrary* VelmarScriptContext::GetScriptLibrary(const KUID& kuid) {
    if (kuid == NULL_KUID)
        return nullptr;
    const Nimb::PString text = kuid.GetTagString();
    AssetSpecRef spec = GetLibrarySpec(kuid);
    if (!spec) {
        VelmarLog("VelmarScriptContext::GetScriptLibrary> unable to find Library %s", text.c_str());
        return nullptr;
    }
    for (std::int32_t id = 0; id < libraries_.GetCount(); ++id) {
        auto* library = dynamic_cast<GSOLibrary*>(libraries_.GetItem(id));
        if (library && library->GetAssetSpec().Get() == spec.Get()) {
            library->CallScriptInit();
            return library;
        }
    }
    auto* librarySpec = static_cast<GSOLibrarySpec*>(spec.Get());
    if (librarySpec->AlwaysLoadInGlobalContext())
        if (VelmarScriptContext* global = GetGlobalContext())
            return global->GetScriptLibrary(kuid);
    if (listLock_ > 0) {
        VelmarLog("VelmarScriptContext::GetScriptLibrary> attempted while list is locked");
        return nullptr;
    }
    GSOLibrary* library = librarySpec->CreateLibrary(this);
    if (!library) {
        VelmarLog("VelmarScriptContext::GetScriptLibrary> unable to create instance of Library %s",
                  text.c_str());
        return nullptr;
    }
    libraries_.AddItem(library, 0);
    OnLibraryCreated(library);
    library->CallScriptInit();
    if (!library->IsFailed())
        return library;
    VelmarLog("VelmarScriptContext::GetScriptLibrary> script failure on Library %s", text.c_str());
    libraries_.RemoveItem(library);
    delete library;
    return nullptr;
}

// The buffer is cleared first, so it holds only this save.
void VelmarScriptContext::SaveLibraries(Nimb::DynamicBuffer& buffer) {
    TBuffer stream(&buffer, false);
    stream.Clear();
    libraries_.SaveItems(stream, 1, 0xFFFFFFFFu);
}

// listLock_ makes GetScriptLibrary refuse to create libraries while the list is restored, and a
// null or empty buffer clears the list. Init runs only after unlocking, so a library's init may
// itself load other libraries.
void VelmarScriptContext::LoadLibraries(Nimb::DynamicBuffer* buffer) {
    ++listLock_;
    if (buffer && buffer->GetLength() > 0) {
        TBuffer stream(buffer, false);
        stream.Seek(0, TStream::kFromStart);
        libraries_.LoadItems(stream, true, 0);
    } else {
        libraries_.Clear();
    }
    --listLock_;
    for (std::int32_t id = 0; id < libraries_.GetCount(); ++id)
        if (auto* library = dynamic_cast<GSOLibrary*>(libraries_.GetItem(id)))
            library->CallScriptInit();
}

// Gives 0 when there is no native context.
VNIHandle VelmarScriptContext::LoadNativeLibrary(const char* name) {
    return nativeContext_ ? ::LoadNativeLibrary(nativeContext_, name) : 0;
}

VNIHandle VelmarScriptContext::GetNativeGraphics() {
    return nativeContext_ ? NativeGraphics(nativeContext_) : 0;
}

float VelmarScriptContext::NormalizedTimeOfDay(const TTimeDate& now) {
    const int seconds = now.Hour() * 3600 + now.Minute() * 60 + now.Second();
    float x = static_cast<float>(seconds) / 86400.0f + 0.5f;
    if (x > 1.0f)
        x -= 1.0f;
    return x;
}

// ---- natives of "VelmarScriptBase"

void VelmarScriptContext::SetGamePausedNative(GSStack* stack) {
    // The object may not be null. Variable 2 is the bool, and any nonzero value means true.
    GSRuntime::GSGameObject* object = nullptr;
    if (GSBindings::ReadObjectParam(stack->CurrentFrame(), 1, &object, false))
        SetGamePaused(object, stack->CurrentFrame().Variable(2) != 0);
}

void VelmarScriptContext::IsGamePausedNative(GSStack* stack) {
    stack->PushValue(IsGamePaused() ? 1 : 0);
}

void VelmarScriptContext::GetSeconds(GSStack* stack) {
    // Gives 0 until some context has updated once. After that it gives the seconds since that
    // first tick, narrowed to float.
    const long double seconds = gFirstTick < 0 ? 0 : Nimb::GetSeconds() - gFirstTick;
    stack->PushFloat(static_cast<float>(seconds));
}

void VelmarScriptContext::GetNormalizedSystemTime(GSStack* stack) {
    stack->PushFloat(NormalizedTimeOfDay(gClock()));
}

// Each of these natives reads the clock anew, so a script reading the year and then the hour may
// get them from two different moments.
void VelmarScriptContext::GetSystemYear(GSStack* stack) { stack->PushValue(gClock().Year()); }
void VelmarScriptContext::GetSystemMonth(GSStack* stack) { stack->PushValue(gClock().Month()); }
void VelmarScriptContext::GetSystemDate(GSStack* stack) { stack->PushValue(gClock().Day()); }
void VelmarScriptContext::GetSystemHour(GSStack* stack) { stack->PushValue(gClock().Hour()); }
void VelmarScriptContext::GetSystemMinute(GSStack* stack) { stack->PushValue(gClock().Minute()); }
void VelmarScriptContext::GetSystemSecond(GSStack* stack) { stack->PushValue(gClock().Second()); }

void VelmarScriptContext::GetLibrary(GSStack* stack) {
    GSOKUID* kuid = nullptr;
    if (!GSOKUID::FromParam(stack->CurrentFrame(), 1, &kuid, false))
        return;
    // GetScriptLibrary may create and initialise the library, and its result is pushed with an
    // added reference.
    stack->PushObjectAsAddRef(GetScriptLibrary(kuid->GetKUID()), GSOLibrary::Class());
}

void VelmarScriptContext::FindAsset(GSStack* stack) {
    GSOKUID* kuid = nullptr;
    if (!GSOKUID::FromParam(stack->CurrentFrame(), 1, &kuid, false))
        return;
    stack->PushHandleAs(GSOAsset::GetHandle(this, kuid->GetKUID()), GSOAsset::Class());
}

// The kind is lowered and the categories are uppered. Only local, available, enabled, listed,
// compatible, non-obsolete assets match, and faulty ones are excluded only without categories. A
// kind without codes skips the search. When nothing is found, a warning is logged and an empty
// array is still pushed.
void VelmarScriptContext::PushAssetList(GSStack* stack, bool withCategories) {
    const auto frame = stack->CurrentFrame();
    Nimb::PString kindText;
    Nimb::PString categories;
    if (!frame.GetPStringParam(1, &kindText, false) ||
        (withCategories && !frame.GetPStringParam(2, &categories, false)))
        return;
    const std::string kind = platform::AsciiLowered(kindText.c_str());
    Nimb::String codes = KindCodes(kind);
    if (withCategories) {
        Nimb::String merged;
        MergeCategoryCodes(codes.Text(), platform::AsciiUppered(categories.c_str()).c_str(), "#",
                           merged);
        codes = merged;
    }
    std::vector<KUID> found;
    if (!codes.IsEmpty()) {
        VADFilterElementGroup group;
        group.Add(Flag(State::Local));
        group.Add(Flag(State::LocallyAvailable));
        group.Add(Flag(State::LocallyEnabled));
        group.Add(Flag(State::ListingPrivilege));
        group.AddNegated(Flag(State::Obsolete));
        group.Add(Flag(State::Compatible));
        if (!withCategories)
            group.AddNegated(Flag(State::Faulty));
        group.Add(std::make_unique<VADFilterElementString>(VADFilterElementString::CategoryList,
                                                           Nimb::PString(codes.Text())));
        (void)VADFindAssets(&group, found);
    }
    if (found.empty())
        VelmarLog("World.GetAssetList> warning: found zero assets of type '%s'", kind.c_str());
    std::vector<GSHandle> handles;
    for (const KUID& kuid : found)
        handles.push_back(GSOAsset::GetHandle(this, kuid));
    PushArray(stack, this, handles);
}

void VelmarScriptContext::GetAssetList(GSStack* stack) { PushAssetList(stack, false); }

void VelmarScriptContext::GetAssetListInCategories(GSStack* stack) { PushAssetList(stack, true); }

// The text is used directly as the category list. A nonzero second argument limits the search to
// local, available and enabled assets. KUID objects are pushed, not Asset objects.
void VelmarScriptContext::SearchAssets(GSStack* stack) {
    const auto frame = stack->CurrentFrame();
    Nimb::PString text;
    if (!frame.GetPStringParam(1, &text, false))
        return;
    VADFilterElementGroup group;
    if (frame.Variable(2) != 0) {
        group.Add(Flag(State::Local));
        group.Add(Flag(State::LocallyAvailable));
        group.Add(Flag(State::LocallyEnabled));
    }
    group.Add(Flag(State::ListingPrivilege));
    group.AddNegated(Flag(State::Obsolete));
    group.Add(Flag(State::Compatible));
    group.Add(std::make_unique<VADFilterElementString>(VADFilterElementString::CategoryList, text));
    std::vector<KUID> found;
    (void)VADFindAssets(&group, found);
    std::vector<GSHandle> handles;
    for (const KUID& kuid : found)
        handles.push_back(GSOKUID::GetOrCreate(this, kuid)->GetScriptData());
    PushArray(stack, this, handles);
}

// This works in two passes. Local, non-obsolete assets that are not up to date are found, and each
// is resolved to its newest version. Those versions are kept only if compatible. Only valid info
// records become Asset handles, and a failed batch leaves the array empty.
void VelmarScriptContext::FindUpdatedAssets(GSStack* stack) {
    VADFilterElementGroup first;
    first.Add(Flag(State::Local));
    first.AddNegated(Flag(State::Obsolete));
    first.AddNegated(Flag(State::UpToDate));
    std::vector<KUID> found;
    (void)VADFindAssets(&first, found);
    std::vector<GSHandle> handles;
    if (!found.empty()) {
        for (KUID& kuid : found)
            kuid = VADResolveAssetVersion(kuid);
        VADFilterElementGroup second;
        second.Add(
            std::make_unique<VADFilterElementAssetID>(VADFilterElementAssetID::AssetId, found));
        second.Add(Flag(State::Compatible));
        std::vector<KUID> newest;
        (void)VADFindAssets(&second, newest);
        std::vector<VADAssetInfo> infos;
        if (!newest.empty() && VADGetAssetInfoBatch(newest, infos, kVADInfoAll))
            for (const VADAssetInfo& info : infos)
                if (info.valid)
                    handles.push_back(GSOAsset::GetHandleWithInfo(this, info));
    }
    PushArray(stack, this, handles);
}

void VelmarScriptContext::VelmarSystemCall(GSStack* stack) {
    const auto frame = stack->CurrentFrame();
    Nimb::PString name;
    GSOSoup* soup = nullptr;
    // The program may write the tree out; the base logs it as text.
    if (!frame.GetPStringParam(1, &name, false) || !GSOSoup::FromParam(frame, 2, &soup, false) ||
        !GSRuntime::GSSoupParameterFits(soup->GetSoup(), "VelmarScriptBase.VelmarSystemCall",
                                        GSRuntime::GSSoupUse::kText))
        return;
    PushLocked(stack, this, SystemCall(name, soup->GetSoup()));
}

void VelmarScriptContext::OpenURLNative(GSStack* stack) {
    Nimb::PString url;
    // Pushes 1 or 0 from OpenURL, or nothing when the argument is wrong.
    if (stack->CurrentFrame().GetPStringParam(1, &url, false))
        stack->PushValue(OpenURL(url) ? 1 : 0);
}

void VelmarScriptContext::Log(GSStack* stack) {
    Nimb::PString text;
    // Passing the text as a %s argument keeps any percent signs in it from being read as format
    // directives.
    if (stack->CurrentFrame().GetPStringParam(1, &text, true))
        ScriptPrint("%s", text.c_str());
}

void VelmarScriptContext::GetVelmarVersion(GSStack* stack) { stack->PushValue(kVersionBits); }

void VelmarScriptContext::GetVelmarBuild(GSStack* stack) {
    stack->PushValue(static_cast<std::uint32_t>(kBuild));
}

void VelmarScriptContext::CloneKUID(GSStack* stack) {
    GSOKUID* kuid = nullptr;
    if (!GSOKUID::FromParam(stack->CurrentFrame(), 1, &kuid, false))
        return;
    stack->PushObjectAs(GSOKUID::GetOrCreate(this, kuid->GetKUID()), GSOKUID::Class());
}

// These natives go through GSCPPContextNativeFunction under "VelmarScriptBase". GetAssetList is
// registered twice, told apart by argument count, onto two different members.
void VelmarScriptContext::RegisterNatives(GSMachine& machine) {
    using Member = void (VelmarScriptContext::*)(GSStack*);
    static const struct {
        const char* signature;
        Member member;
    } kNatives[] = {
        {"$void@VelmarScriptBase::SetGamePaused(GameObject,bool)",
         &VelmarScriptContext::SetGamePausedNative},
        {"$bool@VelmarScriptBase::IsGamePaused()", &VelmarScriptContext::IsGamePausedNative},
        {"$float@VelmarScriptBase::GetSeconds()", &VelmarScriptContext::GetSeconds},
        {"$float@VelmarScriptBase::GetNormalizedSystemTime()",
         &VelmarScriptContext::GetNormalizedSystemTime},
        {"$int@VelmarScriptBase::GetSystemYear()", &VelmarScriptContext::GetSystemYear},
        {"$int@VelmarScriptBase::GetSystemMonth()", &VelmarScriptContext::GetSystemMonth},
        {"$int@VelmarScriptBase::GetSystemDate()", &VelmarScriptContext::GetSystemDate},
        {"$int@VelmarScriptBase::GetSystemHour()", &VelmarScriptContext::GetSystemHour},
        {"$int@VelmarScriptBase::GetSystemMinute()", &VelmarScriptContext::GetSystemMinute},
        {"$int@VelmarScriptBase::GetSystemSecond()", &VelmarScriptContext::GetSystemSecond},
        {"$Library@VelmarScriptBase::GetLibrary(KUID)", &VelmarScriptContext::GetLibrary},
        {"$Asset@VelmarScriptBase::FindAsset(KUID)", &VelmarScriptContext::FindAsset},
        {"$Asset[]@VelmarScriptBase::GetAssetList(string)", &VelmarScriptContext::GetAssetList},
        {"$Asset[]@VelmarScriptBase::GetAssetList(string,string)",
         &VelmarScriptContext::GetAssetListInCategories},
        {"$KUID[]@VelmarScriptBase::SearchAssets(string,bool)", &VelmarScriptContext::SearchAssets},
        {"$Asset[]@VelmarScriptBase::FindUpdatedAssets()", &VelmarScriptContext::FindUpdatedAssets},
        {"$Soup@VelmarScriptBase::VelmarSystemCall(string,Soup)",
         &VelmarScriptContext::VelmarSystemCall},
        {"$bool@VelmarScriptBase::OpenURL(string)", &VelmarScriptContext::OpenURLNative},
        {"$void@VelmarScriptBase::Log(string)", &VelmarScriptContext::Log},
        {"$float@VelmarScriptBase::GetVelmarVersion()", &VelmarScriptContext::GetVelmarVersion},
        {"$int@VelmarScriptBase::GetVelmarBuild()", &VelmarScriptContext::GetVelmarBuild},
        {"$KUID@VelmarScriptBase::CloneKUID(KUID)", &VelmarScriptContext::CloneKUID},
    };
    for (const auto& n : kNatives)
        machine.AddNativeFunction(new GSRuntime::GSCPPContextNativeFunction<VelmarScriptContext>(
            "VelmarScriptBase", n.signature, n.member));
}
