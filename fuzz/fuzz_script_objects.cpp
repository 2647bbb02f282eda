// Fuzzes the script object model with the operations scripts drive: array
// and string ranges with arbitrary bounds, handle stores within and across
// two contexts, references taken and dropped. After each input every context
// is torn down, and every object and arena allocation must be gone.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/script_heaps.h"
#include "platform/byte_order.h"
#include "script/runtime/array.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/script_string.h"

using namespace GSRuntime;

namespace {

// A class whose instances hold one handle (member 3).
GSClass* NodeClass() {
    // Built on the first call and reused by every later input. The library is moved into the
    // machine, so the class outlives each input. A failed link aborts because no node could be
    // created without it.
    static GSClass* cls = [] {
        GSMachine& m = GSMachine::Get();
        GSLibrary* lib = m.AddLoadedLibrary(std::make_unique<GSLibrary>(&m, "fuzz.gs", 1, 2));
        GSClass* c = lib->AddClass("Node");
        // Of the four members, only index 3 is declared a reference member, and case 12 stores
        // handles into exactly that slot.
        c->SetMemberCount(4);
        c->AddReferenceMember(3);
        c->AddFunction("$void@Node::Node()", NF_ClassInit);
        if (!lib->Link())
            abort();
        return c;
    }();
    return cls;
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool More() const { return p_ < end_; }
    // Once the input runs out, every read yields 0, so an operation that needs more bytes than
    // remain still runs, with zero arguments.
    uint8_t Byte() { return p_ < end_ ? *p_++ : 0; }
    // Small indices mostly; with bit 30 set, the raw value (far out of range).
    int32_t Index() {
        uint8_t b[4] = {Byte(), Byte(), Byte(), Byte()};
        // Bytes 05 00 00 80 give raw 0x80000005. Bit 30 is clear, so the result is -2147483643 %
        // 300 = -243. The value 0x40000005 has bit 30 set and is returned unchanged, far past any
        // array size.
        const auto raw = static_cast<int32_t>(platform::LoadLE32(b));
        return (raw & 0x40000000) ? raw : raw % 300;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// pick returns only entries of the requested kind, so the casts in array() and text() rely on this
// tag matching the object behind the handle.
struct Held {
    GSHandle handle;
    int32_t kind;  // 1 array, 2 string, 3 node
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GSClass* node = NodeClass();
    // NodeClass runs before the baselines are taken, so its one-time setup is not counted against
    // this input's allocations.
    const size_t arenaBefore = Nimb::GSContextHeap().LiveCount();
    const size_t objectsBefore = GSObjectReference::LiveCount();
    Input in(data, size);
    // Handles of the second context may be stored into the first when it is
    // shared; the first therefore ends first, as a host would order them.
    GSContext* contexts[2] = {new GSContext, new GSContext};
    // The first byte chooses whether the second context is shared.
    contexts[1]->SetShared(in.Byte() & 1);
    std::vector<Held> held;

    // The selector byte is consumed even when no entry of the kind exists. Among matching entries,
    // n picks in insertion order: with three arrays held, n = 7 picks the second (7 % 3 = 1).
    auto pick = [&](int32_t kind) -> Held* {
        const uint8_t n = in.Byte();
        std::vector<Held*> of;
        for (Held& h : held)
            if (h.kind == kind)
                of.push_back(&h);
        return of.empty() ? nullptr : of[n % of.size()];
    };
    auto array = [&](Held* h) {
        return h ? static_cast<GSArray*>(GSScriptInstance::GetObject(h->handle)) : nullptr;
    };
    auto text = [&](Held* h) {
        return h ? static_cast<GSString*>(GSScriptInstance::GetObject(h->handle)) : nullptr;
    };

    for (int steps = 0; in.More() && steps < 2000; ++steps) {
        const uint8_t op = in.Byte();
        // Bit 7 picks the context and the low four bits pick the operation, so 14 and 15 do
        // nothing. For example, op 0x82 creates a node in the second context.
        GSContext* context = contexts[op >> 7];
        switch (op & 15) {
        case 0:
            // Bit 0 of the next byte picks the array flavour. Each held handle is released exactly
            // once, either by case 13 or by the loop after the steps.
            held.push_back({(new GSArray(context, in.Byte() & 1))->GetScriptData(), 1});
            break;
        case 1: {
            // Every byte is ORed with 1, so none is zero. A terminator is then placed at byte % 8,
            // giving strings of 0 to 7 characters.
            char s[8] = {};
            for (char& c : s)
                c = static_cast<char>(in.Byte() | 1);
            s[in.Byte() % 8] = 0;
            held.push_back({(new GSString(context, s))->GetScriptData(), 2});
            break;
        }
        case 2: {
            auto* object = new GSObject;
            // If the class cannot be set, no handle was recorded, so the object is deleted
            // directly.
            if (object->SetScriptClass(node, context))
                held.push_back({object->GetScriptData(), 3});
            else
                delete object;
            break;
        }
        case 3:
            if (GSArray* a = array(pick(1)); a && !a->IsReferenceArray())
                a->SetValue(in.Index(), in.Byte());
            break;
        case 4:
            // A reference array may receive a handle of any kind: array, string or node.
            if (GSArray* a = array(pick(1)); a && a->IsReferenceArray())
                if (Held* v = pick(static_cast<int32_t>(in.Byte() % 3 + 1)))
                    a->SetObject(in.Index(), v->handle, true, nullptr);
            break;
        case 5:
            if (GSArray* a = array(pick(1)); a && a->IsReferenceArray()) {
                GSHandle h = 0;
                a->GetObject(in.Index(), &h, true);
                // Only a non-null header is held. Its bound reference supplies the kind, and
                // without one the object is treated as a node.
                if (GSScriptInstance* header = GSScriptInstance::FromHandle(h)) {
                    GSObjectReference* bound = header->GetBound();
                    held.push_back({h, bound ? bound->GetKind() : 3});
                }
            }
            break;
        case 6:
            if (GSArray* a = array(pick(1))) {
                // Bounds are read into locals so the input bytes are consumed in a fixed order.
                // Two reads inside one call's argument list would have no defined order.
                const int32_t from = in.Index();
                const int32_t to = in.Index();
                a->ReplaceRange(from, to, (in.Byte() & 1) ? array(pick(1)) : nullptr);
            }
            break;
        case 7:
            if (GSArray* a = array(pick(1))) {
                // Since a was found, pick(1) always finds an array, and b may be a itself.
                GSArray* b = array(pick(1));
                const int32_t to = in.Index();
                a->CopyRange(b, to, in.Index());
            }
            break;
        case 8:
            if (GSArray* a = array(pick(1)))
                a->Resize(in.Index());
            break;
        case 9:
            if (GSArray* a = array(pick(1))) {
                const int32_t count = in.Index();
                a->ReleaseRange(count, in.Index());
            }
            break;
        case 10:
            if (GSString* s = text(pick(2))) {
                GSString* t = text(pick(2));
                const int32_t from = in.Index();
                s->GetRange(from, in.Index(), t);
            }
            break;
        case 11:
            if (GSString* s = text(pick(2))) {
                const int32_t from = in.Index();
                const int32_t to = in.Index();
                s->ReplaceRange(from, to, (in.Byte() & 1) ? text(pick(2)) : nullptr);
            }
            break;
        case 12:
            if (Held* target = pick(3))
                if (Held* v = pick(static_cast<int32_t>(in.Byte() % 3 + 1))) {
                    // The adopt branch adds a reference first, so in either branch v's own held
                    // handle still needs exactly one release later.
                    if (in.Byte() & 1) {
                        GSScriptInstance::StoreHandleCopy(v->handle, 3, target->handle);
                    } else {
                        GSScriptInstance::AddRefHandle(v->handle);
                        GSScriptInstance::StoreHandleAdopt(v->handle, 3, target->handle);
                    }
                }
            break;
        case 13:
            if (!held.empty()) {
                // The entry is erased right after its release, so the loop after the steps cannot
                // release it a second time.
                const size_t i = in.Byte() % held.size();
                GSScriptInstance::ReleaseHandle(held[i].handle);
                held.erase(held.begin() + static_cast<std::ptrdiff_t>(i));
            }
            break;
        default:
            break;
        }
    }
    // All remaining handles are released before the contexts are deleted.
    for (const Held& h : held)
        GSScriptInstance::ReleaseHandle(h.handle);
    delete contexts[0];
    delete contexts[1];
    // Any arena block or object surviving teardown beyond the starting counts aborts the run.
    if (Nimb::GSContextHeap().LiveCount() != arenaBefore ||
        GSObjectReference::LiveCount() != objectsBefore)
        abort();
    return 0;
}
