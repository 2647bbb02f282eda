// GSOKUIDList: an ordered list of distinct KUIDs (script class "KUIDList" of
// "KUIDList.gsl"), in blocks of 128. Lists made by scripts are unlocked;
// lists the program hands out from its own data are locked, and their
// changing natives refuse with a script error.
#pragma once

#include <vector>

#include "foundation/containers/chunked_list.h"
#include "foundation/data/kuid.h"
#include "script/runtime/object.h"
#include "script/runtime/stack.h"

class GSMachine;

class GSOKUIDList : public GSRuntime::GSObject {
public:
    static constexpr const char* kLibrary = "KUIDList.gsl";
    static constexpr const char* kClassName = "KUIDList";
    using List = ChunkedList<KUID, 128>;

    // Empty and unlocked.
    explicit GSOKUIDList(GSRuntime::GSContext* context);
    // Locked, holding kuids in order.
    GSOKUIDList(GSRuntime::GSContext* context, const std::vector<KUID>& kuids);
    ~GSOKUIDList() override;

    const List& Items() const { return kuids_; }
    bool IsLocked() const { return locked_; }

    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();
    // Before "KUIDList.gsl" links.
    static void RegisterNatives(GSMachine& machine);
    static bool FromParam(const GSRuntime::GSStackFrame& frame, int index, GSOKUIDList** out,
                          bool allowNull);

private:
    void CountKUIDs(GSRuntime::GSStack* stack);
    void AddKUID(GSRuntime::GSStack* stack);
    void RemoveKUID(GSRuntime::GSStack* stack);
    void HasKUID(GSRuntime::GSStack* stack);
    void GetIndexedKUID(GSRuntime::GSStack* stack);
    void Copy(GSRuntime::GSStack* stack);
    void Clear(GSRuntime::GSStack* stack);
    void IsLockedNative(GSRuntime::GSStack* stack);

    // False, with text raised, when the list is locked.
    bool Unlocked(const char* text) const;

    List kuids_;
    const bool locked_;
    static GSRuntime::GSClass* class_;
};
