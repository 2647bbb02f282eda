// Native threads over POSIX threads.
#include "platform/thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace platform::thread {
namespace {

struct Start {
    void (*entry)(void*);
    void* arg;
};

void* Trampoline(void* p) {
    std::unique_ptr<Start> s(static_cast<Start*>(p));
    s->entry(s->arg);
    return nullptr;
}

}  // namespace

int start(Native& t, void (*entry)(void*), void* arg, size_t stack_size) {
    pthread_attr_t attr;
    if (int r = pthread_attr_init(&attr))
        return r;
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
    if (r != 0) {
        delete s;
        return r;
    }
    t.handle = static_cast<unsigned long>(id);
    t.valid = true;
    return 0;
}

int join(Native& t) {
    if (!t.valid)
        return EINVAL;
    int r = pthread_join(static_cast<pthread_t>(t.handle), nullptr);
    if (r == 0)
        t.valid = false;
    return r;
}

int run_on_fresh_stack(void (*entry)(void*), void* arg, size_t stack_size) {
    if (stack_size < kMinStackSize)
        stack_size = kMinStackSize;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    stack_size = (stack_size + page - 1) / page * page;
    // Anonymous pages come zero-filled from the kernel.
    void* block = mmap(nullptr, stack_size + page, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (block == MAP_FAILED)
        return errno;
    int r = mprotect(block, page, PROT_NONE) == 0 ? 0 : errno;
    pthread_attr_t attr;
    if (r == 0)
        r = pthread_attr_init(&attr);
    if (r == 0) {
        r = pthread_attr_setstack(&attr, static_cast<char*>(block) + page, stack_size);
        Start s{entry, arg};
        pthread_t id;
        if (r == 0)
            r = pthread_create(
                &id, &attr,
                [](void* p) -> void* {
                    const auto* start = static_cast<Start*>(p);
                    start->entry(start->arg);
                    return nullptr;
                },
                &s);
        pthread_attr_destroy(&attr);
        // The stack may go only once the thread has ended.
        if (r == 0)
            r = pthread_join(id, nullptr);
    }
    munmap(block, stack_size + page);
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
    if (nice_level < -20)
        nice_level = -20;
    if (nice_level > 19)
        nice_level = 19;
    // On Linux the nice value of PRIO_PROCESS with a thread id is per thread.
    return setpriority(PRIO_PROCESS, static_cast<id_t>(kernel_id), nice_level) == 0 ? 0 : errno;
}

void yield() { sched_yield(); }

}  // namespace platform::thread
