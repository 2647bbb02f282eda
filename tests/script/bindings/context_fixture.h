// Set-up of the tests of the program's script context: the binding host
// with the natives of VelmarScriptBase, Library, LinkedList, OnlineAccess and
// OnlineGroup registered, their shipped libraries loaded, one
// VelmarScriptContext, and a Probe class (test natives of bindings_fixture.h)
// whose scripts call the base natives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "script/bindings/library_object.h"
#include "script/bindings/online_access.h"
#include "script/bindings/online_group.h"
#include "script/bindings/script_context.h"
#include "tests/script/bindings/asset_classes.h"
#include "tests/script/bindings/bindings_fixture.h"

namespace bindings_test {

// The shipped sources the context's classes need beside the asset classes,
// in include order.
inline const char* const kContextSources[] = {"SecurityToken", "VelmarGameObject", "OnlineGroup",
                                              "OnlineAccess",  "Library",          "Velmar",
                                              "LinkedList"};

class ContextHost : public BindingHost {
public:
    void StartContext() {
        ASSERT_NO_FATAL_FAILURE(Start());
        VelmarScriptContext::RegisterNatives(host_->Machine());
        GSOLibrary::RegisterNatives(host_->Machine());
        ScriptableObject::RegisterNatives(host_->Machine());
        GSOSecurityToken::RegisterNatives(host_->Machine());
        GSOOnlineAccess::RegisterNatives(host_->Machine());
        GSOOnlineGroup::RegisterNatives(host_->Machine());
        ASSERT_NO_FATAL_FAILURE(LoadAssetClasses(*host_));
        for (const char* name : kContextSources) {
            host_->CopyShippedSource(std::string(name) + ".gs");
            ASSERT_NE(host_->Load(name), nullptr) << name << "\n" << host_->CompileLog();
        }
        ASSERT_TRUE(GSOLibrary::FindClass());
        ASSERT_TRUE(ScriptableObject::FindClass());
        ASSERT_TRUE(GSOSecurityToken::FindClass());
        ASSERT_TRUE(GSOOnlineAccess::FindClass());
        ASSERT_TRUE(GSOOnlineGroup::FindClass());
        velmar_ = std::make_unique<VelmarScriptContext>();
    }

    void StopContext() {
        // The host deletes its objects at its end: those of the Velmar
        // context go before it does.
        for (GSRuntime::GSObject* object : velmarObjects_)
            host_->DeleteObject(object);
        velmar_.reset();
        VelmarScriptContext::SetLocalClock(nullptr);
        Stop();
    }

    // A Probe object in the Velmar context (or another) whose class body
    // calls the base natives.
    GSRuntime::GSObject* NewProbe(const std::string& body,
                                  GSRuntime::GSContext* context = nullptr) {
        library_ = host_->Load("probe",
                               "include \"Velmar.gs\"\ninclude \"LinkedList.gs\"\n"
                               "class Probe {\n" +
                                   std::string(kProbeNatives) + body + "\n};\n");
        if (!library_) {
            ADD_FAILURE() << host_->CompileLog();
            return nullptr;
        }
        probe_ = host_->NewObject(library_, "Probe", context ? context : velmar_.get());
        if (probe_ && !context)
            velmarObjects_.push_back(probe_);
        return probe_;
    }

    std::unique_ptr<VelmarScriptContext> velmar_;
    std::vector<GSRuntime::GSObject*> velmarObjects_;
};

class ContextTest : public testing::Test, public ContextHost {
protected:
    void SetUp() override { StartContext(); }
    void TearDown() override { StopContext(); }
};

}  // namespace bindings_test
