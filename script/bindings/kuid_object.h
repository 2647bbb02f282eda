// GSOKUID: the script face of a KUID (script class "KUID" of "kuid.gsl").
// KUID objects are interned: one object per (KUID, context), found through a
// process-wide map that holds no reference of its own.
#pragma once

#include "foundation/data/kuid.h"
#include "script/runtime/object.h"
#include "script/runtime/stack.h"

class GSMachine;

class GSOKUID : public GSRuntime::GSObject {
public:
    static constexpr const char* kLibrary = "kuid.gsl";
    static constexpr const char* kClassName = "KUID";

    ~GSOKUID() override;

    // The object of (kuid, context) with one added reference for the caller,
    // or a new one whose creation reference is the caller's.
    static GSOKUID* GetOrCreate(GSRuntime::GSContext* context, const KUID& kuid);
    // Deletes every KUID object of context (when the context ends); an
    // instance that scripts still hold is left unbound.
    static void DropContext(GSRuntime::GSContext* context);
    // Number of interned objects (all contexts).
    static std::size_t Count();

    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();
    static void RegisterNatives(GSMachine& machine);
    static bool FromParam(const GSRuntime::GSStackFrame& frame, int index, GSOKUID** out,
                          bool allowNull);

    const KUID& GetKUID() const { return kuid_; }

private:
    void GetTagString(GSRuntime::GSStack* stack);
    void GetUnversionedTagString(GSRuntime::GSStack* stack);
    void GetBaseKUID(GSRuntime::GSStack* stack);
    void GetLocalisedName(GSRuntime::GSStack* stack);

    GSOKUID(GSRuntime::GSContext* context, const KUID& kuid);

    const KUID kuid_;
    // The map key's context: teardown clears the object's own context
    // before it deletes the object.
    GSRuntime::GSContext* const mapContext_;
    static GSRuntime::GSClass* class_;
};
