// Host lookup: the "localhost" short cut, 4-byte answers only, one worker
// answering in queue order, time-outs that leave the caller's record alone,
// and the lookup switch.
#include "online/host_lookup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using online::SocketAddress;
using Clock = std::chrono::steady_clock;

// What the test resolver saw and how it answers; guarded by mutex.
struct ResolverScript {
    // Guards every other field; the resolver on the worker thread and the test thread both lock it
    // before touching the script.
    std::mutex mutex;
    // Notified after each recorded call and on release, so both WaitAsked and a resolver held on
    // blockHost wake on it.
    std::condition_variable changed;
    // Hosts in the order the resolver was called, so the tests can check queue order.
    std::vector<std::string> asked;
    // Thread id of each call, paired by index with asked; two equal ids show that one worker
    // served both lookups.
    std::vector<std::thread::id> threads;
    std::string blockHost;  // this host waits until released
    // Set only by Release; a resolver call for blockHost waits until it turns true.
    bool released = false;
};

// A function-local static, so the resolver, which gets no context argument, and the fixture reach
// the same script.
ResolverScript& Script() {
    static ResolverScript s;
    return s;
}

// Records the call and wakes waiters before any blocking, then returns the number of address bytes
// written: 16 for a host starting "v6.", 0 for missing.test, 4 for every other host.
int TestResolver(const std::string& host, uint8_t* bytes) {
    ResolverScript& s = Script();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.asked.push_back(host);
    s.threads.push_back(std::this_thread::get_id());
    s.changed.notify_all();
    if (host == s.blockHost)
        s.changed.wait(lock, [&] { return s.released; });
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (host.rfind("v6.", 0) == 0) {
        std::memset(bytes, 0x20, 16);
        return 16;
    }
    if (host == "missing.test")
        return 0;
    // a.test -> 10.0.0.1, b.test -> 10.0.0.2, anything else 10.0.0.9.
    bytes[0] = 10;
    bytes[1] = 0;
    bytes[2] = 0;
    bytes[3] = host == "a.test" ? 1 : host == "b.test" ? 2 : 9;
    return 4;
}

// Fills every field and the padding with a repeating 0xAB pattern, so any byte a lookup writes
// shows up in SameBytes.
SocketAddress Sentinel() {
    SocketAddress a;
    a.family = 0xABAB;
    a.port = 0xABAB;
    a.address = 0xABABABABu;
    for (uint8_t& z : a.zero)
        z = 0xAB;
    return a;
}

// Compares each field and the padding bytes, so a write anywhere in the record is caught.
bool SameBytes(const SocketAddress& a, const SocketAddress& b) {
    return a.family == b.family && a.port == b.port && a.address == b.address &&
           std::memcmp(a.zero, b.zero, sizeof a.zero) == 0;
}

// Packs the octets most significant first in host order, then converts; 127,0,0,1 gives 0x7F000001
// before conversion.
uint32_t Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return platform::udp::HostToNetwork32(uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 |
                                          d);
}

class HostLookupTest : public ::testing::Test {
protected:
    // Clears the shared script under its lock, then installs the test resolver and turns lookups
    // on, so each test starts with no calls recorded and no host held.
    void SetUp() override {
        ResolverScript& s = Script();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.asked.clear();
        s.threads.clear();
        s.blockHost.clear();
        s.released = false;
        online::SetHostResolver(TestResolver);
        online::SetHostLookupEnabled(true);
    }
    void TearDown() override {
        // Released before StopHostLookup, which waits for the worker; a worker still held in the
        // resolver would never end.
        Release();
        online::StopHostLookup();
        online::SetHostResolver(nullptr);
        online::SetHostLookupEnabled(false);
    }
    void Release() {
        ResolverScript& s = Script();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.released = true;
        s.changed.notify_all();
    }
    // Waits (with a generous deadline) until the resolver was asked n times.
    bool WaitAsked(size_t n) {
        ResolverScript& s = Script();
        std::unique_lock<std::mutex> lock(s.mutex);
        // Returns false if 30 seconds pass before the count is reached, so a lost call fails the
        // assertion instead of hanging.
        return s.changed.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return s.asked.size() >= n; });
    }
    std::vector<std::string> Asked() {
        std::lock_guard<std::mutex> lock(Script().mutex);
        return Script().asked;
    }
};

TEST_F(HostLookupTest, LocalhostInAnyCaseIsLoopbackWithoutALookup) {
    // Mixed case checks that the short cut ignores letter case.
    for (const char* host : {"localhost", "LocalHost", "LOCALHOST"}) {
        SocketAddress a = Sentinel();
        ASSERT_TRUE(online::ResolveHost(host, 5251, &a)) << host;
        EXPECT_EQ(a.family, platform::udp::kFamilyIPv4) << host;
        EXPECT_EQ(a.port, platform::udp::HostToNetwork16(5251)) << host;
        EXPECT_EQ(a.address, Ipv4(127, 0, 0, 1)) << host;
        for (uint8_t z : a.zero)
            EXPECT_EQ(z, 0) << host;
    }
    // The loopback answers came without a single resolver call.
    EXPECT_TRUE(Asked().empty());
}

TEST_F(HostLookupTest, OnlyAFourByteAnswerResolves) {
    struct Row {
        const char* host;
        bool ok;
    } rows[] = {{"a.test", true}, {"v6.only.test", false}, {"missing.test", false}};
    for (const Row& row : rows) {
        SocketAddress a = Sentinel();
        EXPECT_EQ(online::ResolveHost(row.host, 80, &a), row.ok) << row.host;
        if (row.ok) {
            EXPECT_EQ(a.address, Ipv4(10, 0, 0, 1)) << row.host;
            EXPECT_EQ(a.port, platform::udp::HostToNetwork16(80)) << row.host;
        } else {
            // A failed lookup leaves the caller's record exactly as it was.
            EXPECT_TRUE(SameBytes(a, Sentinel())) << row.host;
        }
    }
}

TEST_F(HostLookupTest, SystemResolverAnswersANumericAddress) {
    // With no resolver set, the lookup goes through the system resolver, given a numeric address.
    online::SetHostResolver(nullptr);
    SocketAddress a = Sentinel();
    ASSERT_TRUE(online::ResolveHost("127.0.0.1", 7, &a));
    EXPECT_EQ(a.address, Ipv4(127, 0, 0, 1));
}

TEST_F(HostLookupTest, TwoLookupsAreAnsweredInQueueOrderByOneWorker) {
    Script().blockHost = "a.test";
    SocketAddress first = Sentinel(), second = Sentinel();
    bool firstOk = false, secondOk = false;
    std::thread t1([&] { firstOk = online::ResolveHost("a.test", 1, &first); });
    // Waiting until the worker is inside the a.test lookup before starting the second one fixes
    // the queue order.
    ASSERT_TRUE(WaitAsked(1));
    std::thread t2([&] { secondOk = online::ResolveHost("b.test", 2, &second); });
    // Both wait in the queue while the worker is held in the first lookup.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // Spins until both lookups are counted, the held one included, with a deadline so a miss fails
    // instead of hanging.
    while (online::PendingHostLookups() < 2 && Clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(online::PendingHostLookups(), 2);
    // Freeing a.test lets the worker finish it and then take b.test.
    Release();
    t1.join();
    t2.join();
    EXPECT_TRUE(firstOk);
    EXPECT_TRUE(secondOk);
    EXPECT_EQ(first.address, Ipv4(10, 0, 0, 1));
    EXPECT_EQ(second.address, Ipv4(10, 0, 0, 2));
    EXPECT_EQ(Asked(), (std::vector<std::string>{"a.test", "b.test"}));
    std::lock_guard<std::mutex> lock(Script().mutex);
    ASSERT_EQ(Script().threads.size(), 2u);
    // The same worker thread served both lookups, and it is not the test's own thread.
    EXPECT_EQ(Script().threads[0], Script().threads[1]);
    EXPECT_NE(Script().threads[0], std::this_thread::get_id());
}

TEST_F(HostLookupTest, ATimedOutLookupLeavesTheQueueAndItsLateAnswerWritesNothing) {
    Script().blockHost = "slow.test";
    SocketAddress a = Sentinel();
    const auto start = Clock::now();
    // The resolver stays held on slow.test, so the caller gives up after the time-out.
    EXPECT_FALSE(online::ResolveHost("slow.test", 1, &a));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(online::kHostLookupTimeoutMs));
    // The timed-out lookup no longer counts, even though the worker is still inside it.
    EXPECT_EQ(online::PendingHostLookups(), 0);
    // Let the worker finish its lookup and wait for it to end.
    Release();
    online::StopHostLookup();
    EXPECT_TRUE(SameBytes(a, Sentinel()));
    // The service goes on: the next lookup is answered by a new worker.
    EXPECT_TRUE(online::ResolveHost("a.test", 1, &a));
}

TEST_F(HostLookupTest, WithTheSwitchOffEveryLookupFailsAfterTheTimeOut) {
    online::SetHostLookupEnabled(false);
    SocketAddress a = Sentinel();
    const auto start = Clock::now();
    // Even localhost fails, so the switch is checked before the loopback short cut, and the
    // resolver is never called.
    EXPECT_FALSE(online::ResolveHost("localhost", 1, &a));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(online::kHostLookupTimeoutMs));
    EXPECT_TRUE(SameBytes(a, Sentinel()));
    EXPECT_TRUE(Asked().empty());
    EXPECT_EQ(online::PendingHostLookups(), 0);
}

}  // namespace
