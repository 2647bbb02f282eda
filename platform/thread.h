// Native threads: start with a stack of at least 64 KiB, join or detach,
// best-effort priorities and the calling thread's kernel id.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::thread {

constexpr size_t kMinStackSize = 64 * 1024;

struct Native {
    unsigned long handle = 0;
    bool valid = false;
};

// Starts entry(arg) on a new thread; a stack size below kMinStackSize (0
// included) is raised to it, 0 meaning the system default. 0 or an errno value.
int start(Native& t, void (*entry)(void*), void* arg, size_t stack_size = 0);
int join(Native& t);
int detach(Native& t);
// True when t is the calling thread.
bool is_current(const Native& t);

// Nice-style level of a thread given by kernel id, -20 (highest) to 19;
// raising it may be refused without privileges. 0 or an errno value.
int set_priority(uint32_t kernel_id, int nice_level);

void yield();

}  // namespace platform::thread
