// GSOKUID: the interned KUID objects and the KUID natives.
#include "script/bindings/kuid_object.h"

#include <map>
#include <tuple>
#include <vector>

#include "assetdb/asset_requests.h"
#include "script/bindings/params.h"
#include "script/runtime/machine.h"

using GSRuntime::GSStack;

// Filled in by FindClass. Each constructor binds its object to it, and GetBaseKUID pushes its
// result as this class.
GSRuntime::GSClass* GSOKUID::class_ = nullptr;

namespace {

using Key = std::tuple<KUID, GSRuntime::GSContext*>;

// Script thread only. Holds no references: each object removes its own entry.
std::map<Key, GSOKUID*>& Interned() {
    // Allocated once and never deleted, so the map itself is never destroyed while destructors may
    // still erase their entries from it.
    static auto* map = new std::map<Key, GSOKUID*>;
    return *map;
}

// User ids outside the 25-bit signed range have no KUID.
constexpr std::int32_t kMinUserId = -33554432;
constexpr std::int32_t kMaxUserId = 33554431;

}  // namespace

// Marks the object as script-owned. Its map entry is written by GetOrCreate through its slot, not
// here.
GSOKUID::GSOKUID(GSRuntime::GSContext* context, const KUID& kuid)
    : kuid_(kuid), mapContext_(context) {
    SetScriptClass(class_, context);
    SetScriptOwned();
}

GSOKUID::~GSOKUID() {
    auto& map = Interned();
    // The lookup uses mapContext_, not the object's current context, because teardown may already
    // have cleared that.
    auto it = map.find(Key{kuid_, mapContext_});
    // The entry is erased only if it still points at this object. Under DropContext the entry is
    // already gone, so nothing is erased while that loop runs.
    if (it != map.end() && it->second == this)
        map.erase(it);
}

GSOKUID* GSOKUID::GetOrCreate(GSRuntime::GSContext* context, const KUID& kuid) {
    // operator[] inserts a null slot for a new key, so a single lookup serves both the found case
    // and the new case. The new object is then stored through the reference.
    GSOKUID*& slot = Interned()[Key{kuid, context}];
    if (slot) {
        GSRuntime::GSScriptInstance::AddRefHandle(slot->GetScriptData());
        return slot;
    }
    slot = new GSOKUID(context, kuid);
    return slot;
}

void GSOKUID::DropContext(GSRuntime::GSContext* context) {
    auto& map = Interned();
    // Entries are erased first and objects deleted afterwards. Each destructor searches the map,
    // finds its entry already gone and leaves the map alone.
    std::vector<GSOKUID*> dropped;
    for (auto it = map.begin(); it != map.end();) {
        if (std::get<1>(it->first) == context) {
            dropped.push_back(it->second);
            it = map.erase(it);
        } else {
            ++it;
        }
    }
    for (GSOKUID* object : dropped)
        delete object;
}

std::size_t GSOKUID::Count() { return Interned().size(); }

bool GSOKUID::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

bool GSOKUID::FromParam(const GSRuntime::GSStackFrame& frame, int index, GSOKUID** out,
                        bool allowNull) {
    return GSBindings::ReadObjectParam(frame, index, out, allowNull);
}

// ---- natives

void GSOKUID::GetTagString(GSStack* stack) {
    stack->PushPString(GetContext(), kuid_.GetTagString());
}

void GSOKUID::GetUnversionedTagString(GSStack* stack) {
    stack->PushPString(GetContext(), kuid_.GetUnversionedTagString());
}

void GSOKUID::GetBaseKUID(GSStack* stack) {
    const std::int32_t user = kuid_.userId;
    // A negative user id takes version kMaxVersion; any other takes 0. For example, user 5 with
    // content 7 gives KUID(5, 7, 0).
    KUID base(user, kuid_.contentId, user < 0 ? KUID::kMaxVersion : 0);
    if (user < kMinUserId || user > kMaxUserId)
        base = KUID();
    GSOKUID* object = GetOrCreate(GetContext(), base);
    if (object->GetScriptData())
        stack->PushObjectAs(object, class_);
}

void GSOKUID::GetLocalisedName(GSStack* stack) {
    stack->PushString(GetContext(), VADGetAssetName(kuid_));
}

void GSOKUID::RegisterNatives(GSMachine& machine) {
    // AsString is served by the same member as GetTagString.
    static const GSBindings::MemberNative<GSOKUID> kNatives[] = {
        {"$string@KUID::GetTagString()", &GSOKUID::GetTagString},
        {"$string@KUID::GetUnversionedTagString()", &GSOKUID::GetUnversionedTagString},
        {"$string@KUID::AsString()", &GSOKUID::GetTagString},
        {"$KUID@KUID::GetBaseKUID()", &GSOKUID::GetBaseKUID},
        {"$string@KUID::GetLocalisedName()", &GSOKUID::GetLocalisedName},
    };
    GSBindings::AddMemberNatives(machine, kClassName, kNatives);
}
