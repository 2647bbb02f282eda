// Script contexts: library contexts with static instances, the pool and the router.
#include "script/runtime/context.h"

#include <algorithm>

#include "script/runtime/class.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/router.h"
#include "script/runtime/vm.h"

namespace GSRuntime {

namespace {

// Every context whose constructor has run and whose destructor has not yet erased it; LiveContexts
// returns this same set.
std::set<GSContext*>& Live() {
    // Never destroyed: contexts may end during exit.
    static std::set<GSContext*>* set = new std::set<GSContext*>;
    return *set;
}

}  // namespace

// A null library gives an empty slot list, so GetStaticInstance rejects every class index for it.
GSContext::GSLibraryContext::GSLibraryContext(GSLibrary* library)
    : slots_(library ? static_cast<std::size_t>(library->GetClassCount()) : 0, nullptr),
      library_(library) {}

GSContext::GSLibraryContext::~GSLibraryContext() {
    // Each static object's creation reference; objects nothing else holds end.
    for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
        GSObject* object = *it;
        *it = nullptr;
        // With the slot already null, it never points at an object that this release may end.
        if (object && object->GetScriptData())
            GSScriptInstance::ReleaseHandle(object->GetScriptData());
    }
}

GSContext::GSContext() : pool_(this), router_(new GSRouter) {
    router_->Init();
    Live().insert(this);
}

GSContext::~GSContext() {
    // Before anything of the pool goes: the kept strings are its instances.
    ReleaseKeptStrings(this);
    // Library contexts go before the router is shut down, so each static instance is released
    // while its context's router still exists.
    for (int b = kBuckets - 1; b >= 0; --b) {
        for (Entry& e : buckets_[b])
            delete e.context;
        buckets_[b].clear();
    }
    router_->Done();
    delete router_;
    router_ = nullptr;
    Live().erase(this);
    if (current_ == this)
        current_ = nullptr;
    marker_ = kDead;
    pool_.Teardown();
}

GSContext::GSLibraryContext* GSContext::GetLibraryContext(GSLibrary* library) {
    if (!library)
        return nullptr;
    // The bucket is IdA modulo 29, so IdA 60 falls in bucket 2; lower_bound then finds the first
    // entry whose (IdA, IdB) pair is not less than the key.
    std::vector<Entry>& chain = buckets_[library->IdA() % kBuckets];
    auto key = std::make_pair(library->IdA(), library->IdB());
    auto it = std::lower_bound(chain.begin(), chain.end(), key, [](const Entry& e, const auto& k) {
        return std::make_pair(e.idA, e.idB) < k;
    });
    if (it != chain.end() && it->idA == key.first && it->idB == key.second)
        return it->context;
    // Inserting at the lower_bound position keeps the bucket sorted; the new library context
    // belongs to this context until its destructor deletes it.
    return chain.insert(it, {key.first, key.second, new GSLibraryContext(library)})->context;
}

GSObject* GSContext::GetStaticInstance(GSClass* cls) {
    GSContext* context = GetCurrent();
    if (!cls || !(cls->GetFlags() & NF_Static) || !context)
        return nullptr;
    GSLibraryContext* lc = context->GetLibraryContext(cls->GetLibrary());
    // An index outside the library's class count yields no instance, as does a library for which
    // no context is given.
    if (!lc || cls->GetIndex() < 0 || cls->GetIndex() >= static_cast<int>(lc->Slots().size()))
        return nullptr;
    GSObject*& slot = lc->Slots()[cls->GetIndex()];
    if (slot)
        return slot;
    auto* object = new GSObject;
    if (object->SetScriptClass(cls, context)) {
        slot = object;
        return object;
    }
    // A failed initialiser leaves no instance; the next access tries again.
    delete object;
    ScriptPrint("Could not construct static class %s for context", cls->Name().c_str());
    return nullptr;
}

const std::set<GSContext*>& GSContext::LiveContexts() { return Live(); }

}  // namespace GSRuntime
