// The Asset natives, bound to GSOAsset objects.
#include "script/bindings/asset_natives.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "assetdb/account_requests.h"
#include "assetdb/asset_requests.h"
#include "engine/kernel/file.h"
#include "engine/kernel/path.h"
#include "foundation/cx/time_date.h"
#include "foundation/data/file_utils.h"
#include "platform/ascii.h"
#include "script/bindings/asset_object.h"
#include "script/bindings/image_object.h"
#include "script/bindings/kuid_list.h"
#include "script/bindings/kuid_object.h"
#include "script/bindings/params.h"
#include "script/bindings/soup_object.h"
#include "script/bindings/string_table.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "specs/velmar_base_spec.h"

using GSRuntime::GSStack;

namespace GSAssetNatives {

namespace {

using Native = void (*)(GSOAsset& asset, GSStack* stack);

// A native called on an object that is not an Asset fails the call.
class AssetNativeFunction : public GSRuntime::GSNativeFunction {
public:
    AssetNativeFunction(const char* signature, Native native)
        : GSNativeFunction(GSOAsset::kClassName, signature), native_(native) {}
    // When NativeCast gives no GSOAsset, false fails the call before the native can touch the
    // stack. Otherwise the native runs and the call counts as done, even if the native pushed
    // nothing.
    bool Call(GSRuntime::GSObjectReference* object, GSStack* stack) override {
        GSOAsset* asset = GSRuntime::NativeCast<GSOAsset>(object);
        if (!asset)
            return false;
        native_(*asset, stack);
        return true;
    }

private:
    Native native_;
};

// Interns the text on every call; the natives pass fixed configuration keys such as "kuid-table",
// "info-url" and "rule-data".
TagName Name(const char* text) { return TagName::Intern(text); }

void PushBool(GSStack* stack, bool value) { stack->PushValue(value ? 1 : 0); }

// A KUID object without a script instance is not pushed, so the native leaves nothing on the
// stack.
void PushKUID(GSOAsset& asset, GSStack* stack, const KUID& kuid) {
    GSOKUID* object = GSOKUID::GetOrCreate(asset.GetContext(), kuid);
    if (object->GetScriptData())
        stack->PushObjectAs(object, GSOKUID::Class());
}

// An object from GetOrCreate carries the caller's reference: it goes to the script.
void PushAsset(GSStack* stack, GSOAsset* object) {
    // GetOrCreate gives null for the NULL KUID, an unresolved asset or one the context does not
    // admit; then nothing is pushed.
    if (object)
        stack->PushObjectAs(object, GSOAsset::Class());
}

// The KUID-table entry named by parameter 1; raises its text and gives the
// NULL KUID when neither table holds it.
bool LookupKUIDTable(GSOAsset& asset, GSStack* stack, KUID* out) {
    TagName key;
    // A parameter that cannot be read as a tag name fails quietly, without the diagnostic below.
    if (!GSBindings::ReadTagName(stack->CurrentFrame(), 1, &key))
        return false;
    const Soup& config = asset.LoadConfig();
    *out = config.GetNamedSoup(Name("kuid-table")).GetNamedKUID(key, KUID());
    // The optional table is searched only when the main one gave the NULL KUID, so an entry that
    // itself holds the NULL KUID also counts as missing.
    if (*out == KUID())
        *out = config.GetNamedSoup(Name("optional-kuid-table")).GetNamedKUID(key, KUID());
    if (*out != KUID())
        return true;
    // Only the main table's name appears in the message, even though both tables were searched.
    const std::string text =
        "Asset.LookupKUIDTable> unable to find '" + std::string(key.View()) + "' in kuid-table\n";
    GSRuntime::GSNativeCheck(false, text.c_str());
    return false;
}

// ---- the natives, in the order of registration

void GetKUID(GSOAsset& asset, GSStack* stack) { PushKUID(asset, stack, asset.GetKUID()); }

void GetLocalisedName(GSOAsset& asset, GSStack* stack) {
    stack->PushString(asset.GetContext(), asset.LoadInfo().name);
}

void GetLocalisedDescription(GSOAsset& asset, GSStack* stack) {
    stack->PushString(asset.GetContext(), VADGetAssetDescription(asset.GetKUID()));
}

void GetCreatorName(GSOAsset& asset, GSStack* stack) {
    stack->PushPString(asset.GetContext(), asset.LoadInfo().textA);
}

// A userId of -2 answers true as well as the local user's own id.
void IsCreatedByLocalUser(GSOAsset& asset, GSStack* stack) {
    const std::int32_t user = asset.GetKUID().userId;
    PushBool(stack, user == -2 || user == GetLocalUserId());
}

void LookupKUIDTableNative(GSOAsset& asset, GSStack* stack) {
    KUID kuid;
    if (LookupKUIDTable(asset, stack, &kuid))
        PushKUID(asset, stack, kuid);
}

// A KUID found in the table that GetOrCreate then refuses pushes nothing, and unlike a missing
// entry it raises no diagnostic.
void FindAsset(GSOAsset& asset, GSStack* stack) {
    KUID kuid;
    if (LookupKUIDTable(asset, stack, &kuid))
        PushAsset(stack, GSOAsset::GetOrCreate(asset.GetContext(), kuid));
}

// The table is built once per Asset object and kept on it, so later calls push the same object.
void GetStringTable(GSOAsset& asset, GSStack* stack) {
    if (!asset.GetStringTable()) {
        AssetSpecRef spec = asset.GetSpec();
        if (!spec)
            return;
        // The table is given the asset's spec and a handle from ShareConfig, so both work from the
        // configuration the Asset object caches.
        auto* table = new GSOStringTable(asset.GetContext(), spec, asset.ShareConfig());
        // A table that got no script instance is deleted and nothing is pushed; the next call
        // tries to build it again.
        if (!table->GetScriptData()) {
            delete table;
            return;
        }
        // The new instance's own reference passes to the Asset object through SetStringTable. The
        // push below adds a separate one for the script, so the Asset object and the script hold
        // it independently.
        table->SetScriptOwned();
        asset.SetStringTable(table);
    }
    // The Asset object keeps its own reference.
    stack->PushObjectAsAddRef(asset.GetStringTable(), GSOStringTable::Class());
}

// Every call pushes a new Soup object, so repeated calls give distinct objects over the same
// configuration handle.
void GetConfigSoup(GSOAsset& asset, GSStack* stack) {
    GSBindings::PushNewObject(stack, new GSOSoup(asset.GetContext(), asset.ShareConfig(), true),
                              GSOSoup::Class());
}

// Every call builds a new list from a fresh daemon request; nothing is cached on the Asset object.
void GetDependencyList(GSOAsset& asset, GSStack* stack) {
    std::vector<KUID> kuids;
    (void)VADGetDependencyList(asset.GetKUID(), kuids);  // a failed request: an empty list
    GSBindings::PushNewObject(stack, new GSOKUIDList(asset.GetContext(), kuids),
                              GSOKUIDList::Class());
}

void SupportsVelmarBuildVersion(GSOAsset& asset, GSStack* stack) {
    float build = 0.0f;
    // GetFloat's result is ignored, so an unreadable parameter compares as build 0.
    stack->CurrentFrame().GetFloat(1, &build);
    const VADAssetInfo& info = asset.LoadInfo();
    // Compared as whole hundredths, in float as the builds are stored; a NaN
    // argument compares false.
    PushBool(stack,
             info.valid && std::trunc(info.floatValue * 100.0f) >= std::trunc(build * 100.0f));
}

void LoadImage(GSOAsset& asset, GSStack* stack) {
    Nimb::PString text;
    if (!stack->CurrentFrame().GetPStringParam(1, &text, false))
        return;
    // The name is lowered before the path check and the join, so the path built below is in lower
    // case.
    const std::string name = platform::AsciiLowered(std::string_view(text.c_str(), text.Length()));
    // A name is a file of the asset's folder: one that could leave the
    // folder loads nothing.
    if (!IsContentRelativePath(name))
        return;
    // The asset is opened only after the name passes the check, and each exit after this point
    // calls Release.
    VADAssetAccess access = VADOpenAsset(asset.GetKUID(), false, nullptr);
    Nimb::PString database;
    Nimb::FilePath folder;
    // Release runs even when the access never became valid.
    if (!access.IsValid() || !access.GetPath(database, folder)) {
        access.Release();
        return;
    }
    Nimb::FilePath path(folder);
    path.AddPath(name.c_str());
    // An empty database string becomes a null root, so Locate and FromFile use the path as it
    // stands.
    const char* root = database.IsEmpty() ? nullptr : database.c_str();
    // Names in content are not case sensitive; the file on disk keeps its case.
    std::string found;
    // When Locate finds no file, the lowered path is still handed to FromFile, which then decides
    // whether it loads.
    if (!Nimb::File::Locate(root, path.c_str(), found))
        found = path.c_str();
    // A failed load pushes nothing; the access is released either way.
    if (GSOImage* image = GSOImage::FromFile(asset.GetContext(), root, found.c_str()))
        GSBindings::PushNewObject(stack, image, GSOImage::Class());
    access.Release();
}

void IsLocallyModified(GSOAsset& asset, GSStack* stack) {
    PushBool(stack, VADIsAssetLocallyModified(asset.GetKUID()));
}

void GetInfoURL(GSOAsset& asset, GSStack* stack) {
    stack->PushPString(asset.GetContext(),
                       asset.LoadConfig().GetNamedString(Name("info-url")).PString());
}

void GetIsFavorite(GSOAsset& asset, GSStack* stack) {
    const std::uint8_t rating = asset.LoadInfo().smallInteger;
    // Only smallInteger values 4 and 5 answer true.
    PushBool(stack, rating == 4 || rating == 5);
}

void SetIsFavorite(GSOAsset& asset, GSStack* stack) {
    VADSetAssetFavorite(asset.GetKUID(), stack->CurrentFrame().Variable(1) != 0);
    // Without this, GetIsFavorite would keep answering from the cached record fetched before the
    // change.
    asset.InvalidateInfo();
}

void GetParent(GSOAsset& asset, GSStack* stack) {
    const KUID parent = asset.LoadInfo().secondKUID;
    // The NULL KUID as secondKUID pushes nothing; otherwise GetOrCreate may still refuse the
    // parent.
    if (parent != KUID())
        PushAsset(stack, GSOAsset::GetOrCreate(asset.GetContext(), parent));
}

void GetCategoryEra(GSOAsset& asset, GSStack* stack) {
    stack->PushString(asset.GetContext(), asset.LoadInfo().era);
}

void GetCategoryRegion(GSOAsset& asset, GSStack* stack) {
    stack->PushString(asset.GetContext(), asset.LoadInfo().region);
}

void GetCategoryClass(GSOAsset& asset, GSStack* stack) {
    stack->PushPString(asset.GetContext(), asset.LoadInfo().textC);
}

void GetDateInstalled(GSOAsset& asset, GSStack* stack) {
    const VADAssetInfo& info = asset.LoadInfo();
    // Assets that are not local carry their date in the third time.
    const bool local = (info.flagsA & VADAssetInfo::kLocal) != 0;
    TTimeDate date;
    // A non-local record whose valueC is 0 also falls back to valueA.
    date.SetFromTime64(local || info.valueC == 0 ? info.valueA : info.valueC);
    stack->PushString(asset.GetContext(), Nimb::String(date.Format()));
}

void GetIsFaulty(GSOAsset& asset, GSStack* stack) {
    PushBool(stack, (asset.LoadInfo().flagsB & VADAssetInfo::kFaulty) != 0);
}

void GetIsMissingDependencies(GSOAsset& asset, GSStack* stack) {
    PushBool(stack, (asset.LoadInfo().flagsB & VADAssetInfo::kMissingDependencies) != 0);
}

void GetHasIncompletePrerequisites(GSOAsset& asset, GSStack* stack) {
    AssetSpecRef spec = asset.GetSpec();
    // Answers false when there is no spec or the spec is not a VelmarBaseSpec.
    auto* base = dynamic_cast<VelmarBaseSpec*>(spec.Get());
    PushBool(stack, base && base->Slot4());
}

void GetSessionRuleData(GSOAsset& asset, GSStack* stack) {
    TagName name;
    if (!GSBindings::ReadTagName(stack->CurrentFrame(), 1, &name))
        return;
    const Soup& config = asset.LoadConfig();
    const TagName ruleData = Name("rule-data");
    // The rule-data container and then the named entry are each checked for TagNull, so a missing
    // key pushes nothing rather than an empty Soup.
    if (config.GetNamedTagType(ruleData) == TagNull)
        return;
    const Soup rules = config.GetNamedSoup(ruleData);
    if (rules.GetNamedTagType(name) == TagNull)
        return;
    GSBindings::PushNewObject(
        stack, new GSOSoup(asset.GetContext(), rules.GetNamedSoup(name), true), GSOSoup::Class());
}

void IsLocal(GSOAsset& asset, GSStack* stack) { PushBool(stack, VADIsAssetLocal(asset.GetKUID())); }

void IsBuiltIn(GSOAsset& asset, GSStack* stack) {
    PushBool(stack, VADIsAssetBuiltIn(asset.GetKUID()));
}

void IsPayware(GSOAsset& asset, GSStack* stack) {
    // Reads a single bit of flagsC; the rest of flagsC is ignored.
    PushBool(stack, (asset.LoadInfo().flagsC & (1 << 4)) != 0);
}

void IsOnTheCrateport(GSOAsset& asset, GSStack* stack) {
    PushBool(stack, (asset.LoadInfo().flagsA & VADAssetInfo::kShownAsD) != 0);
}

}  // namespace

// One table entry per script method. Each entry's plain function is wrapped in an
// AssetNativeFunction, which does the class check before the function sees the object.
void RegisterNatives(GSMachine& machine) {
    static const struct {
        const char* signature;
        Native native;
    } kNatives[] = {
        {"$KUID@Asset::GetKUID()", GetKUID},
        {"$string@Asset::GetLocalisedName()", GetLocalisedName},
        {"$string@Asset::GetLocalisedDescription()", GetLocalisedDescription},
        {"$string@Asset::GetCreatorName()", GetCreatorName},
        {"$bool@Asset::IsCreatedByLocalUser()", IsCreatedByLocalUser},
        {"$KUID@Asset::LookupKUIDTable(string)", LookupKUIDTableNative},
        {"$Asset@Asset::FindAsset(string)", FindAsset},
        {"$StringTable@Asset::GetStringTable()", GetStringTable},
        {"$Soup@Asset::GetConfigSoup()", GetConfigSoup},
        {"$KUIDList@Asset::GetDependencyList()", GetDependencyList},
        {"$bool@Asset::SupportsVelmarBuildVersion(float)", SupportsVelmarBuildVersion},
        {"$Image@Asset::LoadImage(string)", LoadImage},
        {"$bool@Asset::IsLocallyModified()", IsLocallyModified},
        {"$string@Asset::GetInfoURL()", GetInfoURL},
        {"$bool@Asset::GetIsFavorite()", GetIsFavorite},
        {"$void@Asset::SetIsFavorite(bool)", SetIsFavorite},
        {"$Asset@Asset::GetParent()", GetParent},
        {"$string@Asset::GetCategoryEra()", GetCategoryEra},
        {"$string@Asset::GetCategoryRegion()", GetCategoryRegion},
        {"$string@Asset::GetCategoryClass()", GetCategoryClass},
        {"$string@Asset::GetDateInstalled()", GetDateInstalled},
        {"$bool@Asset::GetIsFaulty()", GetIsFaulty},
        {"$bool@Asset::GetIsMissingDependencies()", GetIsMissingDependencies},
        {"$bool@Asset::GetHasIncompletePrerequisites()", GetHasIncompletePrerequisites},
        {"$Soup@Asset::GetSessionRuleData(string)", GetSessionRuleData},
        {"$bool@Asset::IsLocal()", IsLocal},
        {"$bool@Asset::IsBuiltIn()", IsBuiltIn},
        {"$bool@Asset::IsPayware()", IsPayware},
        {"$bool@Asset::IsOnTheCrateport()", IsOnTheCrateport},
    };
    // The wrappers are created with new on every call and handed to the machine.
    for (const auto& n : kNatives)
        machine.AddNativeFunction(new AssetNativeFunction(n.signature, n.native));
}

}  // namespace GSAssetNatives
