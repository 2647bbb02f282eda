// Native threads over POSIX threads.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <memory>

namespace platform::thread {
namespace {

// Carries the entry point and its argument across pthread_create, which passes only one pointer.
struct Start {
    void (*entry)(void*);
    void* arg;
};

void* Trampoline(void* p) {
    // The new thread takes ownership of the Start and frees it once entry returns.
    std::unique_ptr<Start> s(static_cast<Start*>(p));
    s->entry(s->arg);
    return nullptr;
}

}  // namespace

int start(Native& t, void (*entry)(void*), void* arg, size_t stack_size) {
    pthread_attr_t attr;
    if (int r = pthread_attr_init(&attr))
        return r;
    // Zero keeps the system default stack; any other size below kMinStackSize is raised to it, so
    // 4096 becomes 65536.
    if (stack_size != 0) {
        if (stack_size < kMinStackSize)
            stack_size = kMinStackSize;
        if (int r = pthread_attr_setstacksize(&attr, stack_size)) {
            pthread_attr_destroy(&attr);
            return r;
        }
    }
    auto* s = new Start{entry, arg};
    pthread_t id;
    int r = pthread_create(&id, &attr, Trampoline, s);
    pthread_attr_destroy(&attr);
    // The thread never started, so the Start was never taken over and is freed here.
    if (r != 0) {
        delete s;
        return r;
    }
    // t is filled only after a successful start and stays untouched on failure.
    t.handle = static_cast<unsigned long>(id);
    t.valid = true;
    return 0;
}

// join and detach clear valid only on success, so a failed call leaves t usable for another try.
int join(Native& t) {
    if (!t.valid)
        return EINVAL;
    int r = pthread_join(static_cast<pthread_t>(t.handle), nullptr);
    if (r == 0)
        t.valid = false;
    return r;
}

int detach(Native& t) {
    if (!t.valid)
        return EINVAL;
    int r = pthread_detach(static_cast<pthread_t>(t.handle));
    if (r == 0)
        t.valid = false;
    return r;
}

bool is_current(const Native& t) {
    return t.valid && pthread_equal(static_cast<pthread_t>(t.handle), pthread_self());
}

int set_priority(uint32_t kernel_id, int nice_level) {
    // Out-of-range levels are clamped to -20..19, so 30 becomes 19.
    if (nice_level < -20)
        nice_level = -20;
    if (nice_level > 19)
        nice_level = 19;
    // On Linux the nice value of PRIO_PROCESS with a thread id is per thread.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(kernel_id), nice_level) == 0 ? 0 : errno;
}

void yield() { sched_yield(); }

}  // namespace platform::thread
