// VelmarBaseSpec: the spec of every asset the tool creates, with its build
// version and its script: the compiled library in the per-asset library
// cache, checked against the asset's current sources, and its script class.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "assetdb/spec_registry.h"
#include "script/runtime/machine.h"

class ResultsLog;

// The config's build: "velmar-build" (1 to below 100) plus 0.005, else 2.0
// for configs with a mesh table or a script class, else 1.3.
float ReadBuildVersion(const Soup& config);
// The integer part of build x 100, truncated: the number version gates compare.
int BuildGate(float build);

// Serialises script-cache checks; the dependency walk re-enters it.
std::recursive_mutex& ScriptCacheLock();

struct KUIDLess {
    bool operator()(const KUID& a, const KUID& b) const {
        if (a.userId != b.userId)
            return a.userId < b.userId;
        if (a.contentId != b.contentId)
            return a.contentId < b.contentId;
        return a.version < b.version;
    }
};
using KUIDSet = std::set<KUID, KUIDLess>;

class VelmarBaseSpec : public GizmoraSpec {
public:
    enum : uint8_t { kClassResolved = 1, kByName = 2, kCacheVerified = 4, kScriptLocated = 8 };

    VelmarBaseSpec(const Nimb::PString& database, const char* root, const char* folder,
                   const Soup& config, const KUID& kuid);

    virtual bool Slot4() { return false; }
    virtual void ApplyDefaults() {}
    virtual void Slot6() {}

    bool IsBuildAtLeast(float version) const { return BuildGate(build_) >= BuildGate(version); }
    bool IsLocallyModified();
    void LocateScript();
    GSRuntime::GSLibrary* GetScriptLibrary();
    GSRuntime::GSClass* GetGSClass();
    bool VerifyScriptCache(const Nimb::PString& database, const std::string& folder,
                           const std::string& primary, ResultsLog& log);
    bool AddIncludePaths();
    void GetIncludeTable(KUIDSet& out);

    float Build() const { return build_; }
    const std::string& ScriptBase() const { return scriptBase_; }
    const std::string& LibraryName() const { return library_; }
    const std::string& ClassName() const { return className_; }
    uint8_t ScriptFlags() const { return scriptFlags_; }
    uint32_t LibraryIdA() const { return libraryId_[0]; }
    uint32_t LibraryIdB() const { return libraryId_[1]; }

protected:
    // The script of an asset that names none: a library found by name.
    void SetScriptByName(const char* library, const char* className) {
        library_ = library;
        className_ = className;
        scriptFlags_ |= kByName;
    }

private:
    std::string library_;
    std::string className_;
    GSRuntime::GSClass* class_ = nullptr;
    uint8_t scriptFlags_ = 0;
    uint32_t libraryId_[2] = {0, 0};
    float build_ = 1.3f;
    uint8_t modified_ = 0;
};

bool IsVelmarBaseSpec(GizmoraSpec* spec);
// The library of a script path given the extension "gsl": a leading "/" asks
// for the library by name. Empty when the path would leave the asset's folder.
std::string ScriptLibraryName(std::string path, bool& byName);
