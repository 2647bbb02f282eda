// TMEEndpoint: an ordered, acknowledged message link over one UDP peer.
//
// Wire format, one datagram each, every header field one byte:
//   whole form  [sequence][acknowledge][payload...]
//   piece form  [sequence][acknowledge][piece][data, at most 1197 bytes]
//               piece: bits 0-6 index, bit 7 set on the last piece
// Sequence 0 is an unsequenced control packet, always in whole form, never
// scrambled or acknowledged: an empty payload is an acknowledgement or
// keep-alive, a one-byte payload closes the link. Messages are numbered
// 1..255 (255 is followed by 1); an acknowledge number n releases every
// message at or before n. At most 60 messages await acknowledgement; a
// message is sent at most five times (resend delays 2, 4, 16, 32 s) and the
// link closes 64 s after the fifth try. Piece form is used in piece mode 1.
//
// Time is the main-loop clock (seconds), read through an injectable clock;
// datagrams go out through the peer, whose Send a simulated link may replace.
// Everything runs on the thread that calls Update.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "online/tme_packet.h"
#include "online/udp_transport.h"

namespace online {

// Pieces of one message number collected so far.
struct TMEReassembly {
    uint8_t pieceCount = 0;                                     // 0 until the last piece is seen
    std::vector<std::shared_ptr<std::vector<uint8_t>>> pieces;  // null: missing
};

class TMEEndpoint {
public:
    static constexpr int kMaxPieceData = 1197;
    static constexpr int kMaxPieces = 127;
    static constexpr int kMaxUnacknowledged = 60;
    static constexpr int kMaxQueued = 1000;
    static constexpr int kMaxHeld = 128;
    static constexpr size_t kMaxPayload = 65536;
    static constexpr int kMaxTransmissions = 5;
    static constexpr double kAckDelay = 1.0;
    static constexpr double kKeepAliveInterval = 30.0;
    static constexpr double kReceiveTimeout = 300.0;
    static constexpr size_t kMinKeyLength = 8;

    using ClockFn = double (*)(void* user);

    TMEEndpoint();
    virtual ~TMEEndpoint();
    TMEEndpoint(const TMEEndpoint&) = delete;
    TMEEndpoint& operator=(const TMEEndpoint&) = delete;

    // Closes any previous link and starts a fresh one on the peer.
    void Attach(UDPPeer* peer);
    // Flushes, sends the close notice and leaves the peer when attached; then
    // drops every packet and reassembly and calls OnLinkClosed.
    void Close();
    bool IsAttached() const { return peer_ != nullptr; }

    // Takes ownership. Refused (false, packet deleted) when detached or when
    // more than kMaxQueued packets wait. Scrambled here once when a key is set.
    bool Send(TMEPacket* packet);

    // Resends, sends queued messages, acknowledges and keeps the link alive.
    virtual void Update();
    // One message delivered in order (owned by the endpoint).
    virtual void HandlePacket(TMEPacket& packet) = 0;
    virtual void OnLinkClosed() {}
    virtual void OnDelivered(int32_t /*tag*/) {}

    // False (and scrambling off) for a key shorter than kMinKeyLength.
    bool SetKey(const std::string& key);
    std::string GetKey() const { return key_; }
    // 8 random bytes, each 1..255, made once per attachment.
    std::string GetConnectionId();

    // 0: whole datagrams; 1: pieces; any other value stops sequenced traffic.
    void SetPieceMode(int32_t mode) { pieceMode_ = mode; }
    int32_t PieceMode() const { return pieceMode_; }
    // -1 for whole datagrams, 1197 in piece mode, 0 otherwise.
    int MaxPieceSize() const;
    bool IsHeld(uint8_t sequence) const { return held_.count(sequence) != 0; }

    // The peer's receive callback: one datagram of outside input.
    void OnDatagram(const uint8_t* bytes, size_t length);

    void SetClock(ClockFn clock, void* user);
    double Now() const;

    // State, for tests and diagnostics.
    int QueuedCount() const { return static_cast<int>(queue_.size()); }
    int UnacknowledgedCount() const { return static_cast<int>(unacknowledged_.size()); }
    int HeldCount() const { return static_cast<int>(held_.size()); }
    int ReassemblyCount() const { return static_cast<int>(reassembly_.size()); }
    uint8_t NextSendSequence() const { return nextSendSequence_; }
    uint8_t ExpectedSequence() const { return expectedSequence_; }
    uint8_t AckToSend() const { return ackToSend_; }
    uint8_t AckSent() const { return ackSent_; }

    // Sequence arithmetic: 255 is followed by 1, never 0; a - b read as a
    // signed byte orders two numbers.
    static uint8_t NextSequence(uint8_t n) { return n == 255 ? 1 : static_cast<uint8_t>(n + 1); }
    static int SequenceDiff(uint8_t a, uint8_t b) {
        return static_cast<int8_t>(static_cast<uint8_t>(a - b));
    }

protected:
    UDPPeer* Peer() const { return peer_; }

private:
    using PacketPtr = std::unique_ptr<TMEPacket>;

    static void OnDatagramThunk(void* user, const uint8_t* bytes, size_t length);

    bool Transmit(TMEPacket& packet);
    bool SendPieces(TMEPacket& packet);
    bool SendControl(const uint8_t* payload, size_t length);
    void Flush();
    void ApplyAcknowledge(uint8_t ack);
    void ReceivePiece(const uint8_t* bytes, size_t length);
    void ReceivePacket(PacketPtr packet);
    void DeliverInOrder(PacketPtr packet);
    void DropAll();

    uint8_t nextSendSequence_ = 1;
    uint8_t expectedSequence_ = 1;
    uint8_t ackToSend_ = 0;
    uint8_t ackSent_ = 0;
    double lastSendTime_ = 0;
    double lastReceiveTime_ = 0;
    std::map<uint8_t, PacketPtr> held_;
    std::deque<PacketPtr> unacknowledged_;
    std::deque<PacketPtr> queue_;
    UDPPeer* peer_ = nullptr;
    int32_t pieceMode_ = 0;
    std::map<uint8_t, TMEReassembly> reassembly_;
    std::string connectionId_;
    std::string key_;
    uint32_t sendState_ = 0;
    uint32_t receiveState_ = 0;
    ClockFn clock_ = nullptr;
    void* clockUser_ = nullptr;
    // Counts attachments, so a delivery loop notices a close or re-attach
    // made by HandlePacket.
    uint64_t generation_ = 0;
    std::vector<uint8_t> datagram_;  // whole-form scratch, reused
};

}  // namespace online
