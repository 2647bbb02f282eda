// The cached analytics visitor id.
#include "assetdb/visitor_id.h"

#include <chrono>
#include <mutex>
#include <string>

#include "assetdb/transactions.h"
#include "foundation/data/tbuffer.h"

namespace {

// The interval is in milliseconds, the same unit as the clock.
constexpr uint64_t kAskInterval = 5000;

uint64_t SystemMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

struct VisitorState {
    std::mutex lock;  // held across the request: a second caller gets the fresh id
    CXString id;
    uint64_t lastAsk = 0;
    // Tests can replace this clock; any replacement must return milliseconds.
    uint64_t (*clock)() = SystemMs;
};

VisitorState& State() {
    static VisitorState state;
    return state;
}

}  // namespace

CXString VADGetAnalyticsVisitorId() {
    VisitorState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    const uint64_t now = s.clock();
    // With lastAsk at 1000, a call at 5999 returns the cached id and a call at 6000 asks the
    // daemon again.
    if (now >= s.lastAsk + kAskInterval) {
        Nimb::DynamicBuffer requestStorage(0, 16), replyStorage(0, 512);
        TBuffer request(&requestStorage, false), reply(&replyStorage, false);
        if (VADTransact(kVADGetVisitorId, request, reply, nullptr, nullptr, false)) {
            reply.Rewind();
            std::string text;
            reply.ReadString(text);
            s.id = CXString(text.data(), static_cast<int>(text.size()));
        }
        // This is set even when the transaction fails, so a failing link is tried again only after
        // the interval and the previous id is kept until then.
        s.lastAsk = now;
    }
    return s.id;
}

void VADSetVisitorIdClockForTest(uint64_t (*clock)()) {
    VisitorState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    // A null clock restores the system clock; with lastAsk at 0, the next call asks once the clock
    // reads 5000 or more.
    s.clock = clock ? clock : SystemMs;
    s.lastAsk = 0;
}
