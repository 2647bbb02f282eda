// GSOSoup: the script face of a tag container (script class "Soup" of
// "soup.gsl"). A locked Soup object is a read-only view: its changing natives
// refuse with a script error. The lock belongs to the object, not to the
// container, which other objects and native code may share.
#pragma once

#include "script/runtime/object.h"
#include "script/runtime/stack.h"
#include "tags/soup.h"

class GSMachine;

class GSOSoup : public GSRuntime::GSObject {
public:
    static constexpr const char* kLibrary = "soup.gsl";
    static constexpr const char* kClassName = "Soup";

    // Shares soup and binds a new instance of the Soup class in context
    // (none while the class is not found).
    GSOSoup(GSRuntime::GSContext* context, const Soup& soup, bool locked);
    explicit GSOSoup(GSRuntime::GSContext* context);
    ~GSOSoup() override;

    // The class slot, filled by FindClass once "soup.gsl" is loaded.
    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();
    // Registers the natives of "Soup" and makes message parameters travel
    // as locked Soup objects. Before "soup.gsl" links.
    static void RegisterNatives(GSMachine& machine);
    static bool FromParam(const GSRuntime::GSStackFrame& frame, int index, GSOSoup** out,
                          bool allowNull);

    const Soup& GetSoup() const { return soup_; }
    // Native code hands a container over: shared, or as a deep copy.
    void ShareSoup(const Soup& soup) { soup_.Set(soup); }
    void CopySoup(const Soup& soup) { soup_.Copy(soup); }
    bool IsLocked() const { return locked_; }

private:
    // The natives, in the order of registration.
    void IsLockedNative(GSRuntime::GSStack* stack);
    void CountTags(GSRuntime::GSStack* stack);
    void Clear(GSRuntime::GSStack* stack);
    void RemoveNamedTag(GSRuntime::GSStack* stack);
    void GetIndexForNamedTag(GSRuntime::GSStack* stack);
    void GetNamedTagAsFloatOr(GSRuntime::GSStack* stack);
    void GetNamedTagAsFloat(GSRuntime::GSStack* stack);
    void GetNamedTagAsIntOr(GSRuntime::GSStack* stack);
    void GetNamedTagAsInt(GSRuntime::GSStack* stack);
    void GetIndexedTagName(GSRuntime::GSStack* stack);
    void GetNamedTag(GSRuntime::GSStack* stack);
    void GetNamedTagAsKUID(GSRuntime::GSStack* stack);
    void AsString(GSRuntime::GSStack* stack);
    void LogContents(GSRuntime::GSStack* stack);
    void AddUniqueNamedSoup(GSRuntime::GSStack* stack);
    void Copy(GSRuntime::GSStack* stack);
    void SetNamedSoup(GSRuntime::GSStack* stack);
    void SetNamedKUID(GSRuntime::GSStack* stack);
    void SetNamedInt(GSRuntime::GSStack* stack);
    void SetNamedFloat(GSRuntime::GSStack* stack);
    void SetNamedString(GSRuntime::GSStack* stack);
    void GetSharedSoup(GSRuntime::GSStack* stack);
    void GetNamedSoupAdd(GSRuntime::GSStack* stack);
    void GetNamedSoup(GSRuntime::GSStack* stack);

    // False, with text raised, when this object is locked.
    bool Unlocked(const char* text) const;
    // Whether grafting other's container into this one would close a cycle:
    // it is this container or holds it somewhere below.
    bool WouldCycle(const GSOSoup& other) const;
    // Scripts build trees only as deep as the readers take them
    // (kMaxTagDepth). Each container records the deepest level it has been
    // placed at, so that a tree grafted into another cannot grow it further
    // through an object reached from its own top. False, with prefix and the
    // bound raised, when grafting other's container here would nest deeper.
    bool MayGraft(const GSOSoup& other, const char* prefix) const;
    // Records the levels of other's tree, now grafted here.
    void Grafted(const GSOSoup& other) const;

    Soup soup_;
    bool locked_;
    static GSRuntime::GSClass* class_;
};
