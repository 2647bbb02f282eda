// A script library compiled from source for the benchmarks that run the
// script machine, with a context and one instance of its class "Bench" whose
// functions the benchmark calls: the source and the built-in library of
// tests/data/script/gs.gs (and shipped libraries it names) are compiled in a private folder and
// loaded, and the folder is removed again. Any failure aborts the benchmark.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>

#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/machine.h"

class ScriptProgram {
public:
    // name: the source's file name without ".gs", unique among the benchmarks.
    // shipped: names of library sources that ship with the program (without
    // ".gs"), compiled and registered before the source, which may include them.
    ScriptProgram(const std::string& name, const char* source,
                  std::initializer_list<const char*> shipped = {}) {
        namespace fs = std::filesystem;
        dir_ =
            fs::temp_directory_path() / ("velmar-bench-" + name + "-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        fs::copy_file(fs::path(VELMAR_TEST_DATA) / "script" / "gs.gs", dir_ / "gs.gs",
                      fs::copy_options::overwrite_existing);
        for (const char* library : shipped)
            fs::copy_file(fs::path(VELMAR_SHIPPED_SCRIPTS) / (std::string(library) + ".gs"),
                          dir_ / (std::string(library) + ".gs"),
                          fs::copy_options::overwrite_existing);
        std::ofstream(dir_ / (name + ".gs"), std::ios::binary) << source;
        // Libraries are included and registered by bare file name: work from
        // the folder that holds them.
        const fs::path cwd = fs::current_path();
        fs::current_path(dir_);
        std::uint32_t ids[2] = {0, 0};
        GSMachine& m = GSMachine::Get();
        bool ok = Load("gs", nullptr);
        for (const char* library : shipped)
            ok = ok && Load(library, nullptr);
        if (!ok || !Load(name, ids))
            std::abort();
        library_ = m.GetLibrary(ids[0], ids[1]);
        fs::current_path(cwd);
        if (!library_)
            std::abort();
        bench_ = FindClass("Bench");
        context_ = std::make_unique<GSRuntime::GSContext>();
        object_ = new GSRuntime::GSObject;
        if (!object_->SetScriptClass(bench_, context_.get()))
            std::abort();
    }
    ~ScriptProgram() {
        delete object_;
        context_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    ScriptProgram(const ScriptProgram&) = delete;
    ScriptProgram& operator=(const ScriptProgram&) = delete;

    GSRuntime::GSClass* FindClass(const char* name) const {
        GSRuntime::GSClass* cls = library_->FindClass(name);
        if (!cls)
            std::abort();
        return cls;
    }

    GSRuntime::GSContext* Context() const { return context_.get(); }

    // Runs a function of the Bench instance with 32-bit arguments; a handle
    // argument hands one reference to the call.
    template <typename... Args>
    std::int32_t Call(const char* signature, Args... args) {
        std::uint32_t result = 0;
        if (!GSRuntime::GSClass::CallFunction(
                bench_, GSRuntime::GSScriptInstance::FromHandle(object_->GetScriptData()),
                context_.get(), signature, &result, static_cast<std::uint32_t>(args)...))
            std::abort();
        return static_cast<std::int32_t>(result);
    }

private:
    // Compiles name.gs of the current folder and registers name.gsl.
    static bool Load(const std::string& name, std::uint32_t ids[2]) {
        GSCompiler::CompileLog log;
        GSCompiler::IncludePathList none;
        return CompileScriptFile((name + ".gs").c_str(), nullptr, none, &log) == 0 &&
               GSMachine::Get().AddLibrary(nullptr, "", (name + ".gsl").c_str(), ids);
    }

    std::filesystem::path dir_;
    GSRuntime::GSLibrary* library_ = nullptr;
    GSRuntime::GSClass* bench_ = nullptr;
    std::unique_ptr<GSRuntime::GSContext> context_;
    GSRuntime::GSObject* object_ = nullptr;
};
