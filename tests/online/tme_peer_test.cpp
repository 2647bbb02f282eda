// The TME endpoint over real loopback UDP against tests/peers/tme_peer.py, a
// separate implementation of the far end: echoes, wrap-around, pieces on the
// wire, payload limits, held delivery, control packets, fresh
// acknowledgements and scrambling in both key orders.
#include "online/tme_endpoint.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/online/tme_test_support.h"
#include "tests/patcher/support/peer_process.h"

namespace {

using namespace tmetest;

// The peer's record of one datagram it received.
struct WireLine {
    // Parsed from the peer's `{"in"` record lines. Field gives -2 for a key that is absent.
    int seq, ack, piece, len;  // piece -1 in whole form
};

// Finds `"key": ` and parses the integer after it; the offset key.size() + 4 skips the two quotes,
// the colon and the space. A value starting with 'n' (null) yields -1, and a missing key yields
// -2.
int Field(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos)
        return -2;
    const char* p = line.c_str() + at + key.size() + 4;
    return *p == 'n' ? -1 : std::atoi(p);
}

// Two lowercase hex digits per byte, high nibble first; for example, {0x0a, 0xff} becomes "0aff".
std::string Hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A peer that keeps a copy of every datagram it sends.
class WatchedPeer : public online::UDPPeer {
public:
    // Keeps a copy of the datagram, then sends it on through the real peer.
    bool Send(const uint8_t* bytes, size_t length) override {
        sent.emplace_back(bytes, bytes + length);
        return online::UDPPeer::Send(bytes, length);
    }
    std::vector<Bytes> sent;
};

class TmePeerTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { Start(GetParam()); }

    void Start(const std::string& mode) {
        namespace fs = std::filesystem;
        // mkdtemp overwrites the trailing XXXXXX in place, which is why it is given the string's
        // own writable buffer.
        dir_ = (fs::temp_directory_path() / "velmar-tme-XXXXXX").string();
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
        record_ = dir_ + "/record.jsonl";
        peerProcess_ = std::make_unique<testutil::PeerProcess>(
            VELMAR_PYTHON, "tme_peer.py",
            std::vector<std::string>{"--mode", mode, "--record", record_});
        const int port = peerProcess_->port();
        ASSERT_NE(port, 0);
        socket_.Open();
        ASSERT_TRUE(socket_.IsOpen());
        online::SocketAddress address{};
        address.family = platform::udp::kFamilyIPv4;
        address.port = platform::udp::HostToNetwork16(static_cast<uint16_t>(port));
        // 0x7F000001 is the IPv4 loopback address, converted to network byte order like the port.
        address.address = platform::udp::HostToNetwork32(0x7F000001u);
        peer_.BindAddress(address, &socket_);
        ep_.SetClock(ManualClock::Read, &clock_);
        ep_.SetPieceMode(mode == "piece" ? 1 : 0);
        ep_.Attach(&peer_);
    }

    void TearDown() override {
        // The endpoint is closed first so its close notice goes out while the peer is still
        // running.
        ep_.Close();
        peerProcess_.reset();  // the peer writes its record line by line
        std::error_code ignored;
        // A failed test keeps the peer's record for a look.
        if (HasFailure())
            std::cerr << "peer record kept in " << dir_ << "\n";
        else
            std::filesystem::remove_all(dir_, ignored);
    }

    // Reads, updates and advances the clock by `step` per round until `done`
    // holds; false after a generous deadline.
    bool Pump(const std::function<bool()>& done, double step = 0.05) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // Up to one batch of datagrams is read per round, bumping `receiveCall` before each
            // read so that every delivery can be tied to the read that caused it. Reading stops at
            // the first read that finds nothing.
            for (int i = 0; i < online::UDPSocket::kReceiveBatch; ++i) {
                ++ep_.receiveCall;
                if (!socket_.ReceiveOne())
                    break;
            }
            // WaitRecord uses a step of 0, so the endpoint's timers do not move while the test
            // waits for the peer's record.
            clock_.now += step;
            ep_.Update();
            if (done())
                return true;
            platform::udp::WaitReadable(socket_.Handle(), 5);
        }
        return false;
    }

    void Send(const Bytes& payload) {
        ASSERT_TRUE(ep_.Send(Packet(payload)));
        ep_.Update();
    }

    // Sends one message and waits for its echo.
    void RoundTrip(const Bytes& payload) {
        // Counts deliveries before sending, so the echo is the first new delivery after this
        // point.
        const size_t before = ep_.delivered.size();
        Send(payload);
        ASSERT_TRUE(Pump([&] { return ep_.delivered.size() > before; })) << "no echo";
        EXPECT_EQ(ep_.delivered.back(), payload);
    }

    std::vector<std::string> Lines() {
        std::ifstream in(record_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::vector<WireLine> Wire() {
        std::vector<WireLine> out;
        for (const std::string& line : Lines())
            if (line.rfind("{\"in\"", 0) == 0)
                out.push_back({Field(line, "seq"), Field(line, "ack"), Field(line, "piece"),
                               Field(line, "len")});
        return out;
    }

    // Payloads the peer delivered, in order, as hex.
    std::vector<std::string> PeerMessages() {
        std::vector<std::string> out;
        for (const std::string& line : Lines()) {
            if (line.rfind("{\"msg\"", 0) != 0)
                continue;
            // The + 8 skips the prefix `"hex": "`, leaving only the digits up to the closing
            // quote.
            const size_t p = line.find("\"hex\": \"") + 8;
            out.push_back(line.substr(p, line.find('"', p) - p));
        }
        return out;
    }

    // Waits for the peer's record to satisfy `done`.
    bool WaitRecord(const std::function<bool()>& done) { return Pump(done, 0); }

    std::string dir_, record_;
    std::unique_ptr<testutil::PeerProcess> peerProcess_;
    online::UDPSocket socket_;
    WatchedPeer peer_;
    ManualClock clock_;
    RecordingEndpoint ep_;
};

TEST_P(TmePeerTest, EchoesWrapSequenceNumbersFrom255To1BothWays) {
    for (int i = 0; i < 300; ++i)
        ASSERT_NO_FATAL_FAILURE(RoundTrip(Pattern(1 + i % 200, static_cast<uint8_t>(i)))) << i;
    ASSERT_EQ(ep_.sequences.size(), 300u);
    for (size_t i = 0; i < 300; ++i)
        EXPECT_EQ(ep_.sequences[i], i % 255 + 1) << i;
    EXPECT_EQ(ep_.NextSendSequence(), 300 % 255 + 1);
    EXPECT_EQ(ep_.ExpectedSequence(), 300 % 255 + 1);
    // The peer saw the client's numbers run 254, 255, 1, 2 and never 0.
    std::vector<int> numbers;
    // Control packets are skipped, and repeats caused by resends are collapsed into one entry.
    for (const WireLine& w : Wire())
        if (w.seq != 0 && (numbers.empty() || numbers.back() != w.seq))
            numbers.push_back(w.seq);
    auto at = std::find(numbers.begin(), numbers.end(), 255);
    ASSERT_NE(at, numbers.end());
    ASSERT_GE(numbers.end() - at, 3);
    EXPECT_EQ(at[-1], 254);
    EXPECT_EQ(at[1], 1);
    EXPECT_EQ(at[2], 2);
}

TEST_P(TmePeerTest, HeldMessagesAreDeliveredInTheReceiveCallThatFillsTheGap) {
    // The peer sends the three echoes last first. They carry sequences 1, 2 and 3, and all of them
    // come out in the same receive call.
    Send(Text("!tme reversed 61 62 63"));
    ASSERT_TRUE(Pump([&] { return ep_.delivered.size() == 3; }));
    EXPECT_EQ(ep_.delivered, (std::vector<Bytes>{{'a'}, {'b'}, {'c'}}));
    EXPECT_EQ(ep_.sequences, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(ep_.callOfDelivery[0], ep_.callOfDelivery[1]);
    EXPECT_EQ(ep_.callOfDelivery[1], ep_.callOfDelivery[2]);
}

TEST_P(TmePeerTest, AOneByteControlPacketClosesTheLinkATwoByteOneIsIgnored) {
    // The test name says this two-byte control packet must be ignored, so the link stays up for
    // the following round trip. The one-byte packet after it closes the link.
    Send(Text("!tme ctl 0000"));
    ASSERT_NO_FATAL_FAILURE(RoundTrip(Text("still here")));
    EXPECT_TRUE(ep_.IsAttached());
    Send(Text("!tme ctl 00"));
    ASSERT_TRUE(Pump([&] { return !ep_.IsAttached(); }));
    // The client's own close notice reached the peer.
    ASSERT_TRUE(WaitRecord([&] {
        for (const std::string& line : Lines())
            if (line == "{\"closed\": true}")
                return true;
        return false;
    }));
}

TEST_P(TmePeerTest, ADuplicateBringsAFreshAcknowledgementAtTheNextUpdateAfterOneSecond) {
    Send(Text("m"));
    // Step 0 keeps the clock at 0 so the ack is sent at 1.5 s; the duplicate then clears AckSent,
    // and a fresh ack goes out only once a second has passed since the last send.
    ASSERT_TRUE(Pump([&] { return ep_.delivered.size() == 1; }, 0));
    clock_.now = 1.5;
    ep_.Update();
    ASSERT_EQ(ep_.AckSent(), 1);
    Send(Text("!tme dup"));
    ASSERT_TRUE(Pump([&] { return ep_.AckSent() == 0; }, 0));
    clock_.now = 2.4;
    ep_.Update();
    EXPECT_EQ(ep_.AckSent(), 0);
    clock_.now = 2.6;
    ep_.Update();
    EXPECT_EQ(ep_.AckSent(), 1);
    auto acks = [&] {
        int n = 0;
        for (const WireLine& w : Wire())
            n += w.seq == 0 && w.ack == 1 && w.len == 0;
        return n;
    };
    EXPECT_TRUE(WaitRecord([&] { return acks() == 2; })) << acks();
    EXPECT_EQ(ep_.delivered.size(), 1u);
}

TEST_P(TmePeerTest, ScrambledMessagesRoundTripInBothKeyOrders) {
    EXPECT_FALSE(ep_.SetKey("1234567"));
    EXPECT_EQ(ep_.GetKey(), "");
    ASSERT_NO_FATAL_FAILURE(RoundTrip(Text("plain")));

    const std::string id = ep_.GetConnectionId();
    // The peer is given the connection id as hex along with the key before the endpoint sets the
    // same key. A seven-character key was refused above and left the key empty.
    Send(Text("!tme key " + Hex(Bytes(id.begin(), id.end())) + " velmar-key"));
    ASSERT_TRUE(ep_.SetKey("velmar-key"));
    const size_t firstScrambled = peer_.sent.size();
    std::vector<Bytes> plain;
    for (size_t size : {1, 17, 700, 1500, 3000})
        plain.push_back(Pattern(size, static_cast<uint8_t>(size)));
    for (const Bytes& p : plain)
        ASSERT_NO_FATAL_FAILURE(RoundTrip(p));
    // The peer unscrambled each with (connection id + key), in order.
    const std::vector<std::string> seen = PeerMessages();
    ASSERT_GE(seen.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i)
        EXPECT_EQ(seen[seen.size() - plain.size() + i], Hex(plain[i])) << i;
    // What went on the wire was not the plain text.
    for (size_t i = firstScrambled; i < peer_.sent.size(); ++i)
        EXPECT_EQ(Hex(peer_.sent[i]).find(Hex(Bytes(plain[2].begin(), plain[2].begin() + 32))),
                  std::string::npos);

    // Scrambled echoes arriving last first are unscrambled in number order.
    const size_t before = ep_.delivered.size();
    Send(Text("!tme reversed 6f6e65 74776f 7468726565"));
    ASSERT_TRUE(Pump([&] { return ep_.delivered.size() == before + 3; }));
    EXPECT_EQ(ep_.delivered[before], Text("one"));
    EXPECT_EQ(ep_.delivered[before + 1], Text("two"));
    EXPECT_EQ(ep_.delivered[before + 2], Text("three"));

    // A resend repeats the stored scrambled bytes.
    Send(Text("!tme quiet"));
    ASSERT_TRUE(WaitRecord([&] { return PeerMessages().back() == Hex(Text("!tme quiet")); }));
    // The number is taken before sending, so it belongs to "again and again".
    const uint8_t seq = ep_.NextSendSequence();
    Send(Text("again and again"));
    // Moving the clock by 2.5 s passes the first 2-second resend gap. The second Update then
    // resends this message, whose stored body is compared against the first copy below.
    clock_.now += 2.5;
    ep_.Update();  // one resend per update: the unacknowledged "quiet" goes first
    ep_.Update();
    std::vector<Bytes> copies;
    // Piece form has a three-byte header and whole form a two-byte one.
    const size_t header = ep_.PieceMode() == 1 ? 3 : 2;
    for (const Bytes& d : peer_.sent)
        if (d[0] == seq)
            copies.emplace_back(d.begin() + header, d.end());
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0], copies[1]);
    EXPECT_NE(copies[0], Text("again and again"));
}

INSTANTIATE_TEST_SUITE_P(Forms, TmePeerTest, ::testing::Values("whole", "piece"));

class TmePeerPieces : public TmePeerTest {};

TEST_P(TmePeerPieces, PiecesOnTheWireSplitEvenly) {
    const std::vector<size_t> sizes = {1, 1197, 2000, 2395};
    for (size_t size : sizes)
        ASSERT_NO_FATAL_FAILURE(RoundTrip(Pattern(size, 3)));
    // Maps each sequence number to its (piece byte, length) pairs; for example, 2000 bytes gives
    // 0x00 with 1000, then 0x81 with 1000.
    const std::map<int, std::vector<std::pair<int, int>>> expected = {
        {1, {{0x80, 1}}},
        {2, {{0x80, 1197}}},
        {3, {{0x00, 1000}, {0x81, 1000}}},
        {4, {{0x00, 798}, {0x01, 798}, {0x82, 799}}}};
    std::map<int, std::vector<std::pair<int, int>>> seen;
    for (const WireLine& w : Wire()) {
        // Once a sequence has as many entries as expected, any later line for it is a resend and
        // is skipped.
        if (w.seq == 0 || seen[w.seq].size() == expected.at(w.seq).size())
            continue;  // control packets and resends
        seen[w.seq].push_back({w.piece, w.len});
    }
    EXPECT_EQ(seen, expected);
}

// Only the piece form is run here.
TEST_P(TmePeerPieces, APayloadOf65536IsAcceptedAndOf65537Dropped) {
    Send(Text("!tme big 65536"));
    ASSERT_TRUE(Pump([&] { return ep_.delivered.size() == 1; }));
    Bytes big(65536);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(ep_.delivered[0], big);
    Send(Text("!tme big 65537"));
    // The 65537-byte message is dropped, so sequence 2 never completes. The echo of "after", with
    // sequence 3, stays held, and the next expected number remains 2.
    Send(Text("after"));
    // The echo after the dropped message waits, held, behind the gap.
    ASSERT_TRUE(Pump([&] { return ep_.IsHeld(3); }));
    EXPECT_EQ(ep_.delivered.size(), 1u);
    EXPECT_EQ(ep_.ExpectedSequence(), 2);
}

INSTANTIATE_TEST_SUITE_P(Piece, TmePeerPieces, ::testing::Values("piece"));

}  // namespace
