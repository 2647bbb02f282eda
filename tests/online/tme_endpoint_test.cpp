// The TME endpoint on a simulated link driven by a manual clock: timers,
// resends, pieces, limits, ordering and a lossy link carrying many messages.
#include "online/tme_endpoint.h"
#include "online/host_lookup.h"
#include "online/tme_scrambler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/online/tme_test_support.h"

namespace {

using namespace tmetest;
using online::TMEEndpoint;

// One endpoint on a capturing peer with a manual clock.
struct Rig {
    // The clock and piece mode are set before Attach. Attach itself counts as one close, which is
    // why closed counts in these tests start from 1.
    explicit Rig(int32_t mode = 0) : peer(&clock) {
        ep.SetClock(ManualClock::Read, &clock);
        ep.SetPieceMode(mode);
        ep.Attach(&peer);
    }
    // Advances the clock in steps, updating each time, until the link
    // closes or `until` is reached.
    void RunUntil(double until, double step) {
        // Stops as soon as the endpoint detaches, so `clock.now` on exit marks the close time to
        // within one step.
        while (ep.IsAttached() && clock.now < until) {
            clock.now += step;
            ep.Update();
        }
    }
    // Feeds bytes to the endpoint as if they had arrived from the far end.
    void Datagram(const Bytes& bytes) { peer.Deliver(bytes.data(), bytes.size()); }

    ManualClock clock;
    CapturePeer peer;
    RecordingEndpoint ep;
};

// Keep-alives are the two-byte datagrams with sequence 0. With 0.5-second steps the first update
// past 30 s falls at 30.5, so nine keep-alives end at 274.5. The tenth would fall at 305, which is
// after the close just past 300.
TEST(TmeTimers, AnIdleLinkKeepsAliveEvery30sAndClosesAfter300sWithoutReceiving) {
    Rig rig;
    rig.RunUntil(400, 0.5);
    EXPECT_FALSE(rig.ep.IsAttached());
    EXPECT_EQ(rig.ep.closedCount, 2);  // Attach closes first, then the time-out
    std::vector<double> keepAlive;
    for (const Sent& s : rig.peer.WithSequence(0))
        if (s.bytes.size() == 2)
            keepAlive.push_back(s.time);
    ASSERT_EQ(keepAlive.size(), 9u);
    double last = 0;
    for (double t : keepAlive) {
        EXPECT_GT(t - last, 30.0);
        EXPECT_LE(t - last, 30.5);
        last = t;
    }
    // The last datagram is the close notice, just after 300 s.
    const Sent& notice = rig.peer.sent.back();
    // The close notice is three zero bytes: sequence 0, ack 0 and a one-byte body.
    EXPECT_EQ(notice.bytes, (Bytes{0, 0, 0}));
    EXPECT_GT(notice.time, 300.0);
    EXPECT_LE(notice.time, 300.5);
}

// Resends fall at 0, 2, 6, 22 and 54 s, gaps of 2, 4, 16 and 32. The link closes about 64 s after
// the fifth send, near 118 s. The allowance of five steps covers update granularity.
TEST(TmeTimers, AnUnacknowledgedMessageIsSentFiveTimesThenTheLinkCloses) {
    Rig rig;
    ASSERT_TRUE(rig.ep.Send(Packet({'m'})));
    rig.ep.Update();
    const double step = 1.0 / 64;
    rig.RunUntil(200, step);
    const std::vector<Sent> sent = rig.peer.WithSequence(1);
    const double expected[] = {0, 2, 6, 22, 54};
    ASSERT_EQ(sent.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_GE(sent[i].time, expected[i]) << i;
        EXPECT_LE(sent[i].time, expected[i] + 5 * step) << i;
        // Every copy carries identical bytes: sequence 1, ack 0, then the payload.
        EXPECT_EQ(sent[i].bytes, (Bytes{1, 0, 'm'})) << i;
    }
    EXPECT_FALSE(rig.ep.IsAttached());
    EXPECT_GT(rig.clock.now, 118.0);
    EXPECT_LE(rig.clock.now, 118.0 + 6 * step);
}

// 127 × 1197 + 1 bytes needs 128 pieces, one more than the 127-piece row the split test accepts.
// Nothing goes out with sequence 1, yet the link still closes at the same time as the five-send
// limit.
TEST(TmeTimers, AMessageOf128PiecesIsNeverSentAndTheResendLimitClosesTheLink) {
    Rig rig(1);
    ASSERT_TRUE(rig.ep.Send(Packet(Pattern(127 * 1197 + 1))));
    rig.ep.Update();
    rig.RunUntil(200, 0.25);
    EXPECT_TRUE(rig.peer.WithSequence(1).empty());
    EXPECT_FALSE(rig.ep.IsAttached());
    EXPECT_GT(rig.clock.now, 118.0);
    EXPECT_LE(rig.clock.now, 119.5);
}

// The resolver is made to fail so that Bind fails. The previous resolver is restored and lookup is
// stopped before the endpoint part, so later tests are unaffected. The unbound peer still lets
// Send queue a message, and the endpoint closes on the usual resend limit.
TEST(TmeTimers, AnEndpointWhoseHostDidNotResolveSendsNothingAndClosesByTheResendLimit) {
    online::SetHostLookupEnabled(true);
    auto previous = online::SetHostResolver([](const std::string&, uint8_t*) { return 0; });
    online::UDPSocket socket;
    socket.Open();
    online::UDPPeer peer;
    EXPECT_FALSE(peer.Bind("nowhere.test", 5251, &socket));
    online::SetHostResolver(previous);
    online::StopHostLookup();
    online::SetHostLookupEnabled(false);

    ManualClock clock;
    RecordingEndpoint ep;
    ep.SetClock(ManualClock::Read, &clock);
    ep.SetPieceMode(1);
    ep.Attach(&peer);
    ASSERT_TRUE(ep.Send(Packet({31, 0})));
    while (ep.IsAttached() && clock.now < 200) {
        clock.now += 0.25;
        ep.Update();
    }
    EXPECT_FALSE(ep.IsAttached());
    EXPECT_GT(clock.now, 118.0);
    EXPECT_LE(clock.now, 119.5);
}

// 1001 sends are accepted and the 1002nd is refused. After one Update moves 60 into the
// unacknowledged set, Send is accepted again. Close empties the queue, and a detached endpoint
// refuses further sends.
TEST(TmeLimits, AQueueOfMoreThan1000RefusesSendAsDoesADetachedEndpoint) {
    Rig rig;
    for (int i = 0; i < 1001; ++i)
        ASSERT_TRUE(rig.ep.Send(Packet({1}))) << i;
    EXPECT_FALSE(rig.ep.Send(Packet({1})));
    EXPECT_EQ(rig.ep.QueuedCount(), 1001);
    rig.ep.Update();  // 60 go out, the rest wait for acknowledgements
    EXPECT_EQ(rig.ep.UnacknowledgedCount(), 60);
    EXPECT_TRUE(rig.ep.Send(Packet({1})));
    rig.ep.Close();
    EXPECT_EQ(rig.ep.QueuedCount(), 0);
    EXPECT_FALSE(rig.ep.Send(Packet({1})));
}

// The piece count is the payload size divided by 1197, rounded up, with the bytes shared evenly
// and any remainder going to the last piece. For example, 2395 over 3 pieces gives 798, 798 and
// 799. An empty payload still makes one empty piece. The third byte is the piece index, with 0x80
// set on the last piece.
TEST(TmePieces, PayloadsSplitEvenlyIntoPiecesOfAtMost1197Bytes) {
    struct Row {
        size_t size;
        std::vector<size_t> pieces;
    } rows[] = {{0, {0}},
                {1, {1}},
                {1197, {1197}},
                {1198, {599, 599}},
                {2000, {1000, 1000}},
                {2395, {798, 798, 799}},
                {127 * 1197, std::vector<size_t>(127, 1197)}};
    for (const Row& row : rows) {
        Rig rig(1);
        ASSERT_TRUE(rig.ep.Send(Packet(Pattern(row.size))));
        rig.ep.Update();
        const std::vector<Sent> sent = rig.peer.WithSequence(1);
        ASSERT_EQ(sent.size(), row.pieces.size()) << row.size;
        Bytes joined;
        for (size_t i = 0; i < sent.size(); ++i) {
            const Bytes& d = sent[i].bytes;
            EXPECT_EQ(d[1], 0) << row.size;
            EXPECT_EQ(d[2], i | (i + 1 == sent.size() ? 0x80 : 0)) << row.size << " piece " << i;
            EXPECT_EQ(d.size() - 3, row.pieces[i]) << row.size << " piece " << i;
            joined.insert(joined.end(), d.begin() + 3, d.end());
        }
        EXPECT_EQ(joined, Pattern(row.size)) << row.size;
    }
}

// The payload limit is 65536 bytes in both forms. An oversized message is not delivered and leaves
// nothing behind in reassembly or in the held set.
TEST(TmeReceive, PayloadLimitsInBothForms) {
    struct Row {
        int32_t mode;
        size_t size;
        bool delivered;
    } rows[] = {{0, 65536, true}, {0, 65537, false}, {1, 65536, true}, {1, 65537, false}};
    for (const Row& row : rows) {
        Rig sender(row.mode);
        ASSERT_TRUE(sender.ep.Send(Packet(Pattern(row.size))));
        sender.ep.Update();
        Rig receiver(row.mode);
        for (const Sent& s : sender.peer.WithSequence(1))
            receiver.Datagram(s.bytes);
        EXPECT_EQ(receiver.ep.delivered.size(), row.delivered ? 1u : 0u)
            << row.mode << " " << row.size;
        if (row.delivered) {
            EXPECT_EQ(receiver.ep.delivered[0], Pattern(row.size));
        }
        EXPECT_EQ(receiver.ep.ReassemblyCount(), 0);
        EXPECT_EQ(receiver.ep.HeldCount(), 0);
    }
}

// `receiveCall` tags each arrival with a call number. Messages 3 and 2 arrive early and are held;
// message 1 then fills the gap, and all three are delivered within call 3. In piece form, 0x80
// marks a single last piece with index 0.
TEST(TmeReceive, HeldMessagesAreDeliveredInTheCallThatFillsTheGap) {
    for (int32_t mode : {0, 1}) {
        Rig rig(mode);
        auto datagram = [&](uint8_t seq, uint8_t byte) {
            return mode == 0 ? Bytes{seq, 0, byte} : Bytes{seq, 0, 0x80, byte};
        };
        rig.ep.receiveCall = 1;
        rig.Datagram(datagram(3, 'c'));
        rig.ep.receiveCall = 2;
        rig.Datagram(datagram(2, 'b'));
        EXPECT_TRUE(rig.ep.IsHeld(2));
        EXPECT_TRUE(rig.ep.IsHeld(3));
        EXPECT_TRUE(rig.ep.delivered.empty());
        rig.ep.receiveCall = 3;
        rig.Datagram(datagram(1, 'a'));
        EXPECT_EQ(rig.ep.delivered, (std::vector<Bytes>{{'a'}, {'b'}, {'c'}})) << mode;
        EXPECT_EQ(rig.ep.callOfDelivery, (std::vector<int>{3, 3, 3})) << mode;
        EXPECT_EQ(rig.ep.HeldCount(), 0);
        EXPECT_EQ(rig.ep.ExpectedSequence(), 4);
    }
}

// Only a sequence-0 datagram of exactly three bytes closes the link, whatever its last byte is (0
// or 7). Datagrams of four, two, one or zero bytes leave it open. When the link closes, the
// endpoint answers with its own notice.
TEST(TmeReceive, ControlPacketsOfOneByteCloseOthersAreIgnored) {
    struct Row {
        int32_t mode;
        Bytes datagram;
        bool closes;
    } rows[] = {{0, {0, 0, 0}, true},     {1, {0, 0, 0}, true},
                {0, {0, 0, 7}, true},     {0, {0, 0, 0, 0}, false},
                {1, {0, 0, 0, 0}, false}, {0, {0, 0}, false},
                {0, {0}, false},          {0, {}, false}};
    for (const Row& row : rows) {
        Rig rig(row.mode);
        rig.Datagram(row.datagram);
        EXPECT_EQ(rig.ep.IsAttached(), !row.closes) << row.mode << " size " << row.datagram.size();
        if (row.closes) {
            EXPECT_EQ(rig.ep.closedCount, 2);                         // after the one Attach makes
            EXPECT_EQ(rig.peer.sent.back().bytes, (Bytes{0, 0, 0}));  // the endpoint's own notice
        }
    }
}

TEST(TmeReceive, ADuplicateBringsAFreshAcknowledgementAtTheNextUpdateAfterOneSecond) {
    for (int32_t mode : {0, 1}) {
        Rig rig(mode);
        const Bytes message = mode == 0 ? Bytes{1, 0, 'a'} : Bytes{1, 0, 0x80, 'a'};
        rig.Datagram(message);
        rig.clock.now = 1.5;
        rig.ep.Update();
        ASSERT_EQ(rig.peer.sent.size(), 1u);
        EXPECT_EQ(rig.peer.sent[0].bytes, (Bytes{0, 1}));
        rig.clock.now = 2.0;
        rig.ep.Update();
        EXPECT_EQ(rig.peer.sent.size(), 1u);  // acknowledged already
        rig.Datagram(message);
        EXPECT_EQ(rig.ep.AckSent(), 0);
        rig.clock.now = 2.4;
        rig.ep.Update();
        EXPECT_EQ(rig.peer.sent.size(), 1u);  // not a second after the last send yet
        rig.clock.now = 2.6;
        rig.ep.Update();
        ASSERT_EQ(rig.peer.sent.size(), 2u);
        EXPECT_EQ(rig.peer.sent[1].bytes, (Bytes{0, 1}));
        EXPECT_EQ(rig.ep.delivered.size(), 1u);
    }
}

// Acks are cumulative: ack 3 frees messages 1 to 3 and leaves 2 outstanding, then ack 5 frees the
// rest.
TEST(TmeReceive, AcknowledgementsReleaseEverythingAtOrBeforeTheirNumber) {
    Rig rig;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(rig.ep.Send(Packet({static_cast<uint8_t>(i)})));
    rig.ep.Update();
    EXPECT_EQ(rig.ep.UnacknowledgedCount(), 5);
    rig.Datagram({0, 3});
    EXPECT_EQ(rig.ep.UnacknowledgedCount(), 2);
    rig.Datagram({0, 5});
    EXPECT_EQ(rig.ep.UnacknowledgedCount(), 0);
}

// Every first piece has index 0 without the last-piece flag, and each uses a distinct message
// number from 1 to 255.
TEST(TmeReceive, ReassemblyHoldsAtMost128MessageNumbersAndNoOversizedPieces) {
    Rig rig(1);
    for (int seq = 1; seq <= 255; ++seq) {
        const Bytes first = {static_cast<uint8_t>(seq), 0, 0, 'x'};
        rig.Datagram(first);
    }
    EXPECT_LE(rig.ep.ReassemblyCount(), 128);
    // A piece larger than any sender cuts is malformed.
    Bytes big = {1, 0, 0x80};
    // 1198 bytes is one more than the 1197 a sender ever puts in a piece.
    big.resize(3 + 1198, 'y');
    rig.Datagram(big);
    EXPECT_TRUE(rig.ep.delivered.empty());
    // Completing message 1 delivers it and frees the numbers left behind.
    rig.Datagram({1, 0, 0x81, 'z'});
    ASSERT_EQ(rig.ep.delivered.size(), 1u);
    EXPECT_EQ(rig.ep.delivered[0], (Bytes{'x', 'z'}));
    EXPECT_LE(rig.ep.ReassemblyCount(), 127);
    // An empty piece counts as missing.
    Rig other(1);
    other.Datagram({1, 0, 0x80});
    EXPECT_TRUE(other.ep.delivered.empty());
}

TEST(TmeScrambling, ShortKeysAreRefusedAndTheScramblerRoundTrips) {
    Rig rig;
    EXPECT_FALSE(rig.ep.SetKey("1234567"));
    EXPECT_EQ(rig.ep.GetKey(), "");
    ASSERT_TRUE(rig.ep.Send(Packet({'p'})));
    rig.ep.Update();
    EXPECT_EQ(rig.peer.WithSequence(1).at(0).bytes, (Bytes{1, 0, 'p'}));
    EXPECT_TRUE(rig.ep.SetKey("12345678"));
    EXPECT_EQ(rig.ep.GetKey(), "12345678");

    const std::string id = rig.ep.GetConnectionId();
    ASSERT_EQ(id.size(), 8u);
    for (char c : id)
        EXPECT_NE(c, '\0');
    EXPECT_EQ(rig.ep.GetConnectionId(), id);

    const std::string key = id + "12345678";
    uint32_t send = 0, receive = 0;
    for (size_t size : {1, 50, 1197, 3000}) {
        Bytes data = Pattern(size, static_cast<uint8_t>(size));
        const Bytes plain = data;
        online::ScrambleBytes(data.data(), data.size(), key, send);
        EXPECT_NE(data, plain);
        online::UnscrambleBytes(data.data(), data.size(), key, receive);
        EXPECT_EQ(data, plain);
        EXPECT_EQ(send, receive);
    }
}

// Each message is acked at once with the receiver's current ack. Sequence numbers skip 0, so
// message i carries i % 255 + 1, and the next number after 600 messages is 600 % 255 + 1 = 91.
TEST(TmeWrap, SequenceNumbersRunFrom255To1) {
    Rig sender, receiver;
    for (int i = 0; i < 600; ++i) {
        ASSERT_TRUE(sender.ep.Send(Packet({static_cast<uint8_t>(i)})));
        sender.ep.Update();
        receiver.Datagram(sender.peer.sent.back().bytes);
        sender.Datagram({0, receiver.ep.AckToSend()});
    }
    ASSERT_EQ(receiver.ep.delivered.size(), 600u);
    for (size_t i = 0; i < 600; ++i) {
        EXPECT_EQ(receiver.ep.sequences[i], i % 255 + 1) << i;
        EXPECT_EQ(receiver.ep.delivered[i], Bytes{static_cast<uint8_t>(i)}) << i;
    }
    EXPECT_EQ(sender.ep.UnacknowledgedCount(), 0);
    EXPECT_EQ(sender.ep.NextSendSequence(), 600 % 255 + 1);
}

// Two endpoints joined by a link that loses, duplicates and reorders.
class LossyLink {
public:
    // Instead of using a socket, a send appends the bytes to the link's in-flight list, tagged
    // with the side that sent them.
    class End : public online::UDPPeer {
    public:
        End(LossyLink& link, int side) : link_(link), side_(side) {}
        bool Send(const uint8_t* bytes, size_t length) override {
            link_.inFlight_.push_back({side_, Bytes(bytes, bytes + length)});
            return true;
        }

    private:
        LossyLink& link_;
        int side_;
    };

    explicit LossyLink(uint32_t seed) : random_(seed) {}

    // Carries what is in flight to the far ends: 1% lost, 1% duplicated, 1%
    // held back a round.
    void Carry() {
        // Datagrams held back last round are taken first, so they arrive ahead of this round's
        // traffic, which is what reorders them.
        std::vector<std::pair<int, Bytes>> now;
        now.swap(late_);
        for (auto& d : inFlight_) {
            const int roll = static_cast<int>(random_() % 100);
            if (roll == 0)
                continue;
            // A duplicate pushes a copy here and then falls through, so the original is pushed as
            // well below, making two deliveries.
            if (roll == 1)
                now.push_back(d);
            if (roll == 2) {
                late_.push_back(d);
                continue;
            }
            now.push_back(std::move(d));
        }
        inFlight_.clear();
        // Side 0 sent it, so it goes to b; side 1's traffic goes to a.
        for (auto& [side, bytes] : now)
            (side == 0 ? b : a).Deliver(bytes.data(), bytes.size());
    }

    End a{*this, 0};
    End b{*this, 1};

private:
    std::mt19937 random_;
    std::vector<std::pair<int, Bytes>> inFlight_, late_;
};

class TmeLossyLink : public ::testing::TestWithParam<int32_t> {};

// 10000 messages of 1 to 1197 bytes are sent, with the sender's queue kept topped up to 100. Both
// ends must stay attached on every tick, so loss must never reach the resend limit. The loop is
// capped at 200000 ticks of 0.05.
TEST_P(TmeLossyLink, CarriesTenThousandMessagesExactlyOnceAndInOrder) {
    ManualClock clock;
    LossyLink link(12345);
    RecordingEndpoint sender, receiver;
    for (RecordingEndpoint* ep : {&sender, &receiver}) {
        ep->SetClock(ManualClock::Read, &clock);
        ep->SetPieceMode(GetParam());
    }
    sender.Attach(&link.a);
    receiver.Attach(&link.b);

    constexpr int kMessages = 10000;
    std::mt19937 sizes(99);
    std::vector<Bytes> expected;
    expected.reserve(kMessages);
    for (int i = 0; i < kMessages; ++i)
        expected.push_back(Pattern(1 + sizes() % 1197, static_cast<uint8_t>(i)));

    size_t next = 0;
    for (int tick = 0; tick < 200000 && receiver.delivered.size() < kMessages; ++tick) {
        while (next < expected.size() && sender.QueuedCount() < 100)
            ASSERT_TRUE(sender.Send(Packet(expected[next++])));
        clock.now += 0.05;
        sender.Update();
        receiver.Update();
        link.Carry();
        ASSERT_TRUE(sender.IsAttached() && receiver.IsAttached()) << "tick " << tick;
    }
    ASSERT_EQ(receiver.delivered.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(receiver.delivered[i], expected[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(WholeAndPieces, TmeLossyLink, ::testing::Values(0, 1));

}  // namespace
