// Tests of native threads and dynamic libraries.
#include "platform/thread.h"
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>

namespace {

struct Probe {
    std::atomic<size_t> stack{0};
    std::atomic<bool> current{false};
    platform::thread::Native* self = nullptr;
};

void Measure(void* p) {
    auto* probe = static_cast<Probe*>(p);
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }
    probe->stack = size;
}

TEST(NativeThread, StackAtLeast64KiBAndJoin) {
    for (size_t asked : {size_t{1}, size_t{16 * 1024}, size_t{256 * 1024}}) {
        Probe probe;
        platform::thread::Native t;
        ASSERT_EQ(platform::thread::start(t, Measure, &probe, asked), 0);
        EXPECT_TRUE(t.valid);
        EXPECT_FALSE(platform::thread::is_current(t));
        ASSERT_EQ(platform::thread::join(t), 0);
        EXPECT_FALSE(t.valid);
        EXPECT_GE(probe.stack.load(), std::max(asked, platform::thread::kMinStackSize)) << asked;
    }
    platform::thread::Native none;
    EXPECT_NE(platform::thread::join(none), 0);
    // Lowering one's own priority needs no privilege.
    EXPECT_EQ(platform::thread::set_priority(0, 5), 0);
}

// The entry runs on another thread, on a stack of the asked size that the
// caller's frames do not share, and has ended when the call returns.
TEST(NativeThread, RunOnFreshStack) {
    struct Seen {
        pthread_t caller;
        bool otherThread = false;
        size_t stack = 0;
        bool ended = false;
    } seen{pthread_self()};
    ASSERT_EQ(platform::thread::run_on_fresh_stack(
                  [](void* p) {
                      auto* s = static_cast<Seen*>(p);
                      s->otherThread = !pthread_equal(s->caller, pthread_self());
                      pthread_attr_t attr;
                      if (pthread_getattr_np(pthread_self(), &attr) == 0) {
                          pthread_attr_getstacksize(&attr, &s->stack);
                          pthread_attr_destroy(&attr);
                      }
                      s->ended = true;
                  },
                  &seen, 256 * 1024),
              0);
    EXPECT_TRUE(seen.otherThread);
    EXPECT_TRUE(seen.ended);
    EXPECT_EQ(seen.stack, size_t{256 * 1024});
}

TEST(NativeLibrary, OpenSymbolClose) {
    std::string error;
    void* lib = platform::dynlib::open("libm.so.6", &error);
    ASSERT_NE(lib, nullptr) << error;
    EXPECT_NE(platform::dynlib::symbol(lib, "sqrt"), nullptr);
    EXPECT_EQ(platform::dynlib::close(lib), 0);
    EXPECT_EQ(platform::dynlib::open("/nonexistent/x.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
