// Test rig of the online access client: the daemon test peer for the
// account, a manual clock, a resolver that knows one host, a peer that
// records what would go on the wire, and the server's side of the protocol
// played in-process (numbering, pieces and scrambling as the server does).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/daemon_link.h"
#include "foundation/data/tbuffer.h"
#include "foundation/diagnostics/log.h"
#include "foundation/workers/worker_pool.h"
#include "online/online_access_client.h"
#include "online/tme_scrambler.h"
#include "tests/assetdb/vad_peer_fixture.h"
#include "tests/online/tme_test_support.h"

namespace onlinetest {

using tmetest::Bytes;

constexpr const char* kServerHost = "velnet.test";

// Datagrams that would reach the wire: only a peer with an address sends.
class WirePeer : public online::UDPPeer {
public:
    bool Send(const uint8_t* bytes, size_t length) override {
        if (!HasAddress())
            return false;
        sent.emplace_back(bytes, bytes + length);
        return true;
    }
    std::vector<Bytes> sent;
};

inline int KnownHostOnly(const std::string& host, uint8_t* bytes) {
    if (host != kServerHost)
        return 0;
    bytes[0] = 127, bytes[1] = 0, bytes[2] = 0, bytes[3] = 1;
    return 4;
}

// Counts "velnet-online" page views.
inline int& PageViews() {
    static int n = 0;
    return n;
}
inline void CountPageView(const char* section) {
    if (std::string(section) == "velnet-online")
        ++PageViews();
}

// Payload builders in the protocol's forms.
class Payload {
public:
    explicit Payload(uint8_t type) { buffer_.WriteUInt8(type); }
    Payload& Str(const std::string& s) {
        buffer_.WriteString(s);
        return *this;
    }
    Payload& I32(int32_t v) {
        buffer_.WriteInt32(v);
        return *this;
    }
    Payload& U8(uint8_t v) {
        buffer_.WriteUInt8(v);
        return *this;
    }
    Payload& U16(uint16_t v) {
        buffer_.WriteUInt8(static_cast<uint8_t>(v));
        buffer_.WriteUInt8(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Payload& Kuid(const KUID& k) {
        k.WriteToStream(buffer_);
        return *this;
    }
    template <typename T>
    Payload& Record(const T& record) {
        record.Write(buffer_);
        return *this;
    }
    Bytes Take() {
        TBuffer& b = buffer_;
        const uint8_t* data = b.GetDynamicBuffer()->GetData();
        return Bytes(data, data + b.GetDynamicBuffer()->GetLength());
    }

private:
    online::TMEPacket buffer_;
};

class ClientRig : public ::testing::Test {
protected:
    // script: the daemon peer's script (the account).
    void Start(const std::string& script, const std::string& host = kServerHost) {
        InitialiseApplication("VelmarUtil");
        vad_ = std::make_unique<VADPeer>(script);
        ASSERT_NO_FATAL_FAILURE(OpenPeerLink(*vad_));
        previousResolver_ = online::SetHostResolver(KnownHostOnly);
        PageViews() = 0;
        SetOnlinePageViewHook(CountPageView);
        ep_ = std::make_unique<OnlineAccessClientEndpoint>(host);
        ep_->SetClock(tmetest::ManualClock::Read, &clock_);
        auto wire = std::make_unique<WirePeer>();
        wire_ = wire.get();
        ep_->UsePeerForTest(std::move(wire));
    }

    void TearDown() override {
        ep_.reset();
        SetOnlinePageViewHook(nullptr);
        online::SetHostResolver(previousResolver_);
        online::StopHostLookup();
        online::SetHostLookupEnabled(false);
        VADCloseDatabase();
        vad_.reset();
    }

    // The sequenced messages the client sent since the last call, unscrambled
    // as the server reads them (one piece each).
    std::vector<Bytes> Received() {
        std::vector<Bytes> out;
        for (; seen_ < wire_->sent.size(); ++seen_) {
            const Bytes& d = wire_->sent[seen_];
            if (d.size() < 3 || d[0] == 0 || d[0] != clientNext_)
                continue;  // control packets and resends
            EXPECT_EQ(d[2], 0x80) << "one piece per message";
            Bytes payload(d.begin() + 3, d.end());
            if (!key_.empty())
                online::UnscrambleBytes(payload.data(), payload.size(), connectionId_ + key_,
                                        clientState_);
            clientNext_ = online::TMEEndpoint::NextSequence(clientNext_);
            out.push_back(payload);
        }
        return out;
    }

    // Sends a message to the client as the server does: scrambled whole, then
    // cut into even pieces of at most 1197 bytes.
    void Serve(Bytes payload) {
        if (!key_.empty())
            online::ScrambleBytes(payload.data(), payload.size(), key_ + connectionId_,
                                  serverState_);
        constexpr size_t kMax = online::TMEEndpoint::kMaxPieceData;
        const size_t pieces = std::max<size_t>(1, (payload.size() + kMax - 1) / kMax);
        size_t at = 0;
        for (size_t i = 0; i < pieces; ++i) {
            const size_t size = (payload.size() - at) / (pieces - i);
            const uint8_t last = i + 1 == pieces ? 0x80 : 0;
            Bytes datagram = {serverNext_, 0, static_cast<uint8_t>(i | last)};
            datagram.insert(datagram.end(), payload.begin() + static_cast<long>(at),
                            payload.begin() + static_cast<long>(at + size));
            at += size;
            ep_->OnDatagram(datagram.data(), datagram.size());
        }
        serverNext_ = online::TMEEndpoint::NextSequence(serverNext_);
    }

    // The login up to status 7: the login packet, a key, the token, type 4.
    void LogIn(const std::string& key = "k3y-k3y!") {
        ASSERT_TRUE(ep_->Connect(false));
        ep_->Update();
        ASSERT_EQ(Received().size(), 1u);
        connectionId_ = ep_->GetConnectionId();
        Serve(Payload(1).Str("").Str(key).Take());
        key_ = key;
        ep_->Update();
        ASSERT_EQ(Received().size(), 1u);
        Serve(Payload(4).Str("").U8(0).I32(300000).I32(0).I32(10800000).Take());
        ASSERT_EQ(ep_->GetStatus(), OnlineAccessClientEndpoint::kOnline);
    }

    // A new link: the server numbers afresh.
    void ResetServer() {
        seen_ = wire_->sent.size();
        clientNext_ = serverNext_ = 1;
        key_.clear();
        clientState_ = serverState_ = 0;
    }

    tmetest::ManualClock clock_;
    std::unique_ptr<VADPeer> vad_;
    std::unique_ptr<OnlineAccessClientEndpoint> ep_;
    WirePeer* wire_ = nullptr;
    online::HostResolver previousResolver_ = nullptr;
    size_t seen_ = 0;
    uint8_t clientNext_ = 1;
    uint8_t serverNext_ = 1;
    std::string key_;
    std::string connectionId_;
    uint32_t clientState_ = 0;
    uint32_t serverState_ = 0;
};

// Lines the program log wrote while `body` ran.
template <typename F>
std::string LogOf(F&& body) {
    RouteProgramLog(true);
    testing::internal::CaptureStdout();
    body();
    std::string out = testing::internal::GetCapturedStdout();
    RouteProgramLog(false);
    return out;
}

}  // namespace onlinetest
