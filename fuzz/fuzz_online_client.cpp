// Fuzzes the online access client's handling of server packets (every
// type, through the endpoint, with a client and two groups registered) and
// the stored-message stream loader.
//
// Input: one byte of options; bit 0 set: the rest is a stored-message
// stream, loaded and saved again. Otherwise the rest is frames of a 2-byte
// length and that many payload bytes, each handled as one delivered packet.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "online/online_access_client.h"

namespace {

struct NullPeer : online::UDPPeer {
    bool Send(const uint8_t*, size_t) override { return true; }
};

struct Client : OnlineAccessClientBase {
    using OnlineAccessClientBase::OnlineAccessClientBase;
    void ReceiveMessage(std::unique_ptr<OnlineAccessClientEndpoint::Message> message) override {
        if (!message)
            std::abort();
        ++received;
    }
    int received = 0;
};

struct Group : OnlineAccessClientEndpoint::OnlineGroup {
    explicit Group(const char* n) : name(n) {}
    bool MatchesRequest(int32_t id) override { return id == 1; }
    void OnOpened(const Nimb::PString& n, TStream& users) override {
        name = n;
        OnUsers(users);
    }
    void OnUsers(TStream& users) override {
        for (const OnlineGroupUser& user : ReadOnlineGroupUsers(users))
            if (user.name.Length() > TStream::kMaxStringRecord)
                std::abort();
    }
    void OnClosed() override {}
    void OnClientRemoved(OnlineAccessClientBase*) override {}
    bool MatchesName(const Nimb::PString& n) override { return n == name; }
    void OnGroupMessage(std::unique_ptr<OnlineGroupMessage> message) override {
        if (!message)
            std::abort();
    }
    Nimb::PString name;
};

double gNow = 0;
double ReadClock(void*) { return gNow; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    OnlineAccessClientEndpoint ep("fuzz.invalid");
    ep.SetClock(ReadClock, nullptr);
    if (data[0] & 1) {
        online::TMEPacket file(data + 1, size - 1);
        ep.LoadStoredMessages(file);
        online::TMEPacket out;
        ep.SaveStoredMessages(out);
        return 0;
    }
    auto peer = std::make_unique<NullPeer>();
    NullPeer* raw = peer.get();
    ep.UsePeerForTest(std::move(peer));
    ep.SetPieceMode(1);
    ep.Attach(raw);
    Client client(KUID(1, 2, 0));
    ep.AddClient(&client);
    Group named("g"), created("");
    ep.AddGroup(&named);
    ep.AddGroup(&created);
    size_t at = 1;
    while (at + 2 <= size) {
        size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        if (length > size - at)
            length = size - at;
        online::TMEPacket packet(data + at, length);
        ep.HandlePacket(packet);
        at += length;
    }
    ep.RemoveGroup(&named);
    ep.RemoveGroup(&created);
    ep.RemoveClient(&client);
    return 0;
}
