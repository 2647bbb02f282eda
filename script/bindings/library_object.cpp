// Script library objects: the spec, the object's script calls and state, its
// natives and the LinkedList utility natives.
#include "script/bindings/library_object.h"

#include <cstring>

#include "foundation/diagnostics/log.h"
#include "script/bindings/asset_object.h"
#include "script/bindings/native_host.h"
#include "script/bindings/online_access.h"
#include "script/bindings/params.h"
#include "script/bindings/script_context.h"
#include "script/bindings/soup_object.h"
#include "script/runtime/array.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/script_string.h"
#include "tags/binary_format.h"

using GSRuntime::GSArray;
using GSRuntime::GSHandle;
using GSRuntime::GSScriptInstance;
using GSRuntime::GSStack;
using GSRuntime::GSString;

// Filled in by FindClass.
GSRuntime::GSClass* GSOLibrary::class_ = nullptr;

namespace {

const TagName& AlwaysLoadTag() {
    static const TagName tag("always-load-in-global-context");
    return tag;
}

const TagName& NativeLibraryTag() {
    static const TagName tag("vni-library-name");
    return tag;
}

// The text of a string handle ("" for null or another object).
const char* StringText(GSHandle h) {
    // A handle to anything other than a GSString gives "", just as a null handle does.
    auto* s = h ? dynamic_cast<GSString*>(GSScriptInstance::GetObject(h)) : nullptr;
    return s ? s->Text().Text() : "";
}

}  // namespace

// ---- spec

GSOLibrarySpec::GSOLibrarySpec(const Nimb::PString& database, const char* root, const char* folder,
                               const Soup& config, const KUID& kuid)
    : VelmarBaseSpec(database, root, folder, config, kuid) {
    // Both settings are read once from the asset's config when the spec is built.
    alwaysLoadInGlobalContext_ = config.GetNamedBool(AlwaysLoadTag(), false);
    nativeLibraryName_ = Nimb::PString(config.GetNamedText(NativeLibraryTag()).c_str());
}

void GSOLibrarySpec::ApplyDefaults() {
    SetScriptByName(GSOLibrary::kLibrary, GSOLibrary::kClassName);
}

GSOLibrary* GSOLibrarySpec::CreateLibrary(VelmarScriptContext* context) {
    // The AddRef gives the new library's AssetSpecRef its own reference to this spec, which Adopt
    // then takes over.
    AddRef();
    return new GSOLibrary(context, AssetSpecRef::Adopt(this));
}

// ---- object

GSOLibrary::GSOLibrary(VelmarScriptContext* context, AssetSpecRef spec)
    : ScriptableObject(context), spec_(std::move(spec)) {
    const Nimb::PString plugin = Spec() ? Spec()->NativeLibraryName() : Nimb::PString();
    // The plugin is loaded only when there is a context and a non-empty name. Otherwise
    // nativePlugin_ stays 0, and CallPlugin reports that there is no plugin.
    if (context && !plugin.IsEmpty())
        nativePlugin_ = context->LoadNativeLibrary(plugin.c_str());
}

GSOLibrary::~GSOLibrary() {
    // The icon is cleared and the context told before the plugin and spec are released, while
    // GetKUID still has a spec.
    if (VelmarScriptContext* context = GetScriptContext()) {
        context->SetSystemMenuIcon(this, NULL_KUID, Nimb::PString(), Nimb::PString(), false);
        context->OnLibraryDestroyed(this);
    }
    if (nativePlugin_)
        VNIRelease(nativePlugin_);
    nativePlugin_ = 0;
    properties_ = Soup();
    spec_.Release();
    CloseAllPipes();
}

KUID GSOLibrary::GetKUID() const { return spec_ ? spec_->GetKUID() : NULL_KUID; }

bool GSOLibrary::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

void GSOLibrary::CallScriptInit() {
    // scriptInitDone_ is set before Init runs, so a nested call returns at once. Properties that
    // SetProperties or LoadState stored earlier are applied at the end.
    if (scriptInitDone_)
        return;
    scriptInitDone_ = true;
    VelmarScriptContext* context = GetScriptContext();
    if (context)
        context->InitNow(this);
    else
        RunMissingStages();
    if (IsFailed())
        VelmarLog("GSOLibrary::CallScriptInit> script Init failed for %s",
                  GetKUID().GetTagString().c_str());
    // The context is told even when Init failed. ApplyLibraryProperties then returns at once on a
    // failed object.
    if (context)
        context->OnLibraryInitialised(this);
    ApplyLibraryProperties();
}

void GSOLibrary::ApplyLibraryProperties() {
    if (!propertiesPending_ || IsFailed())
        return;
    // The stored soup is handed to the script through a new GSOSoup handle.
    const GSHandle soup =
        GSBindings::HandOverNewObject(new GSOSoup(GetContext(), properties_, true));
    if (soup)
        (void)CallScript("$void@PropertyObject::SetProperties(Soup)", nullptr, {Handle(soup)});
    // The stored properties and the pending flag are cleared even if the handle was null or the
    // script call failed. Each stored soup is therefore offered at most once.
    properties_ = Soup();
    propertiesPending_ = false;
}

void GSOLibrary::SetProperties(const Soup& soup) {
    if (IsFailed())
        return;
    // Before Init the soup only waits. A second call before Init replaces the first soup.
    properties_ = soup;
    propertiesPending_ = true;
    if (scriptInitDone_)
        ApplyLibraryProperties();
}

Soup GSOLibrary::GetProperties() {
    if (IsFailed())
        return Soup();
    std::uint32_t result = 0;
    // A result that is not a GSOSoup still has its handle released, then falls through to the log
    // line and a null Soup.
    if (CallScript("$Soup@PropertyObject::GetProperties()", &result) && result) {
        auto* soup = dynamic_cast<GSOSoup*>(GSScriptInstance::GetObject(result));
        Soup out = soup ? soup->GetSoup() : Soup();
        GSScriptInstance::ReleaseHandle(result);
        if (soup)
            return out;
    }
    VelmarLog("GSOLibrary::GetProperties> could not retrieve properties for %s",
              GetKUID().GetTagString().c_str());
    return Soup();
}

std::string GSOLibrary::LibraryCall(const char* function, const std::vector<std::string>& texts,
                                    const std::vector<GSRuntime::GSObject*>& objects, bool* ok) {
    if (ok)
        *ok = false;
    if (IsFailed())
        return std::string();
    GSRuntime::GSContext* context = GetContext();
    GSHandle textArray = 0;
    // Empty vectors pass a 0 handle rather than an empty array.
    if (!texts.empty()) {
        auto* array = new GSArray(context, 1);
        for (std::size_t i = 0; i < texts.size(); ++i)
            array->SetObject(static_cast<int>(i),
                             GSBindings::NewStringHandle(context, texts[i].c_str()), false,
                             nullptr);
        textArray = array->GetScriptData();
    }
    GSHandle objectArray = 0;
    if (!objects.empty()) {
        auto* array = new GSArray(context, 1);
        for (std::size_t i = 0; i < objects.size(); ++i)
            array->SetObject(static_cast<int>(i), objects[i] ? objects[i]->GetScriptData() : 0,
                             true, nullptr);
        objectArray = array->GetScriptData();
    }
    std::uint32_t result = 0;
    const bool called =
        CallScript("$string@PropertyObject::LibraryCall(string,string[],GSObject[])", &result,
                   {Handle(GSBindings::NewStringHandle(context, function)), Handle(textArray),
                    Handle(objectArray)});
    // ok becomes true whenever the call returns a non-null handle, including a handle to an empty
    // string or a non-string, both of which read as "".
    if (!called || !result)
        return std::string();
    // The text is copied into a std::string before the handle is released, because StringText
    // points into the string object.
    std::string text = StringText(result);
    GSScriptInstance::ReleaseHandle(result);
    if (ok)
        *ok = true;
    return text;
}

std::string GSOLibrary::LibraryCall(const char* function, const std::vector<std::string>& texts,
                                    bool* ok) {
    return LibraryCall(function, texts, {}, ok);
}

// ---- world list state

// The list reader refuses a longer record, and reads no record after it.
static_assert(4 + GSRuntime::kMaxSoupSavedBytes <= Velmar::WorldList::kMaxRecordLength);

void GSOLibrary::SaveState(TStream& stream) {
    // GetProperties returns null for a failed object or for a script that gives no properties, and
    // then nothing is written for this item.
    Soup soup = GetProperties();
    if (soup.IsNull())
        return;
    // Too large a state is left out, as no properties are: the list is read
    // back with the other libraries' states.
    if (const GSRuntime::GSSoupBound* bound =
            GSRuntime::GSSoupOverBound(soup, GSRuntime::GSSoupUse::kSaved)) {
        VelmarLog("GSOLibrary::SaveState> properties of %s hold more than %llu %s, not saved",
                  GetKUID().GetTagString().c_str(), static_cast<unsigned long long>(bound->limit),
                  bound->unit);
        return;
    }
    // This leading 0 is read back by LoadState and not used.
    stream.WriteInt32(0);
    (void)WriteBinarySoup(soup, stream);
}

void GSOLibrary::LoadState(TStream& stream) {
    if (IsFailed())
        return;
    std::int32_t unused = 0;
    stream.ReadInt32(unused, -1);
    Ref<TDBBinaryFile> file = TDBBinaryFile::Create();
    // A state that does not parse restores nothing.
    if (!file->Load(stream) || file->Damaged())
        return;
    Soup soup = Soup::FromChunk(file->GetRootSoup());
    properties_ = soup;
    // An empty soup is stored but not marked pending, so SetProperties is not called for it.
    propertiesPending_ = !soup.IsNull() && soup.CountTags() > 0;
    if (scriptInitDone_)
        ApplyLibraryProperties();
}

// ---- messages

int GSOLibrary::ReceiveMessage(NuMessageData& message) {
    static const Nimb::PString click("click");
    // The payload is compared as an integer with iconId_. An iconId_ of 0 never matches, so clicks
    // reach this branch only after an id is set.
    if (iconId_ != 0 && reinterpret_cast<std::intptr_t>(message.payload) == iconId_ &&
        message.name == click) {
        const std::int32_t node = GSRuntime::GSNode::GetId();
        if (GSRuntime::GSMessage* sent = CreateMessage("Interface", "ClickSystemButton", node, 0)) {
            SendMessage(sent);
            sent->Release();
        }
        // 0 marks a handled click. Other messages go to the forward recipient, which is null in
        // this class, so they return 1.
        return 0;
    }
    if (NuMessageRecipient* forward = GetForwardRecipient())
        return forward->ReceiveMessage(message);
    return 1;
}

// ---- natives of "Library"

bool GSOLibrary::CallPlugin(const Nimb::PString& function, GSStack* stack) {
    // This returns false only when there is no plugin. If the array argument cannot be read, it
    // returns true with nothing pushed, so LibraryCallNative prints no unknown-function notice.
    if (!nativePlugin_)
        return false;
    GSArray* texts = nullptr;
    if (!GSBindings::ReadObjectParam(stack->CurrentFrame(), 2, &texts, true))
        return true;
    std::vector<std::string> held;
    std::vector<bool> present;
    // A null array gives no arguments. Each non-string element is recorded as absent so that it
    // reaches the plugin as a null pointer, not as "".
    for (int i = 0, n = texts ? texts->GetCount() : 0; i < n; ++i) {
        GSHandle element = 0;
        (void)texts->GetObject(i, &element, false);
        auto* text =
            element ? dynamic_cast<GSString*>(GSScriptInstance::GetObject(element)) : nullptr;
        held.emplace_back(text ? text->Text().Text() : "");
        present.push_back(text != nullptr);
    }
    // The pointers are taken only after held is complete, because emplace_back may reallocate and
    // move the strings, which would leave earlier c_str pointers dangling.
    std::vector<const char*> args;
    for (std::size_t i = 0; i < held.size(); ++i)
        args.push_back(present[i] ? held[i].c_str() : nullptr);
    std::string answer;
    // A string is pushed only when the plugin call succeeds.
    if (CallNativeStringFunction(nativePlugin_, function.c_str(), args, &answer))
        stack->PushString(GetContext(), Nimb::String(answer.c_str()));
    return true;
}

// A plugin reference is added for the caller; without a plugin the result is 0.
VNIHandle GSOLibrary::GetNativeLibrary() { return nativePlugin_ ? VNIReference(nativePlugin_) : 0; }

VNIHandle GSOLibrary::CallNativeFunction(VNIHandle name, VNIHandle args) {
    return VNICallLibraryFunction(nativePlugin_, name, args);
}

void GSOLibrary::LibraryCallNative(GSStack* stack) {
    Nimb::PString function;
    if (!stack->CurrentFrame().GetPStringParam(1, &function, false))
        return;
    if (CallPlugin(function, stack))
        return;
    ScriptPrint("Library.LibraryCall> unknown function '%s' was called on object '%s'",
                function.c_str(), spec_ ? spec_->GetKUIDText().c_str() : "");
    stack->PushString(GetContext(), Nimb::String(""));
}

void GSOLibrary::GetOnlineAccess(GSStack* stack) {
    if (spec_)
        GSOOnlineAccess::PushForAsset(stack, GetContext(), spec_->GetKUID());
}

void GSOLibrary::AddIcon(GSStack* stack, bool shown) {
    if (!spec_)
        return;
    const auto frame = stack->CurrentFrame();
    GSOAsset* asset = nullptr;
    Nimb::PString first;
    Nimb::PString second;
    // The asset must be non-null, while either string may be null.
    if (!GSBindings::ReadObjectParam(frame, 1, &asset, false) ||
        !frame.GetPStringParam(2, &first, true) || !frame.GetPStringParam(3, &second, true))
        return;
    if (VelmarScriptContext* context = GetScriptContext())
        context->SetSystemMenuIcon(this, asset->GetKUID(), first, second, shown);
}

void GSOLibrary::AddSystemMenuIcon(GSStack* stack) { AddIcon(stack, true); }

void GSOLibrary::AddSystemMenuIconShown(GSStack* stack) {
    // The fourth script argument chooses whether the icon is shown. The three-argument form always
    // passes true.
    AddIcon(stack, stack->CurrentFrame().Variable(4) != 0);
}

void GSOLibrary::BlinkSystemMenuIcon(GSStack* stack) {
    if (VelmarScriptContext* context = GetScriptContext())
        context->BlinkSystemMenuIcon(this,
                                     static_cast<std::int32_t>(stack->CurrentFrame().Variable(1)));
}

void GSOLibrary::RemoveSystemMenuIcon(GSStack*) {
    if (VelmarScriptContext* context = GetScriptContext())
        context->SetSystemMenuIcon(this, NULL_KUID, Nimb::PString(), Nimb::PString(), false);
}

void GSOLibrary::ShowSystemMenuIconMenu(GSStack* stack) {
    if (VelmarScriptContext* context = GetScriptContext())
        context->ShowSystemMenuIconMenu(this, stack);
}

void GSOLibrary::HideSystemMenuIconMenu(GSStack* stack) {
    if (VelmarScriptContext* context = GetScriptContext())
        context->HideSystemMenuIconMenu(this, stack);
}

void GSOLibrary::ReadSoundEvent(GSStack* stack) {
    Nimb::PString name;
    (void)stack->CurrentFrame().GetPStringParam(1, &name, false);
}

// ---- natives of "LinkedList"

namespace {

// These are member cell indexes in a LinkedData instance. LinkedDataCells requires more than
// kObjectCell members, so all three indexes exist.
constexpr int kKeyCell = 2;
constexpr int kValueCell = 3;
constexpr int kObjectCell = 4;

// The member cells of a LinkedData element, or null for a null element or
// an instance of another class.
const std::uint32_t* LinkedDataCells(GSHandle h) {
    GSScriptInstance* header = h ? GSScriptInstance::FromHandle(h) : nullptr;
    GSRuntime::GSClass* cls = header ? header->GetClass() : nullptr;
    // IsA accepts LinkedData and its subclasses. A class with too few members is treated like a
    // null element.
    if (!cls || !cls->IsA("LinkedData") || cls->GetMemberCount() <= kObjectCell)
        return nullptr;
    return GSRuntime::HandleCell(h);
}

// Any class named LinkedData passes, and its cells hold whatever its script
// stored there: a handle read from them is looked up among the live
// instances, and anything else counts as null.
GSRuntime::GSObjectReference* CellObject(const std::uint32_t* cells, int cell) {
    GSScriptInstance* header = GSScriptInstance::Resolve(cells[cell]);
    return header ? header->GetBound() : nullptr;
}

const char* CellText(const std::uint32_t* cells, int cell) {
    GSRuntime::GSObjectReference* bound = CellObject(cells, cell);
    return bound && bound->GetKind() == GSRuntime::GSObjectReference::kString
               ? static_cast<GSString*>(bound)->Text().Text()
               : "";
}

const char* KeyOf(GSHandle element) {
    const std::uint32_t* cells = LinkedDataCells(element);
    return cells ? CellText(cells, kKeyCell) : "";
}

GSArray* ArrayParam(GSStack* stack) {
    GSArray* array = nullptr;
    return GSBindings::ReadObjectParam(stack->CurrentFrame(), 1, &array, false) ? array : nullptr;
}

// This is a selection sort on key text using strcmp, with at most one swap per position. Null and
// non-LinkedData elements sort with key "". For example, keys b, a, c: at i = 0 the scan finds a
// at j = 1 and swaps, giving a, b, c; the later positions find nothing smaller.
std::int32_t SortInternal(GSRuntime::GSContext*, GSStack* stack) {
    GSArray* array = ArrayParam(stack);
    if (!array)
        return 0;
    const int n = array->GetCount();
    for (int i = 0; i < n; ++i) {
        GSHandle at = 0;
        (void)array->GetObject(i, &at, false);
        int smallest = -1;
        const char* key = KeyOf(at);
        for (int j = i + 1; j < n; ++j) {
            GSHandle other = 0;
            (void)array->GetObject(j, &other, false);
            const char* otherKey = KeyOf(other);
            if (std::strcmp(otherKey, key) < 0) {
                smallest = j;
                key = otherKey;
            }
        }
        // smallest stays -1 when no later key is strictly smaller, so equal keys are not swapped.
        if (smallest < 0)
            continue;
        GSHandle a = 0;
        GSHandle b = 0;
        (void)array->GetObject(i, &a, true);
        (void)array->GetObject(smallest, &b, true);
        array->SetObject(i, b, false, nullptr);
        array->SetObject(smallest, a, false, nullptr);
    }
    return 0;
}

// A null item is ignored. Otherwise the item is appended at index n, growing the array by one.
std::int32_t AddInternal(GSRuntime::GSContext*, GSStack* stack) {
    GSArray* array = ArrayParam(stack);
    if (!array)
        return 0;
    const auto frame = stack->CurrentFrame();
    const GSHandle item = frame.Variable(2);
    if (!item)
        return 0;
    const bool unique = frame.Variable(3) != 0;
    const std::uint32_t* cells = LinkedDataCells(item);
    const int n = array->GetCount();
    // The duplicate check runs only for a unique add of a LinkedData item. An existing element
    // matches when its key text is equal, its raw value cell is identical and its object cell
    // resolves to the same bound object; a match drops the add.
    if (unique && cells) {
        for (int i = 0; i < n; ++i) {
            GSHandle element = 0;
            (void)array->GetObject(i, &element, false);
            const std::uint32_t* other = LinkedDataCells(element);
            if (other && std::strcmp(CellText(cells, kKeyCell), CellText(other, kKeyCell)) == 0 &&
                cells[kValueCell] == other[kValueCell] &&
                CellObject(cells, kObjectCell) == CellObject(other, kObjectCell))
                return 0;
        }
    }
    array->SetObject(n, item, true, nullptr);
    return 0;
}

}  // namespace

// The Library natives attach to the class, while the two LinkedList natives are registered as free
// functions of that class's script.
void GSOLibrary::RegisterNatives(GSMachine& machine) {
    static const GSBindings::MemberNative<GSOLibrary> kNatives[] = {
        {"$string@Library::LibraryCallNative(string,string[],GSObject[])",
         &GSOLibrary::LibraryCallNative},
        {"$OnlineAccess@Library::GetOnlineAccess()", &GSOLibrary::GetOnlineAccess},
        {"$void@Library::AddSystemMenuIcon(Asset,string,string)", &GSOLibrary::AddSystemMenuIcon},
        {"$void@Library::AddSystemMenuIcon(Asset,string,string,bool)",
         &GSOLibrary::AddSystemMenuIconShown},
        {"$void@Library::BlinkSystemMenuIcon(int)", &GSOLibrary::BlinkSystemMenuIcon},
        {"$void@Library::RemoveSystemMenuIcon()", &GSOLibrary::RemoveSystemMenuIcon},
        {"$void@Library::ShowSystemMenuIconMenu(Menu)", &GSOLibrary::ShowSystemMenuIconMenu},
        {"$void@Library::HideSystemMenuIconMenu()", &GSOLibrary::HideSystemMenuIconMenu},
        {"$void@Library::PlaySoundScriptEvent(string)", &GSOLibrary::ReadSoundEvent},
        {"$void@Library::StopSoundScriptEvent(string)", &GSOLibrary::ReadSoundEvent},
    };
    GSBindings::AddMemberNatives(machine, kClassName, kNatives);
    machine.AddNativeFunction(new GSRuntime::GSCNativeFunction(
        "LinkedList", "$void@LinkedList::SortInternal(LinkedData[])", SortInternal));
    machine.AddNativeFunction(new GSRuntime::GSCNativeFunction(
        "LinkedList", "$void@LinkedList::AddInternal(LinkedData[],LinkedData,bool)", AddInternal));
}
