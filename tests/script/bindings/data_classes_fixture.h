// Set-up of the tests of the data classes KUIDList, HTMLBuffer, Image and
// ConstructorsBase: the binding host with their natives registered, their
// shipped libraries loaded and looked up, and a test library "t.gsl" whose
// class T derives from ConstructorsBase, with one T object. T's native
// "KUID K(int user, int content, int version)" gives KUID objects.
#pragma once

#include <bit>
#include <string>

#include "bindings_fixture.h"
#include "script/bindings/constructors.h"
#include "script/bindings/html_buffer.h"
#include "script/bindings/image_object.h"
#include "script/bindings/kuid_list.h"

namespace bindings_test {

inline std::uint32_t FloatArg(float value) { return std::bit_cast<std::uint32_t>(value); }

class DataClassHost : public BindingHost {
public:
    void StartDataClasses() {
        ASSERT_NO_FATAL_FAILURE(Start());
        GSMachine& machine = host_->Machine();
        GSOKUIDList::RegisterNatives(machine);
        GSOHTMLBuffer::RegisterNatives(machine);
        GSOImage::RegisterNatives(machine);
        GSConstructors::RegisterNatives(machine);
        machine.AddNativeFunction(
            new GSRuntime::GSCNativeFunction("T", "$KUID@T::K(int,int,int)", probe::GetKUID));
        for (const char* name : {"KUIDList", "HTMLBuffer", "Image", "Constructors"}) {
            host_->CopyShippedSource(std::string(name) + ".gs");
            ASSERT_NE(host_->Load(name), nullptr) << host_->CompileLog();
        }
        ASSERT_TRUE(GSOKUIDList::FindClass());
        ASSERT_TRUE(GSOHTMLBuffer::FindClass());
        ASSERT_TRUE(GSOImage::FindClass());
    }

    // Loads "t.gsl" with the includes, class T isclass ConstructorsBase and
    // the body; makes one T object.
    void LoadT(const std::string& body, const std::string& includes = "") {
        library_ =
            host_->Load("t", "include \"Constructors.gs\"\ninclude \"HTMLBuffer.gs\"\n" + includes +
                                 "class T isclass ConstructorsBase {\n"
                                 "  public native KUID K(int user, int content, int version);\n" +
                                 body + "\n};\n");
        ASSERT_NE(library_, nullptr) << host_->CompileLog();
        probe_ = host_->NewObject(library_, "T", context_);
        ASSERT_NE(probe_, nullptr);
    }

    // The native object of an object handle that a call returned; the
    // call's reference is released (the script still holds the object).
    template <typename T>
    T* Native(const script_host::Outcome& out) {
        EXPECT_TRUE(out.ok) << out.result;
        auto* object = dynamic_cast<T*>(GSRuntime::GSScriptInstance::GetObject(out.value));
        script_host::ScriptHost::Release(out.value);
        return object;
    }
};

class DataClassTest : public testing::Test, public DataClassHost {
protected:
    void SetUp() override { StartDataClasses(); }
    void TearDown() override { Stop(); }
};

}  // namespace bindings_test
