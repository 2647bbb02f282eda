// Shared set-up of the script runtime tests: a capture of the print hook,
// the allocation counters that every test must bring back to where they
// were, and a small library of classes built in memory:
//
//   Base     members: 0 view word, 1 dispatch, 2 int, 3 handle
//            functions: "$void@Base::F()" (slot 0), "$void@Base::Base()"
//   Derived  members: 0 view word, 1 dispatch, 2 handle, then Base's part at 4..7
//            functions: "$void@Derived::F()" (slot 0), "$void@Derived::Derived()"
//            dispatch: [Derived::F for its own view, Derived::F for the Base view]
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/script_heaps.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/opcodes.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/router.h"
#include "script/runtime/thread.h"

namespace runtime_test {

using namespace GSRuntime;

inline std::vector<std::string>& Printed() {
    static std::vector<std::string> lines;
    return lines;
}

// The runtime always prints through "%s"; its argument is the text.
inline void CapturePrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    EXPECT_STREQ(format, "%s");
    Printed().push_back(va_arg(args, const char*));
    va_end(args);
}

// A frame of me, parameters and locals: the record after the locals.
inline void SetFrame(GSFunction& f, int parameterCells, int locals) {
    f.parameterCells = parameterCells;
    f.variableBase = -(parameterCells - 1);
    f.frameRecord = 1 + locals;
    f.advance = 4 + locals;
    f.cellsNeeded = 5 + locals;
}

struct TestLibrary {
    GSLibrary* library = nullptr;
    GSClass* base = nullptr;
    GSClass* derived = nullptr;
};

class RuntimeTest : public testing::Test {
protected:
    void SetUp() override {
        GSMachine::Get();
        Printed().clear();
        ScriptPrintHook = CapturePrint;
        arenaLive_ = Nimb::GSContextHeap().LiveCount();
        objectsLive_ = GSObjectReference::LiveCount();
    }

    void TearDown() override {
        ScriptPrintHook = nullptr;
        GSContext::SetCurrent(nullptr);
        EXPECT_EQ(GSObjectReference::LiveCount(), objectsLive_);
        EXPECT_EQ(Nimb::GSContextHeap().LiveCount(), arenaLive_);
    }

    static GSLibrary* NewLibrary(const char* name, std::uint32_t idA, std::uint32_t idB) {
        GSMachine& m = GSMachine::Get();
        return m.AddLoadedLibrary(std::make_unique<GSLibrary>(&m, name, idA, idB));
    }

    static TestLibrary BuildClasses(std::vector<std::uint8_t> derivedCode = {OP_Return}) {
        TestLibrary t;
        t.library = NewLibrary("classes.gs", 0x1111, 0x2222);
        GSLibrary* lib = t.library;
        t.base = lib->AddClass("Base");
        t.derived = lib->AddClass("Derived");
        const int baseRef = lib->AddClassReference(lib, "Base");
        const int derivedRef = lib->AddClassReference(lib, "Derived");
        const int baseF = lib->AddFunctionReference(baseRef, "$void@Base::F()", 0);
        const int derivedF = lib->AddFunctionReference(derivedRef, "$void@Derived::F()", 0);

        GSFunction& bf = t.base->AddFunction("$void@Base::F()");
        SetFrame(bf, 1, 0);
        bf.code = {200};  // an illegal byte: running it fails
        SetFrame(t.base->AddFunction("$void@Base::Base()", NF_ClassInit), 1, 0);
        t.base->SetMemberCount(4);
        t.base->AddReferenceMember(3);
        t.base->AddDispatchEntry(baseF, 0);
        t.base->AddInitialiser(1, 1, 0);
        t.base->AddInitialiser(0, 2, 42);

        GSFunction& df = t.derived->AddFunction("$void@Derived::F()");
        SetFrame(df, 1, 0);
        df.code = std::move(derivedCode);
        SetFrame(t.derived->AddFunction("$void@Derived::Derived()", NF_ClassInit), 1, 0);
        t.derived->AddAncestor(baseRef, 4, 1);
        t.derived->SetMemberCount(8);
        t.derived->AddReferenceMember(2);
        t.derived->AddDispatchEntry(derivedF, 0);
        t.derived->AddDispatchEntry(derivedF, 0);
        t.derived->AddInitialiser(1, 1, 0);
        t.derived->AddInitialiser(0, 4, -4);
        t.derived->AddInitialiser(1, 5, 1);
        t.derived->AddInitialiser(0, 6, 42);
        EXPECT_TRUE(lib->Link());
        return t;
    }

    // A plain object bound to a new instance of cls in context.
    static GSObject* NewObject(GSClass* cls, GSContext* context) {
        auto* object = new GSObject;
        EXPECT_TRUE(object->SetScriptClass(cls, context));
        return object;
    }

    static GSScriptInstance* HeaderOf(const GSObjectReference* object) {
        return GSScriptInstance::FromHandle(object->GetScriptData());
    }

private:
    std::size_t arenaLive_ = 0;
    std::size_t objectsLive_ = 0;
};

}  // namespace runtime_test
