// Script contexts: one world of script objects, with the tracked-object pool
// that every instance created in it joins, the static class instances of
// each library it has used, and its message router.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "script/runtime/object.h"

class GSRouter;

namespace GSRuntime {

class GSClass;
class GSLibrary;

class GSContext {
public:
    static constexpr std::uint32_t kAlive = 0xFEEDCEEB;
    static constexpr std::uint32_t kDead = 0xDEADBEEF;
    static constexpr int kBuckets = 29;

    class GSLibraryContext {
    public:
        explicit GSLibraryContext(GSLibrary* library);
        virtual ~GSLibraryContext();
        GSLibraryContext(const GSLibraryContext&) = delete;
        GSLibraryContext& operator=(const GSLibraryContext&) = delete;

        GSLibrary* GetLibrary() const { return library_; }
        std::vector<GSObject*>& Slots() { return slots_; }

    private:
        std::vector<GSObject*> slots_;  // static instance of each class, or null
        GSLibrary* library_;
    };

    GSContext();
    virtual ~GSContext();
    GSContext(const GSContext&) = delete;
    GSContext& operator=(const GSContext&) = delete;

    GSLibraryContext* GetLibraryContext(GSLibrary* library);
    // The current context's static instance of a static class, made on first access.
    static GSObject* GetStaticInstance(GSClass* cls);

    GSTrackedObjectPool& Pool() { return pool_; }
    GSRouter* GetRouter() const { return router_; }
    bool IsShared() const { return shared_ != 0; }
    void SetShared(bool shared) { shared_ = shared ? 1 : 0; }
    std::uint32_t Marker() const { return marker_; }

    // Every live context.
    static const std::set<GSContext*>& LiveContexts();
    // The context of the running code (null outside a run).
    static GSContext* GetCurrent() { return current_; }
    static void SetCurrent(GSContext* context) { current_ = context; }

private:
    struct Entry {
        std::uint32_t idA;
        std::uint32_t idB;
        GSLibraryContext* context;
    };

    // Inline: the virtual machine sets it around every native call.
    static inline GSContext* current_ = nullptr;

    GSTrackedObjectPool pool_;
    std::vector<Entry> buckets_[kBuckets];  // each sorted by (A, B)
    GSRouter* router_ = nullptr;
    std::uint8_t shared_ = 0;
    std::uint32_t marker_ = kAlive;
};

}  // namespace GSRuntime
