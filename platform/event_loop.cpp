// The readiness loop over epoll and an eventfd.
#include "platform/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

// The eventfd is registered with a null tag, and Wait uses that tag to tell wake-ups apart, so a
// descriptor watched with a null tag would be taken for a wake-up.
EventLoop::EventLoop() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epoll_ >= 0 && wake_ >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = nullptr;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev);
    }
}

EventLoop::~EventLoop() {
    if (wake_ >= 0)
        ::close(wake_);
    if (epoll_ >= 0)
        ::close(epoll_);
}

int EventLoop::Watch(int fd, uint32_t events, void* tag) {
    if (events == 0) {
        Unwatch(fd);
        return 0;
    }
    epoll_event ev{};
    // Readable also asks for EPOLLRDHUP so that a peer's half-close is reported as kHangUp.
    ev.events =
        ((events & kReadable) ? EPOLLIN | EPOLLRDHUP : 0u) | ((events & kWritable) ? EPOLLOUT : 0u);
    ev.data.ptr = tag;
    // Modify is tried first and add only when the descriptor is not registered yet (ENOENT), so
    // one call serves both first registration and later changes.
    if (::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd, &ev) == 0)
        return 0;
    if (errno != ENOENT)
        return errno;
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0 ? 0 : errno;
}

void EventLoop::Unwatch(int fd) { ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr); }

int EventLoop::Wait(Event* events, int max, int timeoutMs) {
    constexpr int kBatch = 16;
    epoll_event raw[kBatch];
    // At most 16 events per call; the rest stay pending for the next Wait.
    if (max > kBatch)
        max = kBatch;
    int n = ::epoll_wait(epoll_, raw, max, timeoutMs);
    // Any error, EINTR included, is reported as no events.
    if (n < 0)
        return 0;
    int out = 0;
    for (int i = 0; i < n; ++i) {
        if (raw[i].data.ptr == nullptr) {
            uint64_t count;
            // The eventfd is non-blocking, so this drains its counter and stops; the wake-up
            // yields no event, so the count returned can be below n.
            while (::read(wake_, &count, sizeof count) > 0) {
            }
            continue;
        }
        uint32_t e = 0;
        if (raw[i].events & EPOLLIN)
            e |= kReadable;
        if (raw[i].events & EPOLLOUT)
            e |= kWritable;
        if (raw[i].events & (EPOLLHUP | EPOLLRDHUP))
            e |= kHangUp;
        if (raw[i].events & EPOLLERR)
            e |= kError;
        events[out].tag = raw[i].data.ptr;
        events[out].events = e;
        ++out;
    }
    return out;
}

void EventLoop::Wake() {
    uint64_t one = 1;
    // A failed write is ignored because the write only has to leave the eventfd readable.
    ssize_t rc = ::write(wake_, &one, sizeof one);
    (void)rc;
}

}  // namespace platform
