// A readiness loop over epoll with a wake-up channel: descriptors are
// watched for reading and writing with a caller's tag, and another thread
// can wake a waiter at any time.
#pragma once

#include <cstdint>

namespace platform {

class EventLoop {
public:
    enum : uint32_t { kReadable = 1, kWritable = 2, kHangUp = 4, kError = 8 };

    struct Event {
        void* tag = nullptr;  // null for a wake-up
        uint32_t events = 0;
    };

    EventLoop();
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    bool valid() const { return epoll_ >= 0 && wake_ >= 0; }

    // Watches fd for the given events (kReadable | kWritable); 0 or an errno
    // value. Watching a descriptor again replaces its events and tag; no
    // events removes it.
    int Watch(int fd, uint32_t events, void* tag);
    void Unwatch(int fd);

    // Waits up to timeoutMs (< 0: without limit); fills up to max events and
    // returns their count (0 on time-out or a wake-up alone).
    int Wait(Event* events, int max, int timeoutMs);
    // Makes the current or next Wait return; safe from any thread.
    void Wake();

private:
    int epoll_ = -1;
    int wake_ = -1;
};

}  // namespace platform
