// Script objects: the cell arena, instance layouts and views, ownership of
// native objects and instances, the context rule for stored handles, context
// teardown, arrays and strings.
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime_fixture.h"
#include "script/runtime/array.h"
#include "script/runtime/script_string.h"

namespace runtime_test {
namespace {

// Counts the destructions of binding objects.
class Binding : public GSObject {
public:
    explicit Binding(int* deleted) : deleted_(deleted) {}
    ~Binding() override { ++*deleted_; }

private:
    int* deleted_;
};

TEST_F(RuntimeTest, ArenaLiesAboveFourGiBAndNamesCellsByIndex) {
    Nimb::CellArena& arena = Nimb::GSContextHeap();
    void* p = arena.Alloc(24);
    EXPECT_GE(arena.Base(), std::uintptr_t{1} << 32);
    const std::uint32_t cell = arena.CellOf(p);
    EXPECT_NE(cell, 0u);
    EXPECT_EQ(arena.CellAt(cell), p);
    EXPECT_EQ(arena.CellAt(0), nullptr);
    EXPECT_EQ(arena.CellOf(nullptr), 0u);
    arena.Free(p);
    arena.Free(p);  // a second free is ignored
}

TEST_F(RuntimeTest, InstancesCarryTheViewWordsAndDispatchIndicesOfTheirLayout) {
    TestLibrary t = BuildClasses();
    GSContext context;
    GSObject* object = NewObject(t.derived, &context);
    GSScriptInstance* header = HeaderOf(object);
    std::uint32_t* cells = header->Members();
    EXPECT_EQ(header->count, 1);
    EXPECT_EQ(header->GetClass(), t.derived);
    EXPECT_EQ(header->GetBound(), object);
    EXPECT_EQ(header->GetContext(), &context);
    EXPECT_EQ(cells[0], 0u);
    EXPECT_EQ(cells[1], t.derived->DispatchIndex(0));
    EXPECT_EQ(static_cast<std::int32_t>(cells[4]), -4);
    EXPECT_EQ(cells[5], t.derived->DispatchIndex(1));
    EXPECT_EQ(cells[6], 42u);
    EXPECT_NE(cells[1], 0u);
    EXPECT_NE(cells[1], cells[5]);

    // The base view finds the same header through its view word.
    const GSHandle baseView = object->GetHandleAs(t.base);
    EXPECT_EQ(baseView, object->GetScriptData() + 4);
    EXPECT_EQ(GSScriptInstance::FromHandle(baseView), header);
    EXPECT_EQ(GSClass::GetView(header, t.derived), object->GetScriptData());
    EXPECT_TRUE(t.derived->IsA("Base"));
    EXPECT_TRUE(t.derived->IsA("Derived"));
    EXPECT_FALSE(t.derived->IsA("base"));
    EXPECT_FALSE(t.base->IsA("Derived"));
    EXPECT_EQ(t.derived->FindBase(t.base), 0);
    EXPECT_EQ(t.base->FindBase(t.derived), -1);

    int offset = -1, slot = -1, index = -1;
    EXPECT_EQ(t.derived->FindFunction("$void@Base::F()", &offset, &slot, &index), t.base);
    EXPECT_EQ(offset, 4);
    EXPECT_EQ(slot, 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(t.derived->FindFunction("$void@Derived::F()", &offset, &slot, &index), t.derived);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(t.derived->FindFunction("$void@Base::f()", nullptr, nullptr, nullptr), nullptr);
    // Linking matched the override by method name and parameters only.
    GSFunction* f = t.derived->GetFunction(0);
    EXPECT_EQ(GSFunction::FromId(f->baseFunction), t.base->GetFunction(0));
    EXPECT_EQ(f->baseOffset, 4);
    delete object;
}

TEST_F(RuntimeTest, ResolveKnowsOnlyTheViewsOfLiveInstances) {
    TestLibrary t = BuildClasses();
    GSContext context;
    GSObject* object = NewObject(t.derived, &context);
    auto* array = new GSArray(&context, 0);
    const GSHandle own = object->GetScriptData();
    GSScriptInstance* header = HeaderOf(object);
    EXPECT_EQ(GSScriptInstance::Resolve(own), header);
    EXPECT_EQ(GSScriptInstance::Resolve(own + 4), header);
    EXPECT_EQ(GSScriptInstance::Resolve(array->GetScriptData()), HeaderOf(array));
    for (GSHandle h : {GSHandle{0}, own + 1, own + 2, own - 5, own + 8, GSHandle{0xFFFFFFFF}})
        EXPECT_EQ(GSScriptInstance::Resolve(h), nullptr) << h - own;
    const GSHandle arrayHandle = array->GetScriptData();
    delete array;
    delete object;
    EXPECT_EQ(GSScriptInstance::Resolve(own), nullptr);
    EXPECT_EQ(GSScriptInstance::Resolve(own + 4), nullptr);
    EXPECT_EQ(GSScriptInstance::Resolve(arrayHandle), nullptr);
}

// Thousands of views entering and leaving in mixed order: every live one is
// found, no gone one is (the registry moves entries when it grows and erases).
TEST_F(RuntimeTest, ResolveFollowsManyArraysComingAndGoing) {
    GSContext context;
    std::vector<GSArray*> arrays;
    for (int i = 0; i < 5000; ++i)
        arrays.push_back(new GSArray(&context, 0));
    std::vector<GSHandle> gone;
    for (std::size_t i = 0; i < arrays.size(); i += 3) {
        gone.push_back(arrays[i]->GetScriptData());
        delete arrays[i];
        arrays[i] = nullptr;
    }
    for (GSArray* array : arrays) {
        if (array) {
            ASSERT_EQ(GSScriptInstance::Resolve(array->GetScriptData()), HeaderOf(array));
        }
    }
    for (GSHandle h : gone)
        ASSERT_EQ(GSScriptInstance::Resolve(h), nullptr);
    for (GSArray* array : arrays) {
        const GSHandle h = array ? array->GetScriptData() : 0;
        delete array;
        ASSERT_EQ(GSScriptInstance::Resolve(h), nullptr);
    }
}

TEST_F(RuntimeTest, CallFunctionRunsTheOverrideThroughTheBaseView) {
    TestLibrary t = BuildClasses();
    GSContext context;
    GSObject* object = NewObject(t.derived, &context);
    GSThread* thread = GSMachine::Get().GetStaticThread();
    const int top = thread->Stack().GetTop();
    // Base::F would fail on its illegal byte; the dispatch entry names Derived::F.
    EXPECT_TRUE(GSClass::CallFunction(t.derived, HeaderOf(object), &context, "$void@Base::F()"));
    EXPECT_TRUE(Printed().empty()) << Printed().front();
    EXPECT_EQ(thread->Stack().GetTop(), top);
    EXPECT_FALSE(thread->Stack().HasFrame());
    EXPECT_FALSE(GSClass::CallFunction(t.derived, HeaderOf(object), nullptr, "$void@Base::F()"));
    EXPECT_FALSE(GSClass::CallFunction(t.derived, HeaderOf(object), &context, "$void@Base::G()"));
    // The call's reference to me went with its frame.
    EXPECT_EQ(HeaderOf(object)->count, 1);
    delete object;
}

TEST_F(RuntimeTest, ThreadFunctionsNeedAGameObject) {
    TestLibrary t = BuildClasses();
    t.derived->GetFunction(0)->flags |= NF_Thread;
    GSContext context;
    GSObject* object = NewObject(t.derived, &context);
    EXPECT_FALSE(
        GSClass::CallFunction(t.derived, HeaderOf(object), &context, "$void@Derived::F()"));
    delete object;
}

TEST_F(RuntimeTest, AFailingInitialiserLeavesNoInstance) {
    TestLibrary t = BuildClasses();
    t.base->GetFunction(1)->code = {116};
    GSContext context;
    auto* object = new GSObject;
    EXPECT_FALSE(object->SetScriptClass(t.derived, &context));
    EXPECT_EQ(object->GetScriptData(), 0u);
    EXPECT_EQ(object->GetContext(), nullptr);
    EXPECT_EQ(context.Pool().UsedSlots(), 0u);
    ASSERT_FALSE(Printed().empty());
    EXPECT_EQ(Printed()[0], "Thread Exception: ER_IllegalInstruction, line -1, file classes.gs");
    delete object;
}

TEST_F(RuntimeTest, DroppingTheOnlyReferenceOfANewObjectDeletesBothHalves) {
    TestLibrary t = BuildClasses();
    GSContext context;
    int deleted = 0;
    auto* object = new Binding(&deleted);
    ASSERT_TRUE(object->SetScriptClass(t.base, &context));
    // The creation reference belongs to the stack that "new" pushed it on.
    GSScriptInstance::ReleaseHandle(object->GetScriptData());
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(context.Pool().UsedSlots(), 0u);

    GSScriptInstance::ReleaseHandle(0);  // nothing
}

TEST_F(RuntimeTest, ADeletedBindingObjectLeavesAUsableUnboundInstance) {
    TestLibrary t = BuildClasses();
    GSContext context;
    int deleted = 0;
    auto* object = new Binding(&deleted);
    ASSERT_TRUE(object->SetScriptClass(t.derived, &context));
    const GSHandle held = object->GetScriptData();
    GSScriptInstance::AddRefHandle(held);  // a script's reference
    GSScriptInstance::Release(HeaderOf(object));
    EXPECT_EQ(HeaderOf(object)->count, 1);  // a release above zero changes nothing else
    GSScriptInstance::AddRefHandle(held);
    delete object;
    EXPECT_EQ(deleted, 1);
    GSScriptInstance* header = GSScriptInstance::FromHandle(held);
    EXPECT_EQ(header->count, 1);
    EXPECT_EQ(header->GetBound(), nullptr);
    EXPECT_EQ(header->Members()[6], 42u);
    EXPECT_EQ(GSClass::GetView(header, t.base), held + 4);

    // A game-object view of an unbound instance is null.
    GSLibrary* gs = NewLibrary("gs.gs", 1, 2);
    GSClass* gameObject = gs->AddClass("GameObject");
    GSClass* train = gs->AddClass("Train");
    train->AddAncestor(gs->AddClassReference(gs, "GameObject"), 2);
    train->SetMemberCount(4);
    ASSERT_TRUE(gs->Link());
    auto* loco = new GSObject;
    ASSERT_TRUE(loco->SetScriptClass(train, &context));
    GSScriptInstance::AddRefHandle(loco->GetScriptData());
    GSScriptInstance* locoHeader = HeaderOf(loco);
    EXPECT_NE(GSClass::GetView(locoHeader, gameObject), 0u);
    delete loco;
    EXPECT_EQ(GSClass::GetView(locoHeader, gameObject), 0u);
    EXPECT_EQ(GSClass::GetView(locoHeader, train), 0u);
    GSScriptInstance::Release(locoHeader);

    GSScriptInstance::ReleaseHandle(held);
    EXPECT_EQ(context.Pool().UsedSlots(), 0u);
}

TEST_F(RuntimeTest, PlainObjectsOutsideTheArenaAreFoundByTheirInstances) {
    TestLibrary t = BuildClasses();
    GSContext context;
    int deleted = 0;
    const GSHandle held = [&] {
        Binding onStack(&deleted);
        struct Holder {
            explicit Holder(int* d) : inside(d) {}
            Binding inside;
        };
        const auto holder = std::make_unique<Holder>(&deleted);
        EXPECT_NE(onStack.ObjectId(), 0u);
        EXPECT_NE(onStack.ObjectId(), holder->inside.ObjectId());
        EXPECT_TRUE(onStack.SetScriptClass(t.derived, &context));
        EXPECT_TRUE(holder->inside.SetScriptClass(t.base, &context));
        EXPECT_EQ(HeaderOf(&onStack)->GetBound(), &onStack);
        EXPECT_EQ(HeaderOf(&holder->inside)->GetBound(), &holder->inside);
        EXPECT_EQ(GSObjectReference::FromId(onStack.ObjectId()), &onStack);
        const GSHandle h = onStack.GetScriptData();
        GSScriptInstance::AddRefHandle(h);  // a script's reference
        return h;
    }();
    EXPECT_EQ(deleted, 2);
    // The script's instance outlives its object, unbound.
    EXPECT_EQ(GSScriptInstance::FromHandle(held)->GetBound(), nullptr);
    GSScriptInstance::ReleaseHandle(held);
    EXPECT_EQ(context.Pool().UsedSlots(), 0u);
}

TEST_F(RuntimeTest, HandlesOfAnotherUnsharedContextAreStoredAsNull) {
    TestLibrary t = BuildClasses();
    GSContext home;
    GSContext other;
    GSObject* target = NewObject(t.derived, &home);
    GSObject* foreign = NewObject(t.base, &other);
    GSObject* local = NewObject(t.base, &home);
    const GSHandle to = target->GetScriptData();
    const GSHandle value = foreign->GetScriptData();
    GSScriptInstance* valueHeader = HeaderOf(foreign);
    auto* array = new GSArray(&home, 1);

    // Copy mode: null stored, count unchanged.
    GSScriptInstance::StoreHandleCopy(value, 2, to);
    EXPECT_EQ(HandleCell(to)[2], 0u);
    EXPECT_EQ(valueHeader->count, 1);
    EXPECT_TRUE(array->SetObject(0, value, true, nullptr));
    GSHandle got = 1;
    EXPECT_TRUE(array->GetObject(0, &got, false));
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(valueHeader->count, 1);

    // Adopt mode: the caller's reference is released.
    GSScriptInstance::AddRefHandle(value);
    GSScriptInstance::StoreHandleAdopt(value, 2, to);
    EXPECT_EQ(HandleCell(to)[2], 0u);
    EXPECT_EQ(valueHeader->count, 1);
    GSScriptInstance::AddRefHandle(value);
    EXPECT_TRUE(array->SetObject(1, value, false, nullptr));
    EXPECT_EQ(valueHeader->count, 1);

    // The same context, and a shared one, are accepted.
    GSScriptInstance::StoreHandleCopy(local->GetScriptData(), 2, to);
    EXPECT_EQ(HandleCell(to)[2], local->GetScriptData());
    EXPECT_EQ(HeaderOf(local)->count, 2);
    other.SetShared(true);
    GSScriptInstance::StoreHandleCopy(value, 2, to);  // releases local's reference first
    EXPECT_EQ(HandleCell(to)[2], value);
    EXPECT_EQ(valueHeader->count, 2);
    EXPECT_EQ(HeaderOf(local)->count, 1);
    GSScriptInstance::StoreHandleCopy(0, 2, to);
    EXPECT_EQ(valueHeader->count, 1);

    delete array;
    delete local;
    delete foreign;
    delete target;
}

// Ranges copied from an array of another context follow the same rule as
// single stores: a handle of an unshared context never lands in an array of
// a context that outlives it, where the later teardown would release it
// after its own context had freed it.
TEST_F(RuntimeTest, RangesCopiedAcrossContextsKeepOnlyHandlesTheTargetMayHold) {
    TestLibrary t = BuildClasses();
    auto* first = new GSContext;
    GSContext shared;
    shared.SetShared(true);
    GSObject* local = NewObject(t.base, first);
    GSObject* common = NewObject(t.base, &shared);
    auto* source = new GSArray(first, 1);
    ASSERT_TRUE(source->SetObject(0, local->GetScriptData(), true, nullptr));
    ASSERT_TRUE(source->SetObject(1, common->GetScriptData(), true, nullptr));
    auto* kept = new GSArray(&shared, 1);  // held only by a cycle through itself
    ASSERT_TRUE(kept->SetObject(0, kept->GetScriptData(), true, nullptr));
    auto* copied = new GSArray(&shared, 1);

    // Inserted behind kept's own element; copied becomes a copy of source.
    ASSERT_TRUE(kept->ReplaceRange(1, 1, source));
    ASSERT_TRUE(copied->CopyRange(source, -1, -1));
    for (const auto& [to, at] : {std::pair{kept, 1}, std::pair{copied, 0}}) {
        GSHandle h = 1;
        ASSERT_TRUE(to->GetObject(at, &h, false));
        EXPECT_EQ(h, 0u);  // the first context's object is refused
        ASSERT_TRUE(to->GetObject(at + 1, &h, false));
        EXPECT_EQ(h, common->GetScriptData());  // the shared one is taken
    }
    EXPECT_EQ(HeaderOf(local)->count, 2);   // its creator and the source
    EXPECT_EQ(HeaderOf(common)->count, 4);  // its creator, the source and both copies

    // The same copy within one context keeps every handle.
    auto* again = new GSArray(first, 1);
    ASSERT_TRUE(again->CopyRange(source, -1, -1));
    GSHandle h = 0;
    ASSERT_TRUE(again->GetObject(0, &h, false));
    EXPECT_EQ(h, local->GetScriptData());
    delete again;

    // The first context ends first, as a host orders them; the shared one's
    // teardown then empties the kept array, which must hold nothing freed.
    delete copied;
    delete source;
    delete local;
    delete first;
    delete common;
}

TEST_F(RuntimeTest, ContextTeardownFreesCyclesAndDeletesBoundObjects) {
    TestLibrary t = BuildClasses();
    int deleted = 0;
    {
        GSContext context;
        auto* a = new Binding(&deleted);
        ASSERT_TRUE(a->SetScriptClass(t.derived, &context));
        GSObject* b = NewObject(t.derived, &context);
        // a -> b -> a through their handle members, and an array holding both and itself.
        GSScriptInstance::StoreHandleCopy(b->GetScriptData(), 2, a->GetScriptData());
        GSScriptInstance::StoreHandleCopy(a->GetScriptData(), 2, b->GetScriptData());
        GSScriptInstance::StoreHandleCopy(a->GetScriptData(), 3, b->GetHandleAs(t.base));
        auto* array = new GSArray(&context, 1);
        ASSERT_TRUE(array->SetObject(0, a->GetScriptData(), true, nullptr));
        ASSERT_TRUE(array->SetObject(1, array->GetScriptData(), true, nullptr));
        GSScriptInstance::StoreHandleCopy(array->GetScriptData(), 3, a->GetHandleAs(t.base));
        auto* text = new GSString(&context, "kept by nobody but the context");
        (void)text;
        // The creation references stay with their owners, which never drop them.
        EXPECT_EQ(context.Pool().UsedSlots(), 4u);
    }
    EXPECT_EQ(deleted, 1);
    // The fixture checks that every allocation and object is gone.
}

TEST_F(RuntimeTest, ALongChainEndsWithoutDeepRecursion) {
    // Each Base instance holds the next in its handle member; dropping the
    // head ends them all, however long the chain.
    TestLibrary t = BuildClasses();
    GSContext context;
    GSObject* head = NewObject(t.base, &context);
    GSHandle last = head->GetScriptData();
    for (int i = 0; i < 200000; ++i) {
        auto* next = new GSObject;
        ASSERT_TRUE(next->SetScriptClass(t.base, &context));
        GSScriptInstance::StoreHandleAdopt(next->GetScriptData(), 3, last);
        last = next->GetScriptData();
    }
    auto* array = new GSArray(&context, 1);
    ASSERT_TRUE(array->SetObject(0, head->GetScriptData(), false, nullptr));
    GSScriptInstance::ReleaseHandle(array->GetScriptData());
    EXPECT_EQ(context.Pool().UsedSlots(), 0u);
}

TEST_F(RuntimeTest, ArrayEdgeCases) {
    GSContext context;
    auto* a = new GSArray(&context, 0);
    std::uint32_t v = 7;
    EXPECT_FALSE(a->SetValue(-1, 1));
    EXPECT_TRUE(a->SetValue(3, 9));
    EXPECT_EQ(a->GetCount(), 4);
    EXPECT_TRUE(a->GetValue(1, &v));
    EXPECT_EQ(v, 0u);  // the gap is zero-filled
    EXPECT_FALSE(a->GetValue(4, &v));
    EXPECT_FALSE(a->GetValue(-1, &v));
    a->Resize(2);
    EXPECT_EQ(a->GetCount(), 4);  // never shrinks this way
    a->Resize(6);
    EXPECT_EQ(a->GetCount(), 6);
    a->Resize(0);
    EXPECT_EQ(a->GetCount(), 0);
    // Growth that a script asks for is bounded like an allocation that fails.
    const int far = static_cast<int>(GSArray::kMaxElements);
    EXPECT_FALSE(a->SetValue(far, 1));
    EXPECT_FALSE(a->SetValue(0x7FFFFFFF, 1));
    a->Resize(0x7FFFFFFF);
    EXPECT_EQ(a->GetCount(), 0);

    auto values = [](const GSArray* array) {
        std::vector<std::uint32_t> out;
        for (int i = 0; i < array->GetCount(); ++i) {
            std::uint32_t x = 0;
            EXPECT_TRUE(array->GetValue(i, &x));
            out.push_back(x);
        }
        return out;
    };
    auto* src = new GSArray(&context, 0);
    ASSERT_TRUE(src->SetValue(0, 5));
    ASSERT_TRUE(src->SetValue(1, 6));
    const struct {
        const char* name;
        std::vector<std::uint32_t> start;
        int from, to;
        bool withSource;
        bool ok;
        std::vector<std::uint32_t> expected;
    } rows[] = {
        {"insert in the middle", {1, 2, 3}, 1, 1, true, true, {1, 5, 6, 2, 3}},
        {"replace a range", {1, 2, 3}, 0, 2, true, true, {5, 6, 3}},
        {"null source removes", {1, 2, 3, 4}, 1, 3, false, true, {1, 4}},
        {"from beyond the end pads", {1}, 3, 3, true, true, {1, 0, 0, 5, 6}},
        {"to clamped below a far from fails", {1}, 3, -1, true, false, {1}},
        {"negative bounds take all", {1, 2}, -5, -1, true, true, {5, 6}},
        {"to before from fails", {1, 2, 3}, 2, 1, true, false, {1, 2, 3}},
    };
    for (const auto& row : rows) {
        a->Resize(0);
        for (std::size_t i = 0; i < row.start.size(); ++i)
            ASSERT_TRUE(a->SetValue(static_cast<int>(i), row.start[i]));
        EXPECT_EQ(a->ReplaceRange(row.from, row.to, row.withSource ? src : nullptr), row.ok)
            << row.name;
        EXPECT_EQ(values(a), row.expected) << row.name;
    }
    auto* refs = new GSArray(&context, 1);
    EXPECT_FALSE(a->ReplaceRange(0, 0, refs));  // other element kind
    EXPECT_FALSE(a->CopyRange(refs, -1, 0));
    EXPECT_TRUE(a->CopyRange(src, 9, 1));  // to beyond the count becomes the count
    EXPECT_EQ(values(a), (std::vector<std::uint32_t>{6}));
    EXPECT_FALSE(a->CopyRange(src, 0, 1));
    EXPECT_FALSE(a->ReplaceRange(0x7FFFFFF0, 0x7FFFFFF0, src));
    EXPECT_EQ(values(a), (std::vector<std::uint32_t>{6}));

    // Reference arrays count what they hold.
    auto* s = new GSString(&context, "x");
    GSScriptInstance* sh = HeaderOf(s);
    ASSERT_TRUE(refs->SetObject(0, s->GetScriptData(), true, nullptr));
    ASSERT_TRUE(refs->ReplaceRange(1, 1, refs));
    EXPECT_EQ(refs->GetCount(), 2);
    EXPECT_EQ(sh->count, 3);
    GSHandle h = 0;
    EXPECT_FALSE(refs->GetObject(5, &h, true));
    EXPECT_EQ(h, 0u);
    refs->ReleaseRange(10, 1);
    EXPECT_EQ(sh->count, 2);
    refs->AddRefRange(1, 0);
    EXPECT_EQ(sh->count, 3);
    GSScriptInstance::Release(sh);
    EXPECT_FALSE(refs->SetObject(-1, s->GetScriptData(), true, nullptr));
    EXPECT_EQ(sh->count, 2);
    refs->Resize(0);
    EXPECT_EQ(sh->count, 1);
    delete s;
    delete refs;
    delete src;
    delete a;
}

TEST_F(RuntimeTest, StringRanges) {
    GSContext context;
    GSContext::SetCurrent(&context);
    auto* s = new GSString(&context, "abcdef");
    auto* target = new GSString;
    const struct {
        int from, to;
        bool ok;
        const char* got;
    } gets[] = {
        {1, 3, true, "bc"},    {-2, 2, true, "ab"},   {4, 99, true, "ef"},
        {2, -1, true, "cdef"}, {4, 2, false, "cdef"}, {7, -1, false, "cdef"},
    };
    for (const auto& row : gets) {
        EXPECT_EQ(s->GetRange(row.from, row.to, target), row.ok) << row.from << " " << row.to;
        EXPECT_STREQ(target->Text().Text(), row.got) << row.from << " " << row.to;
    }
    auto* x = new GSString(&context, "XY");
    EXPECT_TRUE(s->ReplaceRange(1, 3, x));
    EXPECT_STREQ(s->Text().Text(), "aXYdef");
    EXPECT_TRUE(s->ReplaceRange(0, 1, nullptr));
    EXPECT_STREQ(s->Text().Text(), "XYdef");
    EXPECT_FALSE(s->ReplaceRange(3, 2, x));
    auto* empty = new GSString(&context, "");
    EXPECT_FALSE(empty->ReplaceRange(5, 9, x));
    EXPECT_TRUE(empty->ReplaceRange(0, 9, x));
    EXPECT_STREQ(empty->Text().Text(), "XY");
    // Doubling stops at the length bound, leaving the text as it was.
    auto* big = new GSString(&context, "0123456789abcdef");
    while (big->ReplaceRange(0, 0, big)) {
    }
    EXPECT_GT(big->Text().Length(), GSString::kMaxLength / 2);
    EXPECT_LE(big->Text().Length(), GSString::kMaxLength);
    delete big;
    auto* copy = new GSString(*x);
    EXPECT_STREQ(copy->Text().Text(), "XY");
    EXPECT_EQ(HeaderOf(copy)->GetContext(), &context);
    for (GSString* p : {s, target, x, empty, copy})
        delete p;
}

// Texts either side of the length a string keeps in itself: each edit gives
// what it gives a plain text, and the texts copied out before the edits and
// the copied string keep theirs.
TEST_F(RuntimeTest, StringEditsEitherSideOfTheInPlaceLength) {
    GSContext context;
    GSContext::SetCurrent(&context);
    const std::size_t limit = GSString::kInlineLength;
    const auto text = [](const GSString* s) {
        return std::string(s->Text().Text(), s->Text().Length());
    };
    auto* tail = new GSString(&context, "xy");
    auto* target = new GSString;
    for (const std::size_t length : {std::size_t{0}, limit - 2, limit - 1, limit, limit + 1}) {
        std::string model;
        for (std::size_t i = 0; i < length; ++i)
            model += static_cast<char>('a' + i % 26);
        const std::string original = model;
        auto* s = new GSString(&context, model.c_str());
        const Nimb::String taken = s->Text();
        ASSERT_TRUE(s->Append(tail->Text()));
        model += "xy";
        EXPECT_EQ(text(s), model) << length;
        auto* copy = new GSString(*s);
        ASSERT_TRUE(s->Append(s->Text()));
        model += model;
        EXPECT_EQ(text(s), model) << length;
        s->ToUpper();
        for (char& c : model)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(text(s), model) << length;
        ASSERT_TRUE(s->ReplaceRange(1, 3, tail));
        model.replace(1, 2, "xy");
        EXPECT_EQ(text(s), model) << length;
        ASSERT_TRUE(s->GetRange(2, -1, target));
        EXPECT_EQ(text(target), model.substr(2)) << length;
        ASSERT_TRUE(s->ReplaceRange(0, -1, tail));
        EXPECT_EQ(text(s), "xy") << length;
        EXPECT_EQ(text(copy), original + "xy") << length;
        EXPECT_EQ(std::string(taken.Text(), taken.Length()), original) << length;
        delete s;
        delete copy;
    }
    delete tail;
    delete target;
}

// The name key natives look a string up by follows every edit, for strings
// that share a slot of the key cache and for a new string that takes the id
// of one gone.
TEST_F(RuntimeTest, NameKeysFollowEditsAndIds) {
    GSContext context;
    GSContext::SetCurrent(&context);
    const auto key = [](const GSString* s) { return std::string(s->NameKey().View()); };
    std::vector<GSString*> strings;
    for (int i = 0; i < 600; ++i)
        strings.push_back(new GSString(&context, ("Name" + std::to_string(i)).c_str()));
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 600; ++i)
            ASSERT_EQ(key(strings[i]), "name" + std::to_string(i));
    }

    GSString* s = strings[0];
    auto* tail = new GSString(&context, "XY");
    s->SetText("MiXeD", 5);
    EXPECT_EQ(key(s), "mixed");
    ASSERT_TRUE(s->Append(tail->Text()));
    EXPECT_EQ(key(s), "mixedxy");
    ASSERT_TRUE(s->ReplaceRange(0, 2, tail));
    EXPECT_EQ(key(s), "xyxedxy");
    s->SetText(Nimb::String("A text longer than the in-place length"));
    EXPECT_EQ(key(s), "a text longer than the in-place length");
    s->SetText("", 0);
    EXPECT_EQ(key(s), "");

    const std::uint32_t id = strings[1]->ObjectId();
    delete strings[1];
    strings[1] = new GSString(&context, "Other");
    ASSERT_EQ(strings[1]->ObjectId(), id);
    EXPECT_EQ(key(strings[1]), "other");
    delete tail;
    for (GSString* string : strings)
        delete string;
}

TEST_F(RuntimeTest, LineLookup) {
    GSFunction f;
    EXPECT_EQ(f.GetLine(0), -1);
    f.lines = {{4, 10}, {9, 11}, {6, 12}, {20, 13}};
    // The scan stops at the first entry above the offset, even out of order.
    const struct {
        int offset, line;
    } rows[] = {{0, 10}, {4, 10}, {8, 10}, {9, 12}, {15, 12}, {99, 13}};
    for (const auto& row : rows)
        EXPECT_EQ(f.GetLine(row.offset), row.line) << row.offset;
}

TEST(Opcodes, LengthsOfEveryForm) {
    const struct {
        std::vector<std::uint8_t> code;
        std::size_t length;
    } rows[] = {
        {{OP_IntPlus}, 1},
        {{OP_PushConst, 1, 2, 3, 4}, 5},
        {{OP_PushConst, 1, 2, 3}, 0},
        {{OP_Jump, 0, 0, 0, 0}, 5},
        {{OP_PushLocal, 1, 0}, 3},
        {{OP_CallVirtual, 0xFF, 0xFF, 2, 0}, 5},
        {{OP_CallInherited, 0xFE, 0xFF}, 3},
        {{OP_Wait, 0, 0}, 3},
        {{OP_Wait, 1, 0, 1, 0, 2, 0, 9, 0, 0, 0}, 11},
        {{OP_Wait, 1, 0, 1, 0}, 0},
        {{OP_Switch, 0, 0, 0, 0, 0, 0}, 7},
        {{OP_Switch, 1, 0, 5, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0}, 15},
        {{OP_StoreMeMemberRefKeep, 3, 0}, 3},
        {{OP_TestNotEqual}, 1},
        {{116, 1, 2}, 1},
        {{200}, 1},
        {{255}, 1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(InstructionLength(row.code.data(), row.code.size()), row.length)
            << int(row.code[0]);
    EXPECT_EQ(GetOpcodeInfo(116).operand, GSOperand::Illegal);
    EXPECT_STREQ(GetOpcodeInfo(OP_ArrayRangeStoreRefKeep).name, "OP_ArrayRangeStoreRefKeep");
    EXPECT_STREQ(GetOpcodeInfo(115).name, "OP_TestNotEqual");
    const std::uint8_t unaligned[] = {0, 0x78, 0x56, 0x34, 0x12, 0xFE, 0xFF};
    EXPECT_EQ(LoadCodeInt32(unaligned + 1), 0x12345678);
    EXPECT_EQ(LoadCodeInt16(unaligned + 5), -2);
    EXPECT_EQ(LoadCodeUInt16(unaligned + 5), 0xFFFE);
}

}  // namespace
}  // namespace runtime_test
