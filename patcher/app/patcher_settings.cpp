// Settings record, message poster and the window's event queue.
#include "patcher/app/patcher_settings.h"

#include <atomic>
#include <chrono>
#include <new>

namespace {

// The registered window; atomic so workers may read it while the GUI sets or clears it.
std::atomic<PatcherEventSink*> g_sink{nullptr};

}  // namespace

PatcherSettings* GetPatcherSettings() {
    // Deliberately never freed: workers may read it while the process ends.
    static std::atomic<PatcherSettings*> settings{nullptr};
    static std::mutex creating;
    // Double-checked creation: a fast acquire load, then a relaxed reload under the mutex, which
    // already orders it; the release store publishes the constructed record, and a failed nothrow
    // allocation stores null, so the next call tries again.
    PatcherSettings* current = settings.load(std::memory_order_acquire);
    if (current)
        return current;
    std::lock_guard<std::mutex> lock(creating);
    current = settings.load(std::memory_order_relaxed);
    if (!current) {
        current = new (std::nothrow) PatcherSettings();
        settings.store(current, std::memory_order_release);
    }
    return current;
}

void SetPatcherEventSink(PatcherEventSink* sink) { g_sink.store(sink, std::memory_order_release); }

void PostPatcherEvent(PatcherEvent event) {
    if (PatcherEventSink* sink = g_sink.load(std::memory_order_acquire))
        sink->PostEvent(std::move(event));
}

void PostPatcherMessage(int32_t level, const std::u16string& text) {
    PostPatcherEvent(PatcherEvent{PATCHER_EVENT_MESSAGE, level, text});
}

void PatcherEventQueue::PostEvent(PatcherEvent event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Notified after the lock is released so that the woken taker does not block at once on the
    // mutex.
    posted_.notify_one();
}

bool PatcherEventQueue::Take(PatcherEvent& event, uint32_t waitMilliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A wait of 0 checks the queue once; the predicate guards against spurious wake-ups, and
    // events come out in posting order.
    if (!posted_.wait_for(lock, std::chrono::milliseconds(waitMilliseconds),
                          [&] { return !events_.empty(); }))
        return false;
    event = std::move(events_.front());
    events_.pop_front();
    return true;
}

// Never waits; with nothing queued it returns an empty vector.
std::vector<PatcherEvent> PatcherEventQueue::TakeAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PatcherEvent> out(std::make_move_iterator(events_.begin()),
                                  std::make_move_iterator(events_.end()));
    events_.clear();
    return out;
}
