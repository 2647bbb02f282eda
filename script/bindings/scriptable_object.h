// Scriptable objects: script game objects whose behaviour comes from an
// asset, either the class its spec names or a class compiled on the spot
// from a script text kept on the object ("CustomObject", derived from the
// spec's class through a generated wrapper). Binding, the script's Init and
// the pending properties run in the delayed-initialisation stages of the
// object's context.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "assetdb/spec_registry.h"
#include "foundation/containers/safe_pointer.h"
#include "foundation/data/kuid.h"
#include "script/bindings/delayed_init.h"
#include "script/bindings/security_token.h"
#include "script/runtime/router.h"
#include "tags/soup.h"

class GSMachine;
class TStream;
class VelmarScriptContext;

namespace GSRuntime {
class GSLibrary;
}
namespace GSCompiler {
class CompileLog;
}

// What holds a script text of its own; safe pointers to it are nulled when
// it goes.
class ScriptSource : public SafePointerTarget<ScriptSource> {
public:
    ScriptSource() = default;
    virtual ~ScriptSource() = default;
    ScriptSource(const ScriptSource&) = delete;
    ScriptSource& operator=(const ScriptSource&) = delete;

    virtual std::string GetScriptSource() { return std::string(); }
    virtual void SetScriptSource(const std::string&) {}
    virtual void WriteScriptSource(TStream&) {}
    virtual void ReadScriptSource(TStream&) {}
};

class ScriptableObject : public GSRuntime::GSGameObject,
                         public DelayedInitClient,
                         public ScriptSource,
                         public GSOTokenIssuer {
public:
    static constexpr const char* kLibrary = "VelmarGameObject.gsl";
    static constexpr const char* kClassName = "VelmarGameObject";
    static constexpr const char* kCustomClass = "CustomObject";

    // Queues the object in context for its delayed stages.
    explicit ScriptableObject(VelmarScriptContext* context);
    ~ScriptableObject() override;

    // The class to bind: the spec's, or the one compiled from the script text.
    virtual GSRuntime::GSClass* CreateScriptInstance();
    virtual bool IsScriptable(GSRuntime::GSClass* cls) { return cls != nullptr; }
    // The object's asset spec with one reference for the caller.
    virtual AssetSpecRef GetAssetSpec() = 0;
    virtual void OnScriptAttach() {}
    virtual void OnScriptPreInit() {}
    virtual void OnScriptPostInit() {}

    void InitStage2() override;
    void InitStage3() override;

    void BindScriptInstance();
    void InitScript();
    KUID GetAssetKUID() override;
    GSRuntime::GSContext* GetTokenContext() override { return GetContext(); }
    void ReloadScript();

    void SetProperties(const Soup& soup);
    void ApplyProperties();
    bool SetPropertyValue(const char* name, int value);
    bool SetPropertyValue(const char* name, float value);
    bool SetPropertyValue(const char* name, const char* value);
    bool SetPropertyValue(const char* name, const char* value, int);

    std::string GetScriptSource() override;
    void SetScriptSource(const std::string& text) override;
    void WriteScriptSource(TStream& stream) override;
    void ReadScriptSource(TStream& stream) override;

    // The wrapper text that derives CustomObject from the spec's class.
    static std::string GenerateWrapperScript(const AssetSpecRef& spec);

    VelmarScriptContext* GetScriptContext() const { return context_; }
    bool IsFailed() const { return failed_; }
    const std::string& GetOwnScriptText() const { return scriptText_; }
    // The class of the bound instance, or null.
    GSRuntime::GSClass* GetInstanceClass() const;
    // A 32-bit call argument; a handle's reference goes to the call.
    struct Arg {
        std::uint32_t value;
        bool handle;
    };
    static Arg Handle(std::uint32_t h) { return {h, true}; }
    static Arg Value(std::uint32_t v) { return {v, false}; }
    // Calls a script function of the instance (at most three arguments);
    // false on a failed object, a missing function or a failed call. The
    // handle arguments are given up in every case.
    bool CallScript(const char* signature, std::uint32_t* result,
                    std::initializer_list<Arg> args = {});

    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();
    static void RegisterNatives(GSMachine& machine);

protected:
    void SetFailed(bool failed) { failed_ = failed; }

private:
    // The natives of "VelmarGameObject".
    void IssueSecurityToken(GSRuntime::GSStack* stack);
    void ReIssueSecurityToken(GSRuntime::GSStack* stack);
    void MergeSecurityTokens(GSRuntime::GSStack* stack);
    void ValidateForObject(GSRuntime::GSStack* stack);
    void ValidateForKUID(GSRuntime::GSStack* stack);
    // Pushes a token made by a native (nothing for null).
    static void PushToken(GSRuntime::GSStack* stack, GSOSecurityToken* token);

    // Stores a new script text and rebinds when the object is set up.
    void ReplaceScriptText(const std::string& text);

    VelmarScriptContext* context_;
    bool failed_ = false;
    bool propertiesPending_ = false;
    Soup pendingProperties_;
    std::string scriptText_;
    static GSRuntime::GSClass* class_;
};

// Compiles sourcePath (a file of the cache folder) into a temporary library
// with the include locations "scripts", the cache folder and the asset's
// folder in front of the caller's, which are back in place afterwards; the
// library is loaded and its file removed. Null on failure.
GSRuntime::GSLibrary* CompileTemporaryScript(const Nimb::PString& database,
                                             const std::string& assetFolder,
                                             const std::string& sourcePath,
                                             GSCompiler::CompileLog* log);
