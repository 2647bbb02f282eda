// The script test host: a fresh script machine with the built-in library
// "gs.gsl" (compiled from the tests' gs.gs), a private folder in which
// library sources are written or copied, compiled and registered by file
// name, contexts and objects that the host owns, calls of script functions
// from native code, and the print hook's lines and raised script errors.
//
// Natives go in between construction and the first Load of a library that
// declares them: the machine binds them when the library links.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/thread.h"

namespace script_host {

// What a call of a script function came to.
struct Outcome {
    bool ok = false;
    std::uint32_t value = 0;  // the result cell of a value-returning function
    std::string result;       // "ER_Done", or the failed run's result name
};

// Objects alive in the script object table and the "#GSContext" arena.
struct Counts {
    std::size_t objects = 0;
    std::size_t arena = 0;
    friend bool operator==(const Counts&, const Counts&) = default;
};

class ScriptHost {
public:
    // Re-initialises the machine (forgetting every library and native but
    // the built-in ones), makes the folder and makes it the current one,
    // compiles and registers "gs.gsl" and installs the hooks.
    ScriptHost();
    // Deletes the host's objects and contexts, re-initialises the machine,
    // restores the hooks and the current folder and removes the folder.
    ~ScriptHost();
    ScriptHost(const ScriptHost&) = delete;
    ScriptHost& operator=(const ScriptHost&) = delete;

    static GSMachine& Machine() { return GSMachine::Get(); }
    const std::filesystem::path& Folder() const { return folder_; }

    // Writes fileName into the folder.
    void WriteSource(const std::string& fileName, const std::string& text);
    // Copies a library source that ships with the program (the "scripts"
    // include location) into the folder.
    void CopyShippedSource(const std::string& fileName);
    // Compiles name.gs in the folder and registers name.gsl by its file
    // name; false, with the compile log in CompileLog(), on failure.
    bool Compile(const std::string& name);
    // Compile, then load and link; null on failure.
    GSRuntime::GSLibrary* Load(const std::string& name);
    // WriteSource(name.gs), then Load.
    GSRuntime::GSLibrary* Load(const std::string& name, const std::string& source);
    const std::string& CompileLog() const { return compileLog_; }

    // A context the host owns until DestroyContext or the end.
    GSRuntime::GSContext* NewContext();
    // Deletes the context; its teardown deletes the host's objects in it.
    void DestroyContext(GSRuntime::GSContext* context);
    // A plain native object bound to a new instance of className of the
    // library (its creation reference is the host's); null when it cannot be made.
    GSRuntime::GSObject* NewObject(GSRuntime::GSLibrary* library, const char* className,
                                   GSRuntime::GSContext* context);
    void DeleteObject(GSRuntime::GSObject* object);

    // Calls the script function of the object's instance (own class) with
    // 32-bit arguments (a handle argument hands one reference to the call).
    Outcome Call(GSRuntime::GSObject* object, const char* signature,
                 std::initializer_list<std::uint32_t> args = {});
    // A script string with one reference, for an argument.
    static std::uint32_t String(GSRuntime::GSContext* context, const char* text);
    // The text of a string handle that a call returned ("<null>" for none);
    // releases the call's reference.
    static std::string TakeString(std::uint32_t handle);
    // Releases the reference a call's handle result brought.
    static void Release(std::uint32_t handle);

    // Everything printed since the start or the last ClearOutput, split at
    // line ends; the reports of raised script errors (" (file ...)" included).
    const std::vector<std::string>& Lines() const { return lines_; }
    const std::vector<std::string>& Errors() const { return errors_; }
    void ClearOutput();

    static Counts Live();

private:
    static void Print(const char* format, ...);
    static void Exception(const char* report, GSRuntime::GSStack* stack,
                          GSRuntime::GSGameObject* gameObject, bool warnOnly);

    std::filesystem::path folder_;
    std::filesystem::path previousFolder_;
    std::string compileLog_;
    std::vector<std::string> lines_;
    std::vector<std::string> errors_;
    std::vector<GSRuntime::GSObject*> objects_;
    std::vector<std::unique_ptr<GSRuntime::GSContext>> contexts_;
};

}  // namespace script_host
