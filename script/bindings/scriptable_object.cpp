// Scriptable objects: binding, the script's Init, properties, the object's
// own script text and the generated wrapper it is compiled through.
#include "script/bindings/scriptable_object.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "assetdb/install_paths.h"
#include "platform/file_system.h"
#include "platform/process_info.h"
#include "script/bindings/asset_object.h"
#include "script/bindings/kuid_object.h"
#include "script/bindings/params.h"
#include "script/bindings/script_context.h"
#include "script/bindings/soup_object.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/array.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/machine.h"
#include "script/runtime/script_string.h"
#include "specs/velmar_base_spec.h"

using GSRuntime::GSClass;
using GSRuntime::GSHandle;
using GSRuntime::GSScriptInstance;

// Filled only through FindClass, which passes its address to GSMachine::FindClass; null until
// then.
GSClass* ScriptableObject::class_ = nullptr;

namespace {

// The script function ApplyProperties calls to hand the pending soup to the bound instance.
constexpr const char* kSetProperties = "$void@PropertyObject::SetProperties(Soup)";

// Empty text counts as blank too, since find_first_not_of then returns npos; SetScriptSource
// stores such text as no text of its own.
bool OnlyBlanks(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// "cache" becomes "cache/", "cache/" stays as it is, and "" stays empty rather than turning into
// the root "/".
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

}  // namespace

// Registering with the context is what later runs InitStage2 and InitStage3; with a null context
// the object is never set up, and ReloadScript and ReplaceScriptText never rebind.
ScriptableObject::ScriptableObject(VelmarScriptContext* context) : context_(context) {
    if (context_)
        context_->Add(this);
}

// The context forgets the object first so it runs no stage on a half-destroyed object; then the
// pending soup is dropped and the object is detached in both of its safe-pointer roles.
ScriptableObject::~ScriptableObject() {
    if (context_)
        context_->Remove(this);
    pendingProperties_ = Soup();
    ScriptSource::DetachAll();
    GSOTokenIssuer::DetachAll();
}

GSClass* ScriptableObject::GetInstanceClass() const {
    GSScriptInstance* header = GSScriptInstance::FromHandle(GetScriptData());
    return header ? header->GetClass() : nullptr;
}

bool ScriptableObject::CallScript(const char* signature, std::uint32_t* result,
                                  std::initializer_list<Arg> args) {
    // A null header or class makes the call fail below without touching the function table.
    GSScriptInstance* header = GSScriptInstance::FromHandle(GetScriptData());
    GSClass* cls = header ? header->GetClass() : nullptr;
    int offset = 0;
    int slot = 0;
    // Every failure path releases the handle arguments, so the caller's references never leak
    // whether or not the call happens; more than three arguments are refused because only three
    // slots exist.
    if (failed_ || !cls || args.size() > 3 ||
        !cls->FindFunction(signature, &offset, &slot, nullptr)) {
        for (const Arg& arg : args)
            if (arg.handle)
                GSScriptInstance::ReleaseHandle(arg.value);
        return false;
    }
    // Unused slots go as 0, e.g. one handle h gives {h, 0, 0}.
    std::uint32_t a[3] = {0, 0, 0};
    std::size_t n = 0;
    for (const Arg& arg : args)
        a[n++] = arg.value;
    // The call's own result is returned, so a failed script call also reports false.
    return result ? GSClass::CallFunction(cls, header, GetContext(), signature, result, a[0], a[1],
                                          a[2])
                  : GSClass::CallFunction(cls, header, GetContext(), signature, a[0], a[1], a[2]);
}

// ---- stages and binding

void ScriptableObject::InitStage2() {
    DelayedInitClient::InitStage2();
    // Binding here, a stage before Init, means every object of the context has its instance before
    // any script Init runs in stage 3.
    BindScriptInstance();
}

void ScriptableObject::InitStage3() {
    DelayedInitClient::InitStage3();
    InitScript();
    // One tick with zero elapsed time right after Init.
    Update(0.0f);
}

void ScriptableObject::BindScriptInstance() {
    // Set first so that every early return (kNoScript flag, no class, class not scriptable) leaves
    // the object failed; only a bound instance clears it.
    failed_ = true;
    if (DelayedInitClient::GetFlags() & kNoScript)
        return;
    GSClass* cls = CreateScriptInstance();
    if (!cls || !IsScriptable(cls))
        return;
    GSClass* current = GetInstanceClass();
    // ReloadScript unbinds before calling this, so a rebind takes this branch; a different class
    // already bound is only cleared, and the check below then decides failure.
    if (!current)
        SetScriptClass(cls, context_);
    else if (current != cls)
        SetScriptClass(nullptr, context_);
    failed_ = GetInstanceClass() == nullptr;
}

// Order matters: router node, attach and pre-init hooks, the script's Init with the asset, then
// GetAsset to confirm Init ran, post-init, and last the properties set before binding.
void ScriptableObject::InitScript() {
    if (failed_)
        return;
    if (context_ && context_->GetRouter())
        context_->GetRouter()->AddNode(this);
    OnScriptAttach();
    OnScriptPreInit();
    // A hook may have marked the object failed through SetFailed.
    if (failed_)
        return;
    const GSHandle asset = GSOAsset::GetHandle(context_, GetAssetKUID());
    if (!CallScript("$void@VelmarGameObject::Init(Asset)", nullptr, {Handle(asset)})) {
        failed_ = true;
        return;
    }
    std::uint32_t got = 0;
    // A zero handle from GetAsset counts as failure just like a failed call; a non-zero one is
    // released at once since only its presence matters.
    if (!CallScript("$Asset@VelmarGameObject::GetAsset()", &got) || !got) {
        failed_ = true;
        return;
    }
    GSScriptInstance::ReleaseHandle(got);
    OnScriptPostInit();
    if (propertiesPending_)
        ApplyProperties();
}

KUID ScriptableObject::GetAssetKUID() {
    AssetSpecRef spec = GetAssetSpec();
    // NULL_KUID when the object has no spec.
    return spec ? spec->GetKUID() : NULL_KUID;
}

void ScriptableObject::ReloadScript() {
    // Before stage 3 nothing is needed: stage 2 binds with whatever text is stored by then.
    if (!context_ || !(DelayedInitClient::GetFlags() & kStage3Done))
        return;
    SetScriptClass(nullptr, context_);
    // Leaving the router here keeps InitScript's AddNode from adding the node twice.
    if (GetRouter())
        GetRouter()->RemoveNode(this);
    BindScriptInstance();
    InitScript();
}

GSClass* ScriptableObject::CreateScriptInstance() {
    AssetSpecRef spec = GetAssetSpec();
    // Specs of any other type have no script class, so the object ends failed.
    auto* base = dynamic_cast<VelmarBaseSpec*>(spec.Get());
    if (!base)
        return nullptr;
    // Without own text the spec's class is bound and nothing is compiled.
    if (scriptText_.empty())
        return base->GetGSClass();

    // A name of its own for each compile: nothing else writes or reads it.
    const std::string cacheFolder = GetCacheFolderPath().c_str();
    if (cacheFolder.empty())
        return nullptr;
    const std::string cache = WithSlash(cacheFolder);
    std::string source;
    const int fd = platform::fs::create_unique_file(cache + "temp_object_", ".gs", source);
    if (fd < 0)
        return nullptr;
    // A short write counts as failure, as does a failed close.
    const bool written = platform::fs::write(fd, scriptText_.data(), scriptText_.size()) ==
                         static_cast<int64_t>(scriptText_.size());
    const bool closed = platform::fs::close(fd) == 0;
    GSClass* cls = nullptr;
    // The compiled library is searched only for CustomObject, the class the wrapper and own texts
    // declare.
    if (written && closed) {
        GSCompiler::CompileLog log;
        GSRuntime::GSLibrary* library =
            CompileTemporaryScript(base->Database().GetName(), base->ContentFolder(), source, &log);
        if (library)
            cls = library->FindClass(kCustomClass);
    }
    (void)platform::fs::unlink(source);  // the temporary source goes in every case
    return cls;
}

GSRuntime::GSLibrary* CompileTemporaryScript(const Nimb::PString& database,
                                             const std::string& assetFolder,
                                             const std::string& sourcePath,
                                             GSCompiler::CompileLog* log) {
    const std::string cache = WithSlash(GetCacheFolderPath().c_str());
    // The library goes next to the source: "temp_object_X.gs" gives "temp_object_X.gsl".
    std::string output = sourcePath + "l";
    // Non-zero until the compiler runs, so any path that skips it counts as failure.
    int result = 1;
    {
        // "scripts", the cache folder, the caller's locations, the asset's
        // folder; the caller's list as it was afterwards.
        GSCompiler::ScopedIncludePaths scope;
        GSCompiler::IncludePathList& paths = GSCompiler::GetIncludePaths();
        paths.PushBack(new GSCompiler::IncludePath("scripts", Nimb::PString(), Nimb::PString()));
        paths.PushBack(new GSCompiler::IncludePath(cache, Nimb::PString(), Nimb::PString()));
        for (const auto& path : scope.Saved().Paths())
            paths.PushBack(new GSCompiler::IncludePath(*path));
        paths.PushBack(new GSCompiler::IncludePath(assetFolder, database, Nimb::PString()));
        // The source is found through the cache location.
        const std::string name = sourcePath.substr(sourcePath.find_last_of('/') + 1);
        // The inner scope ends here, so the caller's include list is back in place before any
        // loading.
        result = CompileScriptToLibrary(name.c_str(), output.c_str(), log, 0);
    }
    if (result != 0) {
        // Every line of the log is popped and discarded on failure.
        while (log && log->PopLine()) {
        }
        (void)platform::fs::unlink(output);
        return nullptr;
    }
    // "/c/cache/t.gsl" splits into folder "/c/cache/" and name "t.gsl".
    const std::size_t slash = output.find_last_of('/');
    const std::string folder = output.substr(0, slash + 1);
    const std::string name = output.substr(slash + 1);
    std::uint32_t ids[2] = {0, 0};
    GSMachine& machine = GSMachine::Get();
    GSRuntime::GSLibrary* library = nullptr;
    // AddLibrary fills ids with the pair GetLibrary needs; the file is removed whether or not
    // loading succeeded.
    if (machine.AddLibrary("", folder.c_str(), name.c_str(), ids))
        library = machine.GetLibrary(ids[0], ids[1]);
    (void)platform::fs::unlink(output);
    return library;
}

std::string ScriptableObject::GenerateWrapperScript(const AssetSpecRef& spec) {
    // Defaults for a spec that is not a VelmarBaseSpec or names neither library nor class.
    std::string include = "gs.gs";
    std::string parent = "GameObject";
    if (auto* base = dynamic_cast<VelmarBaseSpec*>(spec.Get())) {
        // Looked up only when neither name is known and the spec is not yet marked resolved, so a
        // spec without a script does not search again each time.
        if (base->LibraryName().empty() && base->ClassName().empty() &&
            !(base->ScriptFlags() & VelmarBaseSpec::kClassResolved))
            base->LocateScript();
        if (!base->ClassName().empty())
            parent = base->ClassName();
        if (!base->LibraryName().empty()) {
            std::string name = base->LibraryName();
            const std::size_t slash = name.find_last_of("/\\");
            const std::size_t dot = name.find_last_of('.');
            // Only a dot after the last slash is an extension: "lib/foo.gsl" becomes "lib/foo.gs",
            // while "my.dir/foo" becomes "my.dir/foo.gs".
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                name.erase(dot);
            include = name + ".gs";
        }
    }
    return "include \"Velmar.gs\"\n\ninclude \"" + include + "\"\n\nclass " + kCustomClass +
           " isclass " + parent +
           "\n{\n  public void Init(Asset self)\n  {\n    inherited(self);\n    //...\n  }\n};\n\n";
}

// ---- properties

void ScriptableObject::SetProperties(const Soup& soup) {
    // A later call before binding replaces the earlier soup; with an instance bound the soup is
    // applied at once, otherwise InitScript applies it after post-init.
    propertiesPending_ = true;
    pendingProperties_ = soup;
    if (GetInstanceClass())
        ApplyProperties();
}

void ScriptableObject::ApplyProperties() {
    if (failed_)
        return;
    // The new soup object's reference goes to the call through the handle argument.
    const GSHandle handle =
        GSBindings::HandOverNewObject(new GSOSoup(GetContext(), pendingProperties_, true));
    if (!handle || !CallScript(kSetProperties, nullptr, {Handle(handle)}))
        failed_ = true;
    // Cleared in every case, so a soup that failed is not applied again.
    pendingProperties_ = Soup();
    propertiesPending_ = false;
}

bool ScriptableObject::SetPropertyValue(const char* name, int value) {
    // Each overload returns false without a call when the object is failed or unbound; nothing is
    // queued for later.
    if (failed_ || !GetInstanceClass())
        return false;
    return CallScript("$void@PropertyObject::SetPropertyValue(string,int)", nullptr,
                      {Handle(GSBindings::NewStringHandle(GetContext(), name)),
                       Value(static_cast<std::uint32_t>(value))});
}

bool ScriptableObject::SetPropertyValue(const char* name, float value) {
    if (failed_ || !GetInstanceClass())
        return false;
    std::uint32_t bits = 0;
    // The float goes as its raw bits, e.g. 1.0f as 0x3F800000.
    std::memcpy(&bits, &value, sizeof bits);
    return CallScript("$void@PropertyObject::SetPropertyValue(string,float)", nullptr,
                      {Handle(GSBindings::NewStringHandle(GetContext(), name)), Value(bits)});
}

bool ScriptableObject::SetPropertyValue(const char* name, const char* value) {
    if (failed_ || !GetInstanceClass())
        return false;
    return CallScript("$void@PropertyObject::SetPropertyValue(string,string)", nullptr,
                      {Handle(GSBindings::NewStringHandle(GetContext(), name)),
                       Handle(GSBindings::NewStringHandle(GetContext(), value))});
}

bool ScriptableObject::SetPropertyValue(const char* name, const char* value, int) {
    if (failed_ || !GetInstanceClass())
        return false;
    // The unnamed int is ignored; the script always receives 0.
    return CallScript("$void@PropertyObject::SetPropertyValue(string,string,int)", nullptr,
                      {Handle(GSBindings::NewStringHandle(GetContext(), name)),
                       Handle(GSBindings::NewStringHandle(GetContext(), value)), Value(0)});
}

// ---- the object's own script text

std::string ScriptableObject::GetScriptSource() {
    // An object without own text shows the wrapper generated from its spec.
    return scriptText_.empty() ? GenerateWrapperScript(GetAssetSpec()) : scriptText_;
}

void ScriptableObject::SetScriptSource(const std::string& text) {
    // Blank text is stored as empty, which reverts the object to the spec's class.
    const std::string stored = OnlyBlanks(text) ? std::string() : text;
    // Setting the unchanged shown text is a no-op: e.g. the untouched wrapper text of an object
    // without own text never becomes own text and is never compiled.
    if (!stored.empty() && stored == GetScriptSource())
        return;
    ReplaceScriptText(stored);
}

void ScriptableObject::WriteScriptSource(TStream& stream) { stream.WriteString(scriptText_, true); }

void ScriptableObject::ReadScriptSource(TStream& stream) {
    std::string text;
    stream.ReadString(text);
    // Read text goes through the same path, so a reload happens only when stage 3 is done and the
    // text differs.
    ReplaceScriptText(text);
}

void ScriptableObject::ReplaceScriptText(const std::string& text) {
    // Identical text does nothing, which avoids a needless recompile and reinit.
    if (text == scriptText_)
        return;
    scriptText_ = text;
    if (context_ && (DelayedInitClient::GetFlags() & kStage3Done))
        ReloadScript();
}

// ---- natives of "VelmarGameObject"

bool ScriptableObject::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

void ScriptableObject::PushToken(GSRuntime::GSStack* stack, GSOSecurityToken* token) {
    // A null token from a native leaves the stack without a result.
    if (token)
        GSBindings::PushNewObject(stack, token, GSOSecurityToken::Class());
}

void ScriptableObject::IssueSecurityToken(GSRuntime::GSStack* stack) {
    // Every native of this class returns without pushing anything when the object has no spec or a
    // parameter cannot be read.
    if (!GetAssetSpec())
        return;
    const auto frame = stack->CurrentFrame();
    GSOKUID* owner = nullptr;
    GSRuntime::GSArray* rights = nullptr;
    if (GSOKUID::FromParam(frame, 1, &owner, false) &&
        GSBindings::ReadObjectParam(frame, 2, &rights, false))
        PushToken(stack, new GSOSecurityToken(GetContext(), this, owner->GetKUID(), rights));
}

void ScriptableObject::ReIssueSecurityToken(GSRuntime::GSStack* stack) {
    if (!GetAssetSpec())
        return;
    const auto frame = stack->CurrentFrame();
    GSOSecurityToken* token = nullptr;
    GSOKUID* owner = nullptr;
    GSRuntime::GSArray* rights = nullptr;
    if (GSOSecurityToken::FromParam(frame, 1, &token, false) &&
        GSOKUID::FromParam(frame, 2, &owner, false) &&
        GSBindings::ReadObjectParam(frame, 3, &rights, false))
        PushToken(stack, GSOSecurityToken::ReIssueToken(*token, this, owner->GetKUID(), rights));
}

void ScriptableObject::MergeSecurityTokens(GSRuntime::GSStack* stack) {
    if (!GetAssetSpec())
        return;
    GSRuntime::GSArray* tokens = nullptr;
    if (GSBindings::ReadObjectParam(stack->CurrentFrame(), 1, &tokens, false))
        PushToken(stack, GSOSecurityToken::Merge(this, tokens));
}

void ScriptableObject::ValidateForObject(GSRuntime::GSStack* stack) {
    if (!GetAssetSpec())
        return;
    const auto frame = stack->CurrentFrame();
    GSOSecurityToken* token = nullptr;
    ScriptableObject* issuer = nullptr;
    Nimb::PString right;
    if (GSOSecurityToken::FromParam(frame, 1, &token, false) &&
        GSBindings::ReadObjectParam(frame, 2, &issuer, false) &&
        frame.GetPStringParam(3, &right, true))
        stack->PushValue(token->HasRight(GetAssetKUID(), issuer, right) ? 1 : 0);
}

void ScriptableObject::ValidateForKUID(GSRuntime::GSStack* stack) {
    if (!GetAssetSpec())
        return;
    const auto frame = stack->CurrentFrame();
    GSOSecurityToken* token = nullptr;
    GSOKUID* issuerKUID = nullptr;
    Nimb::PString right;
    if (!GSOSecurityToken::FromParam(frame, 1, &token, false) ||
        !GSOKUID::FromParam(frame, 2, &issuerKUID, false) ||
        !frame.GetPStringParam(3, &right, true))
        return;
    // The issuer is looked up in the token by KUID; an unknown issuer pushes 0.
    GSOTokenIssuer* issuer = token->FindIssuerByKUID(issuerKUID->GetKUID());
    stack->PushValue(issuer && token->HasRight(GetAssetKUID(), issuer, right) ? 1 : 0);
}

void ScriptableObject::RegisterNatives(GSMachine& machine) {
    // Both IssueSecurityToken overloads and both Validate overloads are told apart by their full
    // signatures, each mapped to its own member.
    static const GSBindings::MemberNative<ScriptableObject> kNatives[] = {
        {"$SecurityToken@VelmarGameObject::IssueSecurityToken(KUID,string[])",
         &ScriptableObject::IssueSecurityToken},
        {"$SecurityToken@VelmarGameObject::IssueSecurityToken(SecurityToken,KUID,string[])",
         &ScriptableObject::ReIssueSecurityToken},
        {"$SecurityToken@VelmarGameObject::MergeSecurityTokens(SecurityToken[])",
         &ScriptableObject::MergeSecurityTokens},
        {"$bool@VelmarGameObject::Validate(SecurityToken,VelmarGameObject,string)",
         &ScriptableObject::ValidateForObject},
        {"$bool@VelmarGameObject::Validate(SecurityToken,KUID,string)",
         &ScriptableObject::ValidateForKUID},
    };
    GSBindings::AddMemberNatives(machine, kClassName, kNatives);
}
