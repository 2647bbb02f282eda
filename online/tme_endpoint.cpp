// The reliable message endpoint: numbering, resending, acknowledging,
// ordering, pieces and scrambling of the TME link.
#include "online/tme_endpoint.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "foundation/workers/worker_pool.h"
#include "online/tme_scrambler.h"

namespace online {
namespace {

// Seconds before a resend, by the number of transmissions made so far.
constexpr double kResendDelay[] = {2, 2, 4, 16, 32, 64};
// The table needs one entry for each transmission count from 0 through kMaxTransmissions, because
// Update indexes it with a count clamped to that range.
static_assert(sizeof kResendDelay / sizeof kResendDelay[0] == TMEEndpoint::kMaxTransmissions + 1);

// The third byte of a piece-form datagram holds the piece index in its low seven bits and the
// last-piece flag in its top bit. Since kMaxPieces is 127, every index fits below the flag.
constexpr uint8_t kLastPieceBit = 0x80;
constexpr uint8_t kPieceIndexMask = 0x7F;
constexpr size_t kWholeHeader = 2;
constexpr size_t kPieceHeader = 3;

// The default clock ignores its user pointer.
double MainLoopClock(void*) { return ProcessClock(); }

// The number 128 places behind `expected` in the 1..255 cycle.
uint8_t StaleNumber(uint8_t expected) {
    const uint8_t n = static_cast<uint8_t>(expected + 127);
    return n == 0 ? 1 : n;
}

}  // namespace

TMEEndpoint::TMEEndpoint() : clock_(MainLoopClock) {}

TMEEndpoint::~TMEEndpoint() {
    // Only this class's part is left here; a derived owner closes first when
    // it wants its OnLinkClosed.
    if (peer_) {
        // Clears the receive callback so the peer can no longer call into this object once it is
        // gone. No close notice is sent from here.
        peer_->SetReceiver(nullptr, nullptr);
        peer_ = nullptr;
    }
    DropAll();
}

void TMEEndpoint::SetClock(ClockFn clock, void* user) {
    // A null clock restores the main-loop clock and drops the user pointer with it.
    clock_ = clock ? clock : MainLoopClock;
    clockUser_ = clock ? user : nullptr;
}

double TMEEndpoint::Now() const { return clock_(clockUser_); }

void TMEEndpoint::Attach(UDPPeer* peer) {
    // Close ends any previous link, and it calls OnLinkClosed even when nothing was attached.
    // Piece mode and the clock are left as they were.
    Close();
    // Keep-alive and receive time-outs are measured from the moment of attachment.
    lastSendTime_ = lastReceiveTime_ = Now();
    nextSendSequence_ = 1;
    expectedSequence_ = 1;
    ackToSend_ = 0;
    ackSent_ = 0;
    connectionId_.clear();
    key_.clear();
    sendState_ = receiveState_ = 0;
    peer_ = peer;
    // This runs even when Close already bumped the count or no peer is given. A HandlePacket that
    // calls Attach therefore always stops the running delivery loop.
    ++generation_;
    if (peer_)
        peer_->SetReceiver(&TMEEndpoint::OnDatagramThunk, this);
}

void TMEEndpoint::Close() {
    if (peer_) {
        // Flushing before the notice gives queued messages a first transmission while the peer is
        // still reachable.
        Flush();
        const uint8_t notice = 0;
        // The close notice is a sequence-0 packet with a one-byte payload, which ReceivePacket on
        // the far end treats as a close.
        SendControl(&notice, 1);
        peer_->SetReceiver(nullptr, nullptr);
        peer_ = nullptr;
        ++generation_;
    }
    DropAll();
    OnLinkClosed();
}

void TMEEndpoint::DropAll() {
    held_.clear();
    unacknowledged_.clear();
    queue_.clear();
    reassembly_.clear();
}

bool TMEEndpoint::Send(TMEPacket* packet) {
    PacketPtr owned(packet);
    // The check is "more than", so the queue can reach kMaxQueued + 1 entries.
    if (!owned || !peer_ || queue_.size() > static_cast<size_t>(kMaxQueued))
        return false;
    if (!key_.empty() && owned->Size() != 0)
        ScrambleBytes(owned->Data(), owned->Size(), connectionId_ + key_, sendState_);
    queue_.push_back(std::move(owned));
    return true;
}

bool TMEEndpoint::SetKey(const std::string& key) {
    key_ = key;
    // Both running states restart at zero, even for a key that is refused.
    sendState_ = receiveState_ = 0;
    if (key_.size() < kMinKeyLength) {
        key_.clear();
        return false;
    }
    return true;
}

std::string TMEEndpoint::GetConnectionId() {
    // The id is made lazily on first request and is kept until Attach clears it.
    if (connectionId_.empty()) {
        for (int i = 0; i < 8; ++i)
            connectionId_.push_back(static_cast<char>(LockedRandomInt(254) + 1));
    }
    return connectionId_;
}

int TMEEndpoint::MaxPieceSize() const {
    if (pieceMode_ == 0)
        return -1;
    return pieceMode_ == 1 ? kMaxPieceData : 0;
}

bool TMEEndpoint::Transmit(TMEPacket& packet) {
    if (!peer_)
        return false;
    const double now = Now();
    ++packet.transmissions;
    packet.lastTransmitTime = now;
    // Every transmission, resends included, carries the newest acknowledgement.
    packet.acknowledge = ackToSend_;
    bool ok;
    // Control packets (sequence 0) are always sent whole. In any mode other than 0 or 1, sequenced
    // packets fail here.
    if (packet.sequence != 0 && pieceMode_ != 0) {
        ok = pieceMode_ == 1 && SendPieces(packet);
    } else {
        const size_t size = packet.Size();
        datagram_.resize(kWholeHeader + size);
        datagram_[0] = packet.sequence;
        datagram_[1] = packet.acknowledge;
        if (size != 0)
            std::memcpy(datagram_.data() + kWholeHeader, packet.Data(), size);
        ok = peer_->Send(datagram_.data(), datagram_.size());
    }
    if (ok) {
        lastSendTime_ = now;
        // A successful send has carried the pending acknowledgement, so Update needs no separate
        // one.
        ackSent_ = ackToSend_;
    }
    return ok;
}

bool TMEEndpoint::SendPieces(TMEPacket& packet) {
    const size_t size = packet.Size();
    // The count is at least one, so an empty payload still goes out as a single last piece. For
    // example, 2500 bytes gives a count of 3.
    const size_t count = std::max<size_t>(1, (size + kMaxPieceData - 1) / kMaxPieceData);
    if (count > static_cast<size_t>(kMaxPieces))
        return false;
    uint8_t piece[kPieceHeader + kMaxPieceData];
    const uint8_t* data = packet.Data();
    size_t remaining = size;
    for (size_t i = 0; i < count; ++i) {
        // Even split: sizes differ by at most one byte.
        const size_t length = remaining / (count - i);
        piece[0] = packet.sequence;
        piece[1] = packet.acknowledge;
        piece[2] = static_cast<uint8_t>(i | (i + 1 == count ? kLastPieceBit : 0));
        if (length != 0)
            std::memcpy(piece + kPieceHeader, data, length);
        // If a send fails partway, the pieces already sent stay out. A resend sends every piece
        // again.
        if (!peer_->Send(piece, kPieceHeader + length))
            return false;
        data += length;
        remaining -= length;
    }
    return true;
}

bool TMEEndpoint::SendControl(const uint8_t* payload, size_t length) {
    TMEPacket control(payload, length);
    return Transmit(control);
}

void TMEEndpoint::Flush() {
    // At most kMaxUnacknowledged messages are in flight. The sequence number is assigned here, at
    // the first transmission, not in Send.
    while (unacknowledged_.size() < static_cast<size_t>(kMaxUnacknowledged) && !queue_.empty()) {
        PacketPtr packet = std::move(queue_.front());
        queue_.pop_front();
        packet->sequence = nextSendSequence_;
        nextSendSequence_ = NextSequence(nextSendSequence_);
        const bool ok = Transmit(*packet);
        // Kept whatever the result: the resend timer tries again.
        unacknowledged_.push_back(std::move(packet));
        // After a failed send the rest stay queued, so no further numbers are used up.
        if (!ok)
            break;
    }
}

void TMEEndpoint::Update() {
    if (!peer_)
        return;
    const double now = Now();
    for (PacketPtr& packet : unacknowledged_) {
        const int tries = std::min<int>(packet->transmissions, kMaxTransmissions);
        // For example, a packet sent once is resent once now exceeds its last transmit time by
        // kResendDelay[1] = 2 s. After the fifth send, a wait of kResendDelay[5] = 64 s closes the
        // link.
        if (now - kResendDelay[tries] > packet->lastTransmitTime) {
            // One resend per update spreads a burst of time-outs.
            if (packet->transmissions >= kMaxTransmissions)
                Close();
            else
                Transmit(*packet);
            // Returning here is also required because Close has just emptied the list being
            // iterated.
            return;
        }
    }
    Flush();
    // An empty control packet carries a pending acknowledgement once kAckDelay has passed since
    // the last send, or serves as a keep-alive after kKeepAliveInterval of silence. Any send
    // resets lastSendTime_, so an active link sends no keep-alives.
    if ((ackToSend_ != ackSent_ && now - kAckDelay > lastSendTime_) ||
        now - kKeepAliveInterval > lastSendTime_)
        SendControl(nullptr, 0);
    else if (now - kReceiveTimeout > lastReceiveTime_)
        Close();
}

void TMEEndpoint::OnDatagramThunk(void* user, const uint8_t* bytes, size_t length) {
    // The user pointer is the endpoint that Attach registered.
    static_cast<TMEEndpoint*>(user)->OnDatagram(bytes, length);
}

void TMEEndpoint::OnDatagram(const uint8_t* bytes, size_t length) {
    if (length == 0)
        return;
    // In piece mode, sequence 0 is still whole form, so control packets fall through to the whole
    // path.
    if (pieceMode_ == 1 && bytes[0] != 0) {
        ReceivePiece(bytes, length);
        return;
    }
    if (pieceMode_ != 0 && pieceMode_ != 1)
        return;
    // Checking the length first keeps the subtraction below from wrapping.
    if (length < kWholeHeader)
        return;
    // An oversized payload would be dropped unseen; do not copy it first.
    if (length - kWholeHeader > kMaxPayload)
        return;
    PacketPtr packet = std::make_unique<TMEPacket>(bytes + kWholeHeader, length - kWholeHeader);
    packet->sequence = bytes[0];
    packet->acknowledge = bytes[1];
    ReceivePacket(std::move(packet));
}

void TMEEndpoint::ReceivePiece(const uint8_t* bytes, size_t length) {
    if (length < kPieceHeader)
        return;
    const uint8_t sequence = bytes[0];
    // The acknowledgement is applied even for duplicate or incomplete pieces. The reassembled
    // packet then carries acknowledge 0, so ReceivePacket does not apply it twice.
    ApplyAcknowledge(bytes[1]);
    if (SequenceDiff(sequence, expectedSequence_) < 0) {
        if (SequenceDiff(sequence, ackSent_) <= 0)
            ackSent_ = 0;  // a duplicate: acknowledge afresh
        return;
    }
    if (IsHeld(sequence))
        return;
    const size_t dataLength = length - kPieceHeader;
    // Pieces are never cut larger; a larger one is malformed.
    if (dataLength > static_cast<size_t>(kMaxPieceData))
        return;
    const uint8_t pieceByte = bytes[2];
    const size_t index = pieceByte & kPieceIndexMask;
    // The number lies 0..127 ahead of expectedSequence, so at most 128
    // entries exist (older ones are freed as expectedSequence moves).
    TMEReassembly& entry = reassembly_[sequence];
    if (pieceByte & kLastPieceBit)
        entry.pieceCount = static_cast<uint8_t>(index + 1);
    if (entry.pieces.size() < index + 1)
        entry.pieces.resize(index + 1);
    entry.pieces[index] =
        dataLength ? std::make_shared<std::vector<uint8_t>>(bytes + kPieceHeader, bytes + length)
                   : nullptr;
    if (entry.pieceCount == 0)
        return;
    // The message is complete only when every index below pieceCount holds data. Indexes at or
    // above pieceCount are ignored.
    size_t total = 0;
    for (size_t i = 0; i < entry.pieceCount; ++i) {
        if (i >= entry.pieces.size() || !entry.pieces[i])
            return;
        total += entry.pieces[i]->size();
    }
    auto it = reassembly_.find(sequence);
    if (total > kMaxPayload) {
        reassembly_.erase(it);  // would be dropped unseen once whole
        return;
    }
    PacketPtr packet = std::make_unique<TMEPacket>();
    for (size_t i = 0; i < entry.pieceCount; ++i) {
        const size_t written = packet->Write(entry.pieces[i]->data(), entry.pieces[i]->size());
        (void)written;  // a short write latches the packet's stream error
    }
    // Rewinding lets HandlePacket read from the start.
    packet->Rewind();
    reassembly_.erase(it);
    packet->sequence = sequence;
    ReceivePacket(std::move(packet));
}

void TMEEndpoint::ApplyAcknowledge(uint8_t ack) {
    // An acknowledgement of 0 means nothing has been received yet.
    if (ack == 0)
        return;
    std::vector<int32_t> tags;
    for (auto it = unacknowledged_.begin(); it != unacknowledged_.end();) {
        // Every packet at or before ack in signed order is released, not just the front one. For
        // example, ack 5 releases 3, 4 and 5 and keeps 6.
        if (SequenceDiff((*it)->sequence, ack) <= 0) {
            // A tag of 0 is never reported.
            if ((*it)->deliveryTag != 0)
                tags.push_back((*it)->deliveryTag);
            it = unacknowledged_.erase(it);
        } else {
            ++it;
        }
    }
    // Reported after the list is settled: the owner may send or close from here.
    for (int32_t tag : tags)
        OnDelivered(tag);
}

void TMEEndpoint::ReceivePacket(PacketPtr packet) {
    if (packet->Size() > kMaxPayload)
        return;
    ApplyAcknowledge(packet->acknowledge);
    const uint8_t sequence = packet->sequence;
    if (sequence == 0) {
        const size_t size = packet->Size();
        // A sequence-0 payload of any other size is ignored.
        if (size == 0)
            lastReceiveTime_ = Now();
        else if (size == 1)
            Close();
        return;
    }
    const int diff = SequenceDiff(sequence, expectedSequence_);
    if (diff == 0) {
        DeliverInOrder(std::move(packet));
    } else if (diff < 0) {
        if (SequenceDiff(sequence, ackSent_) <= 0)
            ackSent_ = 0;  // a duplicate: acknowledge afresh
    } else if (!IsHeld(sequence) && held_.size() < static_cast<size_t>(kMaxHeld)) {
        held_.emplace(sequence, std::move(packet));
    }
}

void TMEEndpoint::DeliverInOrder(PacketPtr packet) {
    const uint64_t generation = generation_;
    while (packet) {
        // When no acknowledgement was pending, the acknowledgement delay in Update counts from
        // now.
        if (ackToSend_ == ackSent_)
            lastSendTime_ = Now();  // the acknowledgement delay starts now
        // This is set before HandlePacket, so any transmission it triggers already acknowledges
        // this message.
        ackToSend_ = expectedSequence_;
        if (!key_.empty() && packet->Size() != 0)
            UnscrambleBytes(packet->Data(), packet->Size(), key_ + connectionId_, receiveState_);
        HandlePacket(*packet);
        packet.reset();
        // HandlePacket closed or re-attached the link: this loop's state is gone.
        if (generation != generation_)
            return;
        expectedSequence_ = NextSequence(expectedSequence_);
        // After expected moves on, the number 127 places ahead of it reads as the farthest number
        // ahead. Any entry left there is dropped. For example, expected 1 gives 128, and expected
        // 129 wraps to 0 and maps to 1.
        const uint8_t stale = StaleNumber(expectedSequence_);
        held_.erase(stale);
        for (auto it = reassembly_.begin(); it != reassembly_.end();) {
            if (it->first == stale || SequenceDiff(it->first, expectedSequence_) < 0)
                it = reassembly_.erase(it);
            else
                ++it;
        }
        auto next = held_.find(expectedSequence_);
        if (next == held_.end()) {
            // Received sequenced traffic refreshes the time-out only here, once the held run is
            // used up.
            lastReceiveTime_ = Now();
            break;
        }
        packet = std::move(next->second);
        held_.erase(next);
    }
}

}  // namespace online
