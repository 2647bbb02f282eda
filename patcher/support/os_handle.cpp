// The waitable objects of the OS layer. All object state lives under one
// process-wide lock; a waiting thread registers a waiter with every object it
// waits on and is woken when one of them changes. Timers need no thread of
// their own: a waiter's time-out is cut to the earliest due timer.
// Named mutexes are shared with other processes and are polled every millisecond.
#include "patcher/support/os_handle.h"

#include "patcher/support/os_exception.h"
#include "patcher/support/os_object.h"
#include "platform/named_mutex.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>

namespace OS {

namespace {

using Clock = std::chrono::steady_clock;

// Kind chooses which Object fields are used and which branch TryTake takes. FindKind rejects a
// handle whose kind differs from the one the call expects.
enum class Kind { Event, Mutex, NamedMutex, Timer, Thread };

// One Waiter lives on the stack of each WaitForAny call. It sits in the waiters list of every
// object being waited on while that call sleeps.
struct Waiter {
    std::condition_variable cv;
    // Lets PulseEvent find the pulsed event's position in the waiting call's handle list.
    const std::vector<struct Object*>* objects = nullptr;
    // -1 means not pulsed. WaitForAny returns a value of 0 or more directly as its result.
    int pulsed = -1;  // index released by PulseEvent
};

struct Object {
    explicit Object(Kind k) : kind(k) {}
    Kind kind;
    // When Unref brings this to 0, the object leaves live and is deleted.
    int refs = 1;     // handles plus the layer's own holds (waiters, owners, the running thread)
    // Find rejects an object with no open handles even while refs keep it alive. A closed handle
    // therefore cannot be used, though waiters still holding the object are not left with freed
    // memory.
    int handles = 1;  // open handles; a handle is valid while this is above 0
    std::vector<Waiter*> waiters;
    // events and timers
    bool manualReset = false;
    bool signalled = false;
    std::string name;
    // mutexes
    std::uint64_t owner = 0;
    // Recursion depth. Each successful take adds 1, and each ReleaseMutex removes 1.
    std::uint32_t count = 0;
    // Set when the owning thread ends. The next take reports 0x80 once and clears it.
    bool abandoned = false;
    std::unique_ptr<platform::NamedMutex> shared;  // named mutexes: the lock other processes see
    // timers
    bool armed = false;
    Clock::time_point due;
    // Zero means a one-shot timer, which disarms after its first expiry.
    Clock::duration period{0};
    // threads
    bool finished = false;
    // Stays kStillActive until FinishThread stores the real code.
    std::uint32_t exitCode = kStillActive;
    int priority = 0;
};

// Every field is used only under lock. live lets Find reject pointers that are not current
// objects; namedEvents serves name lookups for CreateEvent and OpenEvent.
struct State {
    std::mutex lock;
    std::set<Object*> live;
    std::map<std::string, Object*> namedEvents;
};

// Never destroyed: a detached thread may still be finishing while the process exits.
State& S() {
    // Placement new into static bytes means no destructor is registered, so the state outlives
    // static destruction at exit.
    alignas(State) static unsigned char storage[sizeof(State)];
    static State* state = new (storage) State;
    return *state;
}

// Caller holds the lock. Raises an empty OSException for null, kNoHandle, an unknown pointer, or
// an object whose handles are all closed.
Object* Find(Handle h) {
    auto* o = static_cast<Object*>(h);
    if (!h || h == kNoHandle || !S().live.count(o) || o->handles <= 0)
        throw OSException();
    return o;
}

Object* FindKind(Handle h, Kind kind) {
    Object* o = Find(h);
    if (o->kind != kind)
        throw OSException();
    return o;
}

// Caller holds the lock. The handle is the object pointer itself.
Handle Register(Object* o) {
    S().live.insert(o);
    return o;
}

// Caller holds the lock. The name mapping is erased only if it still points at this object, so a
// newer event of the same name keeps its mapping.
void Unref(Object* o) {
    if (--o->refs > 0)
        return;
    S().live.erase(o);
    if (!o->name.empty()) {
        auto it = S().namedEvents.find(o->name);
        if (it != S().namedEvents.end() && it->second == o)
            S().namedEvents.erase(it);
    }
    delete o;
}

// Each woken waiter retries all its objects under the lock. A wake that finds nothing ready just
// sends it back to sleep.
void Notify(Object* o) {
    for (Waiter* w : o->waiters)
        w->cv.notify_one();
}

// The mutexes the calling thread owns; abandoned when it ends.
struct OwnedMutexes {
    std::vector<Object*> list;
    ~OwnedMutexes();
};
// Being thread_local, its destructor runs when the thread exits, abandoning mutexes the thread
// still owns even if FinishThread was never called.
thread_local OwnedMutexes t_owned;

// For each mutex: clears ownership, releases the cross-process lock, wakes waiters, and drops the
// reference TryTake took for the owner.
void AbandonOwned() {
    std::lock_guard<std::mutex> g(S().lock);
    for (Object* o : t_owned.list) {
        o->owner = 0;
        o->count = 0;
        o->abandoned = true;
        if (o->shared)
            o->shared->Unlock();
        Notify(o);
        Unref(o);
    }
    t_owned.list.clear();
}

OwnedMutexes::~OwnedMutexes() {
    if (!list.empty())
        AbandonOwned();
}

// Example: 1 s and 500000000 ns give 1500 ms. Anything under 1 ms is dropped, so 999999 ns alone
// is a zero period, meaning one-shot.
Clock::duration TimerPeriod(std::int64_t seconds, std::int64_t nanoseconds) {
    return std::chrono::milliseconds(seconds * 1000 + nanoseconds / 1000000);
}

void UpdateTimer(Object* o, Clock::time_point now) {
    if (!o->armed || now < o->due)
        return;
    o->signalled = true;
    if (o->period > Clock::duration::zero()) {
        // Example: due 100 ms, period 30 ms, now 170 ms gives missed = 70/30 + 1 = 3, so due
        // becomes 190 ms. Expiries missed while nobody waited collapse into one signal.
        auto missed = (now - o->due) / o->period + 1;
        o->due += o->period * missed;
    } else {
        o->armed = false;
    }
}

// Tries to take the object for the calling thread; returns 0, 0x80 or -1 when not signalled.
int TryTake(Object* o, std::uint64_t self, Clock::time_point now) {
    // Caller holds the lock. Only a successful take changes state; a -1 result leaves the object
    // as it was, apart from a timer's update.
    switch (o->kind) {
    case Kind::Timer:
        UpdateTimer(o, now);
        // After its update a timer acts as an event, with the reset mode given to CreateTimer.
        [[fallthrough]];
    case Kind::Event:
        if (!o->signalled)
            return -1;
        if (!o->manualReset)
            o->signalled = false;
        return 0;
    case Kind::Thread:
        // A finished thread stays signalled, so any number of waiters succeed.
        return o->finished ? 0 : -1;
    case Kind::Mutex:
    case Kind::NamedMutex:
        if (o->owner != 0 && o->owner != self)
            return -1;
        if (o->owner == 0) {
            // The cross-process lock is tried without blocking. If another process holds it, this
            // take fails and the waiter keeps polling.
            if (o->shared && !o->shared->Lock(0))
                return -1;
            o->owner = self;
            o->count = 0;
            ++o->refs;  // held by the owner until released or abandoned
            t_owned.list.push_back(o);
        }
        ++o->count;
        if (o->abandoned) {
            o->abandoned = false;
            // The thread now owns the mutex despite the 0x80 result, and must release it like any
            // other take.
            return static_cast<int>(kWaitAbandoned0);
        }
        return 0;
    }
    return -1;
}

}  // namespace

namespace detail {

// The counter is atomic, so each thread gets a distinct key. Keys start at 1, so no thread ever
// matches an unowned mutex's owner of 0.
std::uint64_t CurrentThreadKey() {
    static std::atomic<std::uint64_t> next{1};
    thread_local std::uint64_t key = next++;
    return key;
}

Handle NewThreadObject() {
    std::lock_guard<std::mutex> g(S().lock);
    auto* o = new Object(Kind::Thread);
    // The running thread's reference keeps the object valid for FinishThread even after every
    // handle is closed.
    o->refs = 2;  // the handle and the running thread
    return Register(o);
}

// AbandonOwned takes S().lock itself, so it must run before the lock is taken here; std::mutex is
// not recursive.
void FinishThread(Handle thread, std::uint32_t exitCode) {
    AbandonOwned();
    std::lock_guard<std::mutex> g(S().lock);
    auto* o = static_cast<Object*>(thread);  // kept alive by the running thread's reference
    o->exitCode = exitCode;
    o->finished = true;
    Notify(o);
}

// Drops the running thread's reference; the handle's own is dropped by CloseHandle.
void ReleaseThreadObject(Handle thread) {
    std::lock_guard<std::mutex> g(S().lock);
    Unref(static_cast<Object*>(thread));
}

std::uint32_t ThreadExitCode(Handle thread) {
    std::lock_guard<std::mutex> g(S().lock);
    return FindKind(thread, Kind::Thread)->exitCode;
}

int ThreadPriority(Handle thread) {
    std::lock_guard<std::mutex> g(S().lock);
    return FindKind(thread, Kind::Thread)->priority;
}

void SetThreadPriority(Handle thread, int priority) {
    std::lock_guard<std::mutex> g(S().lock);
    FindKind(thread, Kind::Thread)->priority = priority;
}

}  // namespace detail

std::uint32_t WaitForAny(std::uint32_t count, const Handle* handles, std::uint32_t milliseconds) {
    // More than 64 handles returns a time-out without examining any of them.
    if (count > kMaxWaitObjects)
        return kWaitTimeout;
    // Nothing to wait for is a failed wait, never a wait without end.
    if (count == 0 || !handles)
        throw OSException();
    const std::uint64_t self = detail::CurrentThreadKey();
    const Clock::time_point start = Clock::now();
    const bool forever = milliseconds == kInfinite;
    // When waiting forever, deadline is never read.
    const Clock::time_point deadline =
        start + std::chrono::milliseconds(forever ? 0 : milliseconds);

    std::unique_lock<std::mutex> g(S().lock);
    std::vector<Object*> objects;
    objects.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i)
        objects.push_back(Find(handles[i]));
    Waiter waiter;
    waiter.objects = &objects;
    bool registered = false;
    // Removes the waiter from every list before dropping the references, because Unref may delete
    // an object whose list still points at the waiter.
    auto leave = [&] {
        if (!registered)
            return;
        for (Object* o : objects) {
            auto& ws = o->waiters;
            ws.erase(std::remove(ws.begin(), ws.end(), &waiter), ws.end());
        }
        for (Object* o : objects)
            Unref(o);
        registered = false;
    };
    for (;;) {
        // A pulse is checked first and wins even over objects that are ready now.
        if (waiter.pulsed >= 0) {
            std::uint32_t r = static_cast<std::uint32_t>(waiter.pulsed);
            leave();
            return r;
        }
        const Clock::time_point now = Clock::now();
        bool bounded = !forever;
        bool poll = false;
        Clock::time_point wake = deadline;
        // Objects are tried in order, so when several are ready the lowest index is taken and the
        // later ones are left untouched.
        for (std::uint32_t i = 0; i < objects.size(); ++i) {
            Object* o = objects[i];
            int r = TryTake(o, self, now);
            if (r >= 0) {
                leave();
                return static_cast<std::uint32_t>(r) + i;
            }
            if (o->kind == Kind::NamedMutex)
                poll = true;
            // The earliest armed timer can shorten the sleep. Example: a deadline of 500 ms and a
            // timer due at 200 ms wake the thread at 200 ms, where UpdateTimer signals the timer.
            if (o->kind == Kind::Timer && o->armed && (!bounded || o->due < wake)) {
                wake = o->due;
                bounded = true;
            }
        }
        // Checked after a full TryTake pass, so a zero time-out still takes an object that is
        // ready.
        if (!forever && now >= deadline) {
            leave();
            return kWaitTimeout;
        }
        // Registration happens only on the first sleep; a wait that succeeds at once never touches
        // the waiter lists.
        if (!registered) {
            // References keep the objects alive while the lock is let go.
            for (Object* o : objects) {
                o->waiters.push_back(&waiter);
                ++o->refs;
            }
            registered = true;
        }
        // No notification crosses processes, so a named mutex is retried every millisecond. The
        // deadline is still checked after each wake.
        if (poll)
            waiter.cv.wait_for(g, std::chrono::milliseconds(1));
        else if (bounded)
            waiter.cv.wait_until(g, wake);
        else
            waiter.cv.wait(g);
    }
}

std::uint32_t Wait(Handle handle, std::uint32_t milliseconds) {
    return WaitForAny(1, &handle, milliseconds);
}

std::uint32_t WaitForAnyOf(const std::vector<Handle>& handles, std::uint32_t milliseconds) {
    return WaitForAny(static_cast<std::uint32_t>(handles.size()),
                      handles.empty() ? nullptr : handles.data(), milliseconds);
}

namespace {

// Drops one handle and one reference. The object lives on while waiters or an owner hold it, but
// Find refuses it once handles reaches 0.
void CloseOne(Object* o) {
    --o->handles;
    Unref(o);
}

}  // namespace

void CloseHandle(Handle handle) {
    std::lock_guard<std::mutex> g(S().lock);
    CloseOne(Find(handle));
}

// An existing event of this name gains a handle, and manualReset and initiallySignalled are then
// ignored.
Handle CreateEvent(bool manualReset, bool initiallySignalled, const char* name) {
    std::lock_guard<std::mutex> g(S().lock);
    if (name && *name) {
        auto it = S().namedEvents.find(name);
        if (it != S().namedEvents.end()) {
            ++it->second->refs;
            ++it->second->handles;
            return it->second;
        }
    }
    auto* o = new Object(Kind::Event);
    o->manualReset = manualReset;
    o->signalled = initiallySignalled;
    if (name && *name) {
        o->name = name;
        S().namedEvents[o->name] = o;
    }
    return Register(o);
}

Handle OpenEvent(const char* name) {
    std::lock_guard<std::mutex> g(S().lock);
    // A null name fails the same way as an unknown one.
    auto it = name ? S().namedEvents.find(name) : S().namedEvents.end();
    if (it == S().namedEvents.end())
        throw OSException();
    ++it->second->refs;
    ++it->second->handles;
    return it->second;
}

// Unlike CloseHandle, this raises for a handle that is not an event.
void CloseEvent(Handle event) {
    std::lock_guard<std::mutex> g(S().lock);
    CloseOne(FindKind(event, Kind::Event));
}

void SetEvent(Handle event) {
    std::lock_guard<std::mutex> g(S().lock);
    Object* o = FindKind(event, Kind::Event);
    o->signalled = true;
    // A manual-reset event lets every woken waiter take it. An auto-reset one is taken by the
    // first waiter to get the lock, and the rest sleep again.
    Notify(o);
}

void ResetEvent(Handle event) {
    std::lock_guard<std::mutex> g(S().lock);
    FindKind(event, Kind::Event)->signalled = false;
}

// The pulse is delivered to each waiter directly rather than through signalled, so a thread that
// starts waiting afterwards does not see it. Waiters already pulsed are skipped.
void PulseEvent(Handle event) {
    std::lock_guard<std::mutex> g(S().lock);
    Object* o = FindKind(event, Kind::Event);
    for (Waiter* w : o->waiters) {
        if (w->pulsed >= 0)
            continue;
        const auto& objs = *w->objects;
        // The position of this event in the waiter's list, returned by WaitForAny as its result.
        w->pulsed = static_cast<int>(std::find(objs.begin(), objs.end(), o) - objs.begin());
        w->cv.notify_one();
        if (!o->manualReset)
            break;
    }
    o->signalled = false;
}

Handle CreateMutex() {
    try {
        std::lock_guard<std::mutex> g(S().lock);
        return Register(new Object(Kind::Mutex));
    } catch (...) {
        // Any failure, allocation included, becomes a null handle, so this never raises.
        return nullptr;
    }
}

namespace {

// Each call creates a separate Object with its own platform lock. Two opens in this process share
// only the cross-process lock, not ownership or waiters.
Handle NamedMutexHandle(const char* name) {
    if (!name || !*name)
        return nullptr;
    try {
        auto shared = std::make_unique<platform::NamedMutex>();
        if (!shared->Open(name))
            return nullptr;
        std::lock_guard<std::mutex> g(S().lock);
        auto* o = new Object(Kind::NamedMutex);
        o->shared = std::move(shared);
        return Register(o);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

Handle CreateNamedMutex(const char* name, bool failIfExists) {
    Handle h = NamedMutexHandle(name);
    if (h && failIfExists) {
        // A lock file cannot tell whether another process has the mutex open,
        // only whether one owns it now: that is refused.
        std::lock_guard<std::mutex> g(S().lock);
        auto* o = static_cast<Object*>(h);
        // Tested without blocking. Failure closes the new handle and returns null; success unlocks
        // at once, so the caller does not own the mutex.
        if (!o->shared->Lock(0)) {
            CloseOne(o);
            return nullptr;
        }
        o->shared->Unlock();
    }
    return h;
}

Handle OpenNamedMutex(const char* name) { return NamedMutexHandle(name); }

bool ReleaseMutex(Handle mutex) {
    std::lock_guard<std::mutex> g(S().lock);
    Object* o = Find(mutex);
    if (o->kind != Kind::Mutex && o->kind != Kind::NamedMutex)
        throw OSException();
    if (o->owner != detail::CurrentThreadKey() || o->count == 0)
        return false;
    // A nested release only lowers the depth; the mutex stays owned.
    if (--o->count > 0)
        return true;
    o->owner = 0;
    if (o->shared)
        o->shared->Unlock();
    auto& owned = t_owned.list;
    // Removed from the thread's list so that AbandonOwned will not release it again at thread
    // exit.
    owned.erase(std::find(owned.begin(), owned.end(), o));
    Notify(o);
    // Drops the reference TryTake took when the thread became owner.
    Unref(o);
    return true;
}

Handle CreateTimer(bool manualReset) {
    std::lock_guard<std::mutex> g(S().lock);
    auto* o = new Object(Kind::Timer);
    o->manualReset = manualReset;
    return Register(o);
}

void CloseTimer(Handle timer) {
    std::lock_guard<std::mutex> g(S().lock);
    CloseOne(FindKind(timer, Kind::Timer));
}

void SetTimer(Handle timer, std::int64_t seconds, std::int64_t nanoseconds, bool relative,
              std::int64_t periodSeconds, std::int64_t periodNanoseconds) {
    // Example: relative, 2 s and 500 ns give 20000005 units of 100 ns, which is 2000000500 ns from
    // now.
    const std::int64_t due100ns = seconds * 10000000 + nanoseconds / 100;
    const auto now = Clock::now();
    Clock::time_point due;
    if (relative) {
        due = now + std::chrono::nanoseconds(due100ns * 100);
    } else {
        // File times count from 1601; the system clock from 1970.
        constexpr std::int64_t kEpochDelta100ns = 116444736000000000LL;
        const auto wall = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds((due100ns - kEpochDelta100ns) * 100)));
        // The wall-clock target becomes an offset from the steady clock's now, so later changes to
        // the wall clock do not move the due time.
        due = now +
              std::chrono::duration_cast<Clock::duration>(wall - std::chrono::system_clock::now());
    }
    // Time conversion is done before the lock is taken. Re-arming clears any pending signal and
    // wakes waiters so they work out their sleep again.
    std::lock_guard<std::mutex> g(S().lock);
    Object* o = FindKind(timer, Kind::Timer);
    o->signalled = false;
    o->armed = true;
    o->due = due;
    o->period = TimerPeriod(periodSeconds, periodNanoseconds);
    Notify(o);
}

// Validates the handle itself and returns false instead of raising. A timer that has already fired
// stays signalled.
bool CancelTimer(Handle timer) {
    std::lock_guard<std::mutex> g(S().lock);
    auto* o = static_cast<Object*>(timer);
    if (!timer || !S().live.count(o) || o->handles <= 0 || o->kind != Kind::Timer)
        return false;
    o->armed = false;
    return true;
}

}  // namespace OS
