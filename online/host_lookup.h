// Host-name lookup for the online client: one process-wide worker thread
// resolves queued requests in order, so that a caller waits at most 5000 ms
// and a slow resolver never holds the main loop longer.
#pragma once

#include <cstdint>
#include <string>

#include "platform/udp_socket.h"

namespace online {

using SocketAddress = platform::udp::Address;

constexpr uint32_t kHostLookupTimeoutMs = 5000;

// Fills family 2, the port and the zero bytes of `out`, then its address:
// "localhost" (any case) is 127.0.0.1 without a lookup; any other host takes
// the resolver's answer, which must be a 4-byte address. On failure `out` is
// left untouched.
[[nodiscard]] bool AddressFromHostName(const std::string& host, uint16_t port, SocketAddress* out);

// The blocking lookup the client uses: queues the request for the worker and
// waits at most kHostLookupTimeoutMs. On failure or time-out `out` keeps its
// contents, and an answer arriving later is dropped.
[[nodiscard]] bool ResolveHost(const std::string& host, uint16_t port, SocketAddress* out);

// The lookup switch: while off, no worker starts and every lookup times out.
void SetHostLookupEnabled(bool on);
bool IsHostLookupEnabled();

// Waits until the worker (if any) has ended and deletes it.
void StopHostLookup();

// A resolver answers the address of a host into `bytes` (room for 16) and
// returns its length: 4 for IPv4, 16 for IPv6, 0 when unknown. The default
// asks the system for IPv4 addresses; tests substitute their own.
using HostResolver = int (*)(const std::string& host, uint8_t* bytes);
HostResolver SetHostResolver(HostResolver resolver);

// For tests: requests waiting in the queue.
int PendingHostLookups();

}  // namespace online
