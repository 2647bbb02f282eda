// Fuzzes the library loader and its verifier: the input is registered as a
// library file and loaded; every class of a library that loads gets an
// instance (running its initialisers), and every script function is called
// once on it, with a small run budget so that loops end quickly. Afterwards
// the machine forgets everything, and when every run finished no instance
// may be left: a run that stops leaves the handles in its operand cells to
// its context, which the instances here lack.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/script_heaps.h"
#include "fuzz/fuzz_files.h"
#include "script/runtime/class.h"
#include "script/runtime/machine.h"
#include "script/runtime/result_codes.h"
#include "script/runtime/stack.h"
#include "script/runtime/thread.h"
#include "script/runtime/vm.h"
#include "tests/script/call_with_zeros.h"

using namespace GSRuntime;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GSMachine& machine = GSMachine::Get();
    SetRunBudget(1 << 14);
    fuzzfiles::WriteWhole(fuzzfiles::Scratch() + "/input.gsl",
                          {reinterpret_cast<const char*>(data), size});
    const std::size_t live = Nimb::GSContextHeap().LiveCount();
    bool finished = true;
    std::uint32_t ids[2] = {0, 0};
    if (machine.AddLibrary(nullptr, fuzzfiles::Scratch().c_str(), "input.gsl", ids)) {
        if (GSLibrary* lib = machine.GetLibrary(ids[0], ids[1])) {
            for (int c = 0; c < lib->GetClassCount(); ++c) {
                GSClass* cls = lib->GetClass(c);
                GSObject object;
                if (!object.SetScriptClass(cls, nullptr)) {
                    finished = false;  // its initialiser may have stopped
                    continue;
                }
                GSScriptInstance* header = GSScriptInstance::FromHandle(object.GetScriptData());
                for (int i = 0; i < cls->GetFunctionCount(); ++i) {
                    GSFunction* f = cls->GetFunction(i);
                    if (!(f->flags & (NF_Native | NF_Thread | NF_ClassInit)) &&
                        !gsl_test::CallWithZeros(f, header))
                        finished = false;
                }
            }
        }
    }
    machine.Init();
    if (finished && Nimb::GSContextHeap().LiveCount() != live)
        abort();
    return 0;
}
