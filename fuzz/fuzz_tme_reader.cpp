// Fuzzes the TME endpoint's datagram reader in whole and piece form with
// reassembly, held messages and acknowledgements: whatever arrives, the
// endpoint keeps its bounds and delivers no payload over 64 KiB.
//
// Input: one byte of options (bit 0 piece mode, bit 1 a scrambling key,
// bits 2-7 messages queued before reading), then frames of a 2-byte length
// and that many datagram bytes; a length with the top bit set is instead a
// clock step of (length & 0xFF) / 8 s followed by an update.
#include <cstdint>
#include <cstdlib>

#include "online/tme_endpoint.h"

namespace {

struct NullPeer : online::UDPPeer {
    bool Send(const uint8_t*, size_t) override { return true; }
};

struct Endpoint : online::TMEEndpoint {
    void HandlePacket(online::TMEPacket& packet) override {
        if (packet.Size() > kMaxPayload || packet.sequence == 0)
            std::abort();
    }
};

double gNow = 0;
double ReadClock(void*) { return gNow; }

void CheckBounds(const Endpoint& ep) {
    if (ep.HeldCount() > Endpoint::kMaxHeld || ep.ReassemblyCount() > 128 ||
        ep.UnacknowledgedCount() > Endpoint::kMaxUnacknowledged)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    gNow = 0;
    NullPeer peer;
    Endpoint ep;
    ep.SetClock(ReadClock, nullptr);
    ep.SetPieceMode(data[0] & 1);
    ep.Attach(&peer);
    if (data[0] & 2)
        ep.SetKey("fuzz-key-text");
    for (int i = 0; i < (data[0] >> 2); ++i) {
        auto* packet = new online::TMEPacket(data, size < 100 ? size : 100);
        if (!ep.Send(packet))
            break;
    }
    ep.Update();
    size_t at = 1;
    while (at + 2 <= size) {
        const unsigned length = data[at] | data[at + 1] << 8;
        at += 2;
        if (length & 0x8000) {
            gNow += (length & 0xFF) / 8.0;
            ep.Update();
        } else {
            const size_t n = length < size - at ? length : size - at;
            peer.Deliver(data + at, n);
            at += n;
        }
        CheckBounds(ep);
        if (!ep.IsAttached())
            ep.Attach(&peer);
    }
    return 0;
}
