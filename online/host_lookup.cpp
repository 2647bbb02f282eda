// The host-lookup queue and its worker. The caller's request lives on the
// caller's stack; the worker touches it only under the lookup lock and only
// while it is still queued, so a caller that timed out and left is never
// written to.
#include "online/host_lookup.h"

#include <cassert>
#include <cstring>
#include <deque>
#include <mutex>

#include "engine/kernel/event.h"
#include "engine/kernel/thread.h"
#include "platform/ascii.h"

namespace online {
namespace {

struct HostLookupRequest {
    Nimb::WEvent done{true, false};
    std::string host;
    uint16_t port = 0;
    SocketAddress* address = nullptr;
    bool result = false;
};

int SystemResolver(const std::string& host, uint8_t* bytes) {
    uint32_t address = 0;
    if (!platform::udp::LookupIPv4(host, &address))
        return 0;
    std::memcpy(bytes, &address, 4);
    return 4;
}

struct LookupService {
    std::mutex lock;
    // Guarded by lock: the queue, the switch, the worker and its finished flag.
    std::deque<HostLookupRequest*> queue;
    bool enabled = false;
    Nimb::Thread* worker = nullptr;
    bool workerFinished = true;
    HostResolver resolver = SystemResolver;
};

LookupService& Service() {
    static LookupService service;
    return service;
}

// Must hold the lookup lock. Joins a worker whose loop has ended.
void ReapFinishedWorker(LookupService& s) {
    if (s.workerFinished && s.worker) {
        s.worker->Lock();
        delete s.worker;
        s.worker = nullptr;
    }
}

unsigned WorkerMain(void*) {
    LookupService& s = Service();
    std::unique_lock<std::mutex> guard(s.lock);
    while (s.enabled && !s.queue.empty()) {
        const std::string host = s.queue.front()->host;
        const uint16_t port = s.queue.front()->port;
        guard.unlock();
        SocketAddress local{};
        const bool ok = AddressFromHostName(host, port, &local);
        guard.lock();
        // The request may have timed out and left; answer only the one now at
        // the front when it asks the same question.
        if (!s.queue.empty() && s.queue.front()->host == host && s.queue.front()->port == port) {
            HostLookupRequest* r = s.queue.front();
            s.queue.pop_front();
            if (ok)
                *r->address = local;
            r->result = ok;
            r->done.Set();
        }
    }
    s.workerFinished = true;
    return 0;
}

}  // namespace

bool AddressFromHostName(const std::string& host, uint16_t port, SocketAddress* out) {
    SocketAddress a{};
    a.family = platform::udp::kFamilyIPv4;
    a.port = platform::udp::HostToNetwork16(port);
    if (platform::EqualsIgnoreCaseASCII(host, "localhost")) {
        a.address = platform::udp::HostToNetwork32(0x7F000001u);
    } else {
        HostResolver resolver;
        {
            LookupService& s = Service();
            std::lock_guard<std::mutex> guard(s.lock);
            resolver = s.resolver;
        }
        uint8_t bytes[16] = {};
        if (resolver(host, bytes) != 4)
            return false;
        std::memcpy(&a.address, bytes, 4);
    }
    *out = a;
    return true;
}

bool ResolveHost(const std::string& host, uint16_t port, SocketAddress* out) {
    assert(out);
    LookupService& s = Service();
    HostLookupRequest request;
    request.host = host;
    request.port = port;
    request.address = out;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.queue.push_back(&request);
        ReapFinishedWorker(s);
        if (s.enabled && !s.worker) {
            s.workerFinished = false;
            s.worker = new Nimb::Thread(WorkerMain, nullptr);
            if (!s.worker->StartedOk()) {
                delete s.worker;
                s.worker = nullptr;
                s.workerFinished = true;
            }
        }
    }
    request.done.Lock(kHostLookupTimeoutMs);
    {
        std::lock_guard<std::mutex> guard(s.lock);
        for (auto it = s.queue.begin(); it != s.queue.end();) {
            if (*it == &request)
                it = s.queue.erase(it);
            else
                ++it;
        }
        // Read under the lock: the worker may answer between the wait's end
        // and this point.
        return request.result;
    }
}

void SetHostLookupEnabled(bool on) {
    LookupService& s = Service();
    std::lock_guard<std::mutex> guard(s.lock);
    s.enabled = on;
}

bool IsHostLookupEnabled() {
    LookupService& s = Service();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.enabled;
}

void StopHostLookup() {
    LookupService& s = Service();
    Nimb::Thread* worker;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        worker = s.worker;
        s.worker = nullptr;
    }
    if (worker) {
        // Outside the lock: the worker needs it to finish its loop.
        worker->Lock();
        delete worker;
    }
}

HostResolver SetHostResolver(HostResolver resolver) {
    LookupService& s = Service();
    std::lock_guard<std::mutex> guard(s.lock);
    HostResolver previous = s.resolver;
    s.resolver = resolver ? resolver : SystemResolver;
    return previous;
}

int PendingHostLookups() {
    LookupService& s = Service();
    std::lock_guard<std::mutex> guard(s.lock);
    return static_cast<int>(s.queue.size());
}

}  // namespace online
