// The script test host.
#include "tests/script_host/script_host.h"

#include <unistd.h>

#include <cassert>
#include <cstdarg>
#include <fstream>
#include <sstream>

#include "engine/script_heaps.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/script_string.h"
#include "script/runtime/thread.h"

namespace script_host {

namespace fs = std::filesystem;
using namespace GSRuntime;

namespace {

// The hooks are plain functions: they reach the one live host through this.
ScriptHost* g_host = nullptr;

// Call looks for this prefix among the lines printed during a failed call, and takes the text
// after it, up to the first comma, as the result name.
constexpr const char* kThreadException = "Thread Exception: ";

}  // namespace

ScriptHost::ScriptHost() {
    // Only one host may live at a time, because the hooks are plain functions that reach the host
    // through g_host.
    assert(!g_host);
    g_host = this;
    Machine().Init();
    ScriptPrintHook = Print;
    ScriptExceptionHook = Exception;
    previousFolder_ = fs::current_path();
    // mkdtemp replaces the trailing XXXXXX in the buffer with unique characters and creates the
    // folder; folder_ is set only when it succeeds.
    std::string pattern = (fs::temp_directory_path() / "velmar-script-host-XXXXXX").string();
    if (::mkdtemp(pattern.data()))
        folder_ = pattern;
    // Libraries are registered by bare file name, as the machine looks
    // "gs.gsl" up: they are found relative to the current folder.
    fs::current_path(folder_);
    // The built-in library is compiled and registered here, before any test library that links
    // against it is loaded.
    fs::copy_file(fs::path(VELMAR_TEST_DATA) / "script" / "gs.gs", folder_ / "gs.gs");
    Compile("gs");
}

ScriptHost::~ScriptHost() {
    // Objects are deleted newest first, and before the contexts they may be bound in.
    for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
        delete *it;
    objects_.clear();
    while (!contexts_.empty())
        contexts_.pop_back();
    // Re-initialising forgets every library this host registered, so the next host starts from the
    // built-in ones.
    Machine().Init();
    GSCompiler::GetIncludePaths().DeleteAll();
    GSContext::SetCurrent(nullptr);
    ScriptPrintHook = nullptr;
    ScriptExceptionHook = nullptr;
    // The error_code overloads keep the destructor from throwing when the old folder or the
    // temporary one can no longer be reached.
    std::error_code ignored;
    fs::current_path(previousFolder_, ignored);
    fs::remove_all(folder_, ignored);
    g_host = nullptr;
}

void ScriptHost::WriteSource(const std::string& fileName, const std::string& text) {
    std::ofstream(folder_ / fileName, std::ios::binary) << text;
}

void ScriptHost::CopyShippedSource(const std::string& fileName) {
    fs::copy_file(fs::path(VELMAR_SHIPPED_SCRIPTS) / fileName, folder_ / fileName,
                  fs::copy_options::overwrite_existing);
}

bool ScriptHost::Compile(const std::string& name) {
    GSCompiler::CompileLog log;
    GSCompiler::IncludePathList none;
    // Compiles with an empty include-path list; the return value is the error count.
    const int errors = CompileScriptFile((folder_ / (name + ".gs")).c_str(), nullptr, none, &log);
    compileLog_.clear();
    // Drains the log one line at a time, ending each with a newline, so CompileLog() shows only
    // the latest compile.
    while (const char* line = log.PopLine())
        compileLog_ += std::string(line) + "\n";
    // Registration runs only when there were no errors; the bare .gsl name resolves because the
    // constructor made folder_ the current folder.
    return errors == 0 && Machine().AddLibrary(nullptr, "", (name + ".gsl").c_str(), nullptr);
}

GSLibrary* ScriptHost::Load(const std::string& name) {
    return Compile(name) ? Machine().GetLibraryByName((name + ".gsl").c_str()) : nullptr;
}

GSLibrary* ScriptHost::Load(const std::string& name, const std::string& source) {
    WriteSource(name + ".gs", source);
    return Load(name);
}

GSContext* ScriptHost::NewContext() {
    contexts_.push_back(std::make_unique<GSContext>());
    return contexts_.back().get();
}

void ScriptHost::DestroyContext(GSContext* context) {
    // The context's teardown deletes the objects bound in it.
    std::erase_if(objects_, [context](GSObject* o) { return o->GetContext() == context; });
    // Erasing the unique_ptr destroys the context; a pointer the host does not own is ignored.
    for (auto it = contexts_.begin(); it != contexts_.end(); ++it)
        if (it->get() == context) {
            contexts_.erase(it);
            return;
        }
}

GSObject* ScriptHost::NewObject(GSLibrary* library, const char* className, GSContext* context) {
    // Returns null for a null library or a class the library does not have.
    GSClass* cls = library ? library->FindClass(className) : nullptr;
    if (!cls)
        return nullptr;
    auto* object = new GSObject;
    // An object whose binding fails is freed at once, so objects_ holds only bound objects.
    if (!object->SetScriptClass(cls, context)) {
        delete object;
        return nullptr;
    }
    objects_.push_back(object);
    return object;
}

// A pointer that is not in objects_ is neither deleted nor touched.
void ScriptHost::DeleteObject(GSObject* object) {
    for (auto it = objects_.begin(); it != objects_.end(); ++it)
        if (*it == object) {
            objects_.erase(it);
            delete object;
            return;
        }
}

Outcome ScriptHost::Call(GSObject* object, const char* signature,
                         std::initializer_list<std::uint32_t> args) {
    Outcome out;
    GSScriptInstance* header =
        object ? GSScriptInstance::FromHandle(object->GetScriptData()) : nullptr;
    GSClass* cls = header ? header->GetClass() : nullptr;
    // Unused argument slots stay zero, because CallFunction is always passed six of them.
    std::uint32_t a[6] = {};
    assert(args.size() <= 6);
    std::size_t n = 0;
    for (std::uint32_t v : args)
        a[n++] = v;
    // Marks the first line printed by this call, so older output is not scanned.
    const std::size_t printed = lines_.size();
    // The function's result type decides whether the result pointer comes first.
    GSContext* context = object ? object->GetContext() : nullptr;
    // A signature beginning with "$void@" has no result; any other signature gets &out.value
    // passed before the arguments.
    const bool returns = std::string(signature).rfind("$void@", 0) != 0;
    if (returns)
        out.ok = GSClass::CallFunction(cls, header, context, signature, &out.value, a[0], a[1],
                                       a[2], a[3], a[4], a[5]);
    else
        out.ok = GSClass::CallFunction(cls, header, context, signature, a[0], a[1], a[2], a[3],
                                       a[4], a[5]);
    out.result = out.ok ? "ER_Done" : "";
    // With "Thread Exception: ER_X, at ..." printed, result becomes "ER_X"; if no such line
    // appears, result stays empty.
    for (std::size_t i = printed; i < lines_.size() && !out.ok; ++i)
        if (lines_[i].rfind(kThreadException, 0) == 0) {
            const std::string rest = lines_[i].substr(std::string(kThreadException).size());
            out.result = rest.substr(0, rest.find(','));
            break;
        }
    return out;
}

std::uint32_t ScriptHost::String(GSContext* context, const char* text) {
    return (new GSString(context, text))->GetScriptData();
}

std::string ScriptHost::TakeString(std::uint32_t handle) {
    // A zero handle or a non-string object yields "<null>", and the handle is still released.
    auto* s = handle ? dynamic_cast<GSString*>(GSScriptInstance::GetObject(handle)) : nullptr;
    // The text is copied by its length, so embedded NULs are kept.
    std::string text = s ? std::string(s->Text().Text(), s->Text().Length()) : "<null>";
    Release(handle);
    return text;
}

void ScriptHost::Release(std::uint32_t handle) { GSScriptInstance::ReleaseHandle(handle); }

void ScriptHost::ClearOutput() {
    lines_.clear();
    errors_.clear();
}

Counts ScriptHost::Live() {
    // Tests compare two of these with == to detect leaked objects or arena entries.
    return {GSObjectReference::LiveCount(), Nimb::GSContextHeap().LiveCount()};
}

void ScriptHost::Print(const char* format, ...) {
    // The runtime prints through "%s" only.
    if (!g_host || std::string(format) != "%s")
        return;
    va_list args;
    va_start(args, format);
    const char* text = va_arg(args, const char*);
    va_end(args);
    if (!text)
        return;
    // The text is split at '\n', and getline drops the final empty piece, so "a\nb\n" gives two
    // lines.
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        g_host->lines_.push_back(line);
}

void ScriptHost::Exception(const char* report, GSStack*, GSGameObject*, bool) {
    // A null report is stored as an empty string, so Errors() still counts it.
    if (g_host)
        g_host->errors_.push_back(report ? report : "");
}

}  // namespace script_host
