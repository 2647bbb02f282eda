// A script library compiled from source for the benchmarks that run the
// script machine, with a context and one instance of its class "Bench" whose
// functions the benchmark calls: the source and the built-in library of
// tests/data/script/gs.gs are compiled in a private folder and loaded, and
// the folder is removed again. Any failure aborts the benchmark.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    ScriptProgram(const std::string& name, const char* source) {
        namespace fs = std::filesystem;
        dir_ =
            fs::temp_directory_path() / ("velmar-bench-" + name + "-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        fs::copy_file(fs::path(VELMAR_TEST_DATA) / "script" / "gs.gs", dir_ / "gs.gs",
                      fs::copy_options::overwrite_existing);
        std::ofstream(dir_ / (name + ".gs"), std::ios::binary) << source;
        // gs.gs is included by name: compile from the folder that holds it.
        const fs::path cwd = fs::current_path();
        fs::current_path(dir_);
        std::uint32_t ids[2] = {0, 0};
        GSMachine& m = GSMachine::Get();
        if (!Compile(dir_ / "gs.gs") || !Compile(dir_ / (name + ".gs")) ||
            !m.AddLibrary(nullptr, "", "gs.gsl", nullptr) ||
            !m.AddLibrary(nullptr, dir_.c_str(), (name + ".gsl").c_str(), ids))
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
    static bool Compile(const std::filesystem::path& source) {
        GSCompiler::CompileLog log;
        GSCompiler::IncludePathList none;
        return CompileScriptFile(source.c_str(), nullptr, none, &log) == 0;
    }

    std::filesystem::path dir_;
    GSRuntime::GSLibrary* library_ = nullptr;
    GSRuntime::GSClass* bench_ = nullptr;
    std::unique_ptr<GSRuntime::GSContext> context_;
    GSRuntime::GSObject* object_ = nullptr;
};
