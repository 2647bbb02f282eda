// Set-up of the binding tests: a script test host with the Soup and KUID
// natives registered and their shipped libraries loaded and looked up, the
// natives of a test class "Probe" that hand Soup and KUID objects to
// scripts and exercise the argument readers, and the check that every
// object and arena cell is given back.
//
// Probe natives (a script declares those it uses in its own class Probe):
//   Soup NewSoup()               a new unlocked Soup; Made() is its object
//   Soup Locked(Soup s)          a new locked Soup over s's container
//   KUID GetKUID(int, int, int)  GSOKUID::GetOrCreate
//   string ReadP(string)         GetPStringParam, empty refused; its text
//   string ReadPOrEmpty(string)  GetPStringParam, empty allowed
//   string ReadS(string)         GetStringParam, empty refused
//   string ReadPObject(GSObject), ReadSObject(GSObject)
//                                the same readers on an object argument
//   int ReadSoup(GSObject)       GSOSoup::FromParam, null refused: 2 when read
//   int ReadSoupOrNull(GSObject) null allowed: 1 for null, 2 for a Soup
//   int Nothing(), Soup NoSoup() push nothing
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "script/bindings/kuid_object.h"
#include "script/bindings/params.h"
#include "script/bindings/soup_object.h"
#include "script/runtime/router.h"
#include "tests/engine/capture_log.h"
#include "tests/script_host/script_host.h"

namespace bindings_test {

using GSRuntime::GSContext;
using GSRuntime::GSStack;

using test_log::CaptureLog;

// The Soup object NewSoup made last.
inline GSOSoup*& Made() {
    static GSOSoup* made = nullptr;
    return made;
}

namespace probe {

inline std::int32_t NewSoup(GSContext* context, GSStack* stack) {
    Made() = new GSOSoup(context, Soup(), false);
    GSBindings::PushNewObject(stack, Made(), GSOSoup::Class());
    return 0;
}

inline std::int32_t Locked(GSContext* context, GSStack* stack) {
    GSOSoup* soup = nullptr;
    if (GSOSoup::FromParam(stack->CurrentFrame(), 1, &soup, false))
        GSBindings::PushNewObject(stack, new GSOSoup(context, soup->GetSoup(), true),
                                  GSOSoup::Class());
    return 0;
}

// The KUID of a native's arguments (int user, int content, int version).
inline KUID KUIDArguments(GSStack* stack) {
    const auto frame = stack->CurrentFrame();
    return KUID(static_cast<std::int32_t>(frame.Variable(1)),
                static_cast<std::int32_t>(frame.Variable(2)),
                static_cast<std::int32_t>(frame.Variable(3)));
}

inline std::int32_t GetKUID(GSContext* context, GSStack* stack) {
    stack->PushObjectAs(GSOKUID::GetOrCreate(context, KUIDArguments(stack)), GSOKUID::Class());
    return 0;
}

template <bool pstring, bool allowEmpty>
std::int32_t Read(GSContext* context, GSStack* stack) {
    Nimb::PString p;
    Nimb::String s;
    const bool ok = pstring ? stack->CurrentFrame().GetPStringParam(1, &p, allowEmpty)
                            : stack->CurrentFrame().GetStringParam(1, &s, allowEmpty);
    if (ok)
        stack->PushString(context, pstring ? Nimb::String(p.c_str()) : s);
    return 0;
}

template <bool allowNull>
std::int32_t ReadSoup(GSContext*, GSStack* stack) {
    GSOSoup* soup = nullptr;
    if (GSOSoup::FromParam(stack->CurrentFrame(), 1, &soup, allowNull))
        stack->PushValue(soup ? 2 : 1);
    return 0;
}

inline std::int32_t Nothing(GSContext*, GSStack*) { return 0; }

}  // namespace probe

inline void RegisterProbeNatives(GSMachine& machine) {
    static const struct {
        const char* signature;
        GSRuntime::GSNativeCallback callback;
    } kNatives[] = {
        {"$Soup@Probe::NewSoup()", probe::NewSoup},
        {"$Soup@Probe::Locked(Soup)", probe::Locked},
        {"$KUID@Probe::GetKUID(int,int,int)", probe::GetKUID},
        {"$string@Probe::ReadP(string)", probe::Read<true, false>},
        {"$string@Probe::ReadPOrEmpty(string)", probe::Read<true, true>},
        {"$string@Probe::ReadS(string)", probe::Read<false, false>},
        {"$string@Probe::ReadPObject(GSObject)", probe::Read<true, false>},
        {"$string@Probe::ReadSObject(GSObject)", probe::Read<false, false>},
        {"$int@Probe::ReadSoup(GSObject)", probe::ReadSoup<false>},
        {"$int@Probe::ReadSoupOrNull(GSObject)", probe::ReadSoup<true>},
        {"$int@Probe::Nothing()", probe::Nothing},
        {"$Soup@Probe::NoSoup()", probe::Nothing},
    };
    for (const auto& n : kNatives)
        machine.AddNativeFunction(
            new GSRuntime::GSCNativeFunction("Probe", n.signature, n.callback));
}

// The declarations of the Probe natives, for a script's class Probe.
constexpr const char* kProbeNatives = R"(
  public native Soup NewSoup();
  public native Soup Locked(Soup s);
  public native KUID GetKUID(int user, int content, int version);
  public native string ReadP(string s);
  public native string ReadPOrEmpty(string s);
  public native string ReadS(string s);
  public native string ReadPObject(GSObject o);
  public native string ReadSObject(GSObject o);
  public native int ReadSoup(GSObject o);
  public native int ReadSoupOrNull(GSObject o);
  public native int Nothing();
  public native Soup NoSoup();
)";

// The host with the Soup, KUID and Probe natives and the shipped libraries
// loaded, one context, and the Probe library of a test.
class BindingHost {
public:
    // Call from the test's SetUp (its assertions end the set-up).
    void Start() {
        before_ = script_host::ScriptHost::Live();
        host_ = std::make_unique<script_host::ScriptHost>();
        Made() = nullptr;
        GSOSoup::RegisterNatives(host_->Machine());
        GSOKUID::RegisterNatives(host_->Machine());
        RegisterProbeNatives(host_->Machine());
        host_->CopyShippedSource("kuid.gs");
        host_->CopyShippedSource("soup.gs");
        ASSERT_NE(host_->Load("kuid"), nullptr) << host_->CompileLog();
        ASSERT_NE(host_->Load("soup"), nullptr) << host_->CompileLog();
        ASSERT_TRUE(GSOKUID::FindClass());
        ASSERT_TRUE(GSOSoup::FindClass());
        context_ = host_->NewContext();
    }

    // Ends the host and checks that everything was given back.
    void Stop() {
        host_.reset();
        GSRuntime::SetSoupBinding(nullptr);
        EXPECT_EQ(GSOKUID::Count(), 0u);
        EXPECT_TRUE(script_host::ScriptHost::Live() == before_);
    }

    // Loads "probe.gsl" from the classes that Probe uses and the Probe class
    // body (its natives declared first); makes one Probe object.
    void LoadProbe(const std::string& body, const std::string& classes = "") {
        library_ = host_->Load("probe", "include \"soup.gs\"\n" + classes + "class Probe {\n" +
                                            std::string(kProbeNatives) + body + "\n};\n");
        ASSERT_NE(library_, nullptr) << host_->CompileLog();
        probe_ = host_->NewObject(library_, "Probe", context_);
        ASSERT_NE(probe_, nullptr);
    }

    // Calls a function of the probe.
    script_host::Outcome Call(const std::string& signature,
                              std::initializer_list<std::uint32_t> args = {}) {
        return host_->Call(probe_, signature.c_str(), args);
    }
    // Calls a string function of the probe: its text, or the failed run's
    // result name.
    std::string CallText(const std::string& signature,
                         std::initializer_list<std::uint32_t> args = {}) {
        script_host::Outcome out = Call(signature, args);
        return out.ok ? script_host::ScriptHost::TakeString(out.value) : out.result;
    }

    std::unique_ptr<script_host::ScriptHost> host_;
    GSContext* context_ = nullptr;
    GSRuntime::GSLibrary* library_ = nullptr;
    GSRuntime::GSObject* probe_ = nullptr;

private:
    script_host::Counts before_;
};

class BindingTest : public testing::Test, public BindingHost {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }
};

}  // namespace bindings_test
