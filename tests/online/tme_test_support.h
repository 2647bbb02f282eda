// Test doubles for the TME endpoint: a manual clock, an endpoint that keeps
// what it is handed, and a peer whose datagrams go to a list instead of a
// socket.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "online/tme_endpoint.h"

namespace tmetest {

using Bytes = std::vector<uint8_t>;

struct ManualClock {
    double now = 0;
    static double Read(void* self) { return static_cast<ManualClock*>(self)->now; }
};

class RecordingEndpoint : public online::TMEEndpoint {
public:
    void HandlePacket(online::TMEPacket& packet) override {
        delivered.emplace_back(packet.Data(), packet.Data() + packet.Size());
        sequences.push_back(packet.sequence);
        callOfDelivery.push_back(receiveCall);
    }
    void OnLinkClosed() override { ++closedCount; }

    std::vector<Bytes> delivered;
    std::vector<uint8_t> sequences;
    std::vector<int> callOfDelivery;  // the receive call each delivery happened in
    int receiveCall = 0;
    int closedCount = 0;
};

// One datagram the endpoint sent, with the clock reading at the time.
struct Sent {
    Bytes bytes;
    double time;
};

class CapturePeer : public online::UDPPeer {
public:
    explicit CapturePeer(const ManualClock* clock = nullptr) : clock_(clock) {}
    bool Send(const uint8_t* bytes, size_t length) override {
        sent.push_back({Bytes(bytes, bytes + length), clock_ ? clock_->now : 0});
        return !failSends;
    }

    // Datagrams of a given sequence number (0: control packets).
    std::vector<Sent> WithSequence(uint8_t sequence) const {
        std::vector<Sent> out;
        for (const Sent& s : sent)
            if (!s.bytes.empty() && s.bytes[0] == sequence)
                out.push_back(s);
        return out;
    }

    std::vector<Sent> sent;
    bool failSends = false;

private:
    const ManualClock* clock_;
};

inline online::TMEPacket* Packet(const Bytes& payload) {
    return new online::TMEPacket(payload.data(), payload.size());
}

inline Bytes Pattern(size_t size, uint8_t seed = 0) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 31 + seed);
    return b;
}

}  // namespace tmetest
