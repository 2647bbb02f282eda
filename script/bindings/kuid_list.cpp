// GSOKUIDList: the KUIDList natives.
#include "script/bindings/kuid_list.h"

#include "script/bindings/kuid_object.h"
#include "script/bindings/params.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"

using GSRuntime::GSStack;

// Filled in by FindClass; each constructor binds its new object to whatever this holds at that
// moment.
GSRuntime::GSClass* GSOKUIDList::class_ = nullptr;

namespace {

// AddKUID, RemoveKUID and Copy share one text.
constexpr const char* kLocked = "KUIDList.Copy> list is locked";

}  // namespace

// locked_ starts false, so AddKUID, RemoveKUID, Copy and Clear all act on a list built here.
GSOKUIDList::GSOKUIDList(GSRuntime::GSContext* context) : locked_(false) {
    SetScriptClass(class_, context);
}

// The entries are pushed in the given order without any check for repeats, so a locked list holds
// exactly what the caller passed. Because it is locked, scripts cannot add to it or remove from it
// later.
GSOKUIDList::GSOKUIDList(GSRuntime::GSContext* context, const std::vector<KUID>& kuids)
    : locked_(true) {
    for (const KUID& kuid : kuids)
        kuids_.PushBack(kuid);
    SetScriptClass(class_, context);
}

GSOKUIDList::~GSOKUIDList() = default;

bool GSOKUIDList::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

bool GSOKUIDList::FromParam(const GSRuntime::GSStackFrame& frame, int index, GSOKUIDList** out,
                            bool allowNull) {
    return GSBindings::ReadObjectParam(frame, index, out, allowNull);
}

// Every changing native calls this before it reads its arguments. On a locked list the check fails
// and the text is raised, and the && chains in the callers stop before the argument is read.
bool GSOKUIDList::Unlocked(const char* text) const {
    return GSRuntime::GSNativeCheck(!locked_, text);
}

// ---- natives

void GSOKUIDList::CountKUIDs(GSStack* stack) { stack->PushValue(uint32_t(kuids_.Count())); }

// A KUID that is already present is skipped without any error. This keeps the entries of a
// script-built list distinct, and keeps Count and indexes matching the number of distinct KUIDs.
void GSOKUIDList::AddKUID(GSStack* stack) {
    GSOKUID* kuid = nullptr;
    if (Unlocked(kLocked) && GSOKUID::FromParam(stack->CurrentFrame(), 1, &kuid, false) &&
        kuids_.Find(kuid->GetKUID()).IsEnd())
        kuids_.PushBack(kuid->GetKUID());
}

// A KUID that is not in the list leaves it unchanged and raises nothing.
void GSOKUIDList::RemoveKUID(GSStack* stack) {
    GSOKUID* kuid = nullptr;
    if (!Unlocked(kLocked) || !GSOKUID::FromParam(stack->CurrentFrame(), 1, &kuid, false))
        return;
    const List::Iterator found = kuids_.Find(kuid->GetKUID());
    if (!found.IsEnd())
        kuids_.EraseAt(found);
}

// Pushes 1 if the KUID is present and 0 if not. If the argument cannot be read, nothing is pushed.
void GSOKUIDList::HasKUID(GSStack* stack) {
    GSOKUID* kuid = nullptr;
    if (GSOKUID::FromParam(stack->CurrentFrame(), 1, &kuid, false))
        stack->PushValue(kuids_.Find(kuid->GetKUID()).IsEnd() ? 0 : 1);
}

void GSOKUIDList::GetIndexedKUID(GSStack* stack) {
    // The script int is read as unsigned, so a negative index fails the bounds check instead of
    // indexing backwards. For example, -1 becomes 4294967295.
    const uint32_t index = stack->CurrentFrame().Variable(1);
    if (!GSRuntime::GSNativeCheck(index < uint32_t(kuids_.Count()),
                                  "KUIDList.GetIndexedKUID> index out of range"))
        return;
    // GetOrCreate returns the interned object for this context with one reference for the caller.
    // The object is pushed only if it has script data.
    GSOKUID* object = GSOKUID::GetOrCreate(GetContext(), *kuids_.At(int(index)));
    if (object->GetScriptData())
        stack->PushObjectAs(object, GSOKUID::Class());
}

void GSOKUIDList::Copy(GSStack* stack) {
    GSOKUIDList* other = nullptr;
    // Copying a list onto itself returns early. Otherwise FreeAll would empty the source before
    // the loop reads from it.
    if (!Unlocked(kLocked) || !FromParam(stack->CurrentFrame(), 1, &other, false) || other == this)
        return;
    kuids_.FreeAll();
    // The source's order is kept. If the source is locked, any repeats it holds are copied too.
    for (List::Iterator it = other->kuids_.Begin(); !it.IsEnd(); it.Next())
        kuids_.PushBack(*it);
}

void GSOKUIDList::Clear(GSStack*) {
    // Clear raises its own text, not the shared kLocked one.
    if (Unlocked("KUIDList.Clear> list is locked"))
        kuids_.FreeAll();
}

void GSOKUIDList::IsLockedNative(GSStack* stack) { stack->PushValue(locked_ ? 1 : 0); }

// Each entry pairs a script signature with the member that serves it. Script IsLocked maps to
// IsLockedNative because the C++ name IsLocked is already the plain accessor.
void GSOKUIDList::RegisterNatives(GSMachine& machine) {
    static const GSBindings::MemberNative<GSOKUIDList> kNatives[] = {
        {"$int@KUIDList::CountKUIDs()", &GSOKUIDList::CountKUIDs},
        {"$void@KUIDList::AddKUID(KUID)", &GSOKUIDList::AddKUID},
        {"$void@KUIDList::RemoveKUID(KUID)", &GSOKUIDList::RemoveKUID},
        {"$bool@KUIDList::HasKUID(KUID)", &GSOKUIDList::HasKUID},
        {"$KUID@KUIDList::GetIndexedKUID(int)", &GSOKUIDList::GetIndexedKUID},
        {"$void@KUIDList::Copy(KUIDList)", &GSOKUIDList::Copy},
        {"$void@KUIDList::Clear()", &GSOKUIDList::Clear},
        {"$bool@KUIDList::IsLocked()", &GSOKUIDList::IsLockedNative},
    };
    GSBindings::AddMemberNatives(machine, kClassName, kNatives);
}
