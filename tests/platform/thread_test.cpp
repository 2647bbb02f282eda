// Tests of native threads and dynamic libraries.
#include "platform/thread.h"
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>

namespace {

// Shared with the started thread: Measure stores the stack size it finds into stack, and the test
// reads that value only after join has returned.
struct Probe {
    std::atomic<size_t> stack{0};
    std::atomic<bool> current{false};
    platform::thread::Native* self = nullptr;
};

// Reads the running thread's real stack size through glibc's pthread_getattr_np. If that call
// fails, size stays 0 and the later EXPECT_GE fails.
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

// Each requested size must yield a stack of at least max(asked, kMinStackSize). A request of 1
// byte checks that the size is rounded up, and 256 KiB checks that a large request is honoured.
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
    // A default-constructed Native was never started, so joining it must report an error.
    EXPECT_NE(platform::thread::join(none), 0);
    // Lowering one's own priority needs no privilege.
    EXPECT_EQ(platform::thread::set_priority(0, 5), 0);
}

TEST(NativeLibrary, OpenSymbolClose) {
    std::string error;
    // libm.so.6 is the glibc math library's soname, so this check is tied to Linux with glibc.
    void* lib = platform::dynlib::open("libm.so.6", &error);
    ASSERT_NE(lib, nullptr) << error;
    const void* sqrtCode = platform::dynlib::symbol(lib, "sqrt");
    EXPECT_NE(sqrtCode, nullptr);
    EXPECT_GT(platform::dynlib::symbol_size(sqrtCode), 0u);
    // Only the start of a symbol has a size.
    EXPECT_EQ(platform::dynlib::symbol_size(static_cast<const char*>(sqrtCode) + 1), 0u);
    EXPECT_EQ(platform::dynlib::symbol_size(nullptr), 0u);
    EXPECT_EQ(platform::dynlib::close(lib), 0);
    // A failed open returns null and fills error with a message.
    EXPECT_EQ(platform::dynlib::open("/nonexistent/x.so", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

}  // namespace
