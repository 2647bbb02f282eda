// OnlineAccessClientEndpoint: the process-wide client of the messaging
// service. It logs in with the account the asset-database daemon holds,
// keeps one TME link to the service, routes person-to-person messages to the
// registered clients by asset KUID (storing those nobody waits for), carries
// the group protocol for the script groups and keeps outgoing traffic within
// a byte budget per minute and per hour.
//
// The account token goes on the wire in the login answer as the protocol
// has it; neither it nor the scrambling key is ever logged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernel/pstring.h"
#include "foundation/data/kuid.h"
#include "online/tme_endpoint.h"
#include "online/udp_transport.h"
#include "tags/soup.h"

class TStream;
class OnlineAccessClientBase;

// One message of a group: the group's name, the sending user, the soup and
// the sending asset.
struct OnlineGroupMessage {
    Nimb::PString group;
    std::string user;
    Soup soup;
    KUID asset;

    void Write(TStream& stream) const;
    // False when the stream ran short or the soup did not read.
    bool Read(TStream& stream);
};

// One user of a group's user list as the server reports it.
struct OnlineGroupUser {
    Nimb::PString name;
    uint8_t status = 0;  // 255: removed
    int32_t flags = 0;
};

// Reads a user list (u16 count, then name, status byte, int32 flags per
// user). A list cut short gives the users read whole before the cut.
std::vector<OnlineGroupUser> ReadOnlineGroupUsers(TStream& stream);

class OnlineAccessClientEndpoint : public online::TMEEndpoint {
public:
    enum Status : int32_t {
        kNoProfile = 0,
        kIdle = 1,
        kLoginFailed = 2,
        kRefused = 3,
        kLinkLost = 5,
        kConnecting = 6,
        kOnline = 7,
    };
    // Results of the sends.
    static constexpr int32_t kSendQueued = 0;
    static constexpr int32_t kSendNotOnline = 1;
    static constexpr int32_t kSendRefused = 4;

    static constexpr uint16_t kServicePort = 5251;
    static constexpr double kDefaultMinuteAllowance = 300000.0;
    static constexpr double kDefaultHourAllowance = 10800000.0;
    static constexpr double kReconnectDelay = 10.0;

    // Packet types.
    enum PacketType : uint8_t {
        kKeyAnswer = 1,
        kToken = 2,
        kLoginAnswer = 3,
        kLoginAnswerWithAllowance = 4,
        kPlainMessage = 10,
        kVersionedMessage = 11,
        kGroupOpened = 21,
        kGroupLeave = 22,
        kGroupUsers = 23,
        kGroupMessage = 24,
        kGroupModeFlags = 25,
        kGroupUserModeFlags = 26,
        kGroupOpen = 28,
        kGroupCreate = 29,
        kLogin = 31,
    };

    // A person-to-person message: the other user, the soup and the asset.
    class Message {
    public:
        virtual ~Message() = default;
        // KUID, user name, soup.
        virtual void Write(TStream& stream) const;
        // False when the stream ran short or the soup did not read.
        virtual bool Read(TStream& stream);

        std::string user;
        Soup soup;
        KUID asset;
    };

    // A message with the sender's version and whether the sending asset is
    // locally modified; stream form: Message, int32 version, one byte.
    class VersionedMessage : public Message {
    public:
        void Write(TStream& stream) const override;
        bool Read(TStream& stream) override;

        int32_t version = 0;
        bool senderModified = false;
    };

    // What a script group is to the endpoint.
    class OnlineGroup {
    public:
        virtual ~OnlineGroup() = default;
        virtual bool MatchesRequest(int32_t requestId) = 0;
        // The rest of the stream is the group's user list.
        virtual void OnOpened(const Nimb::PString& name, TStream& users) = 0;
        virtual void OnUsers(TStream& users) = 0;
        virtual void OnClosed() = 0;
        virtual void OnClientRemoved(OnlineAccessClientBase* client) = 0;
        virtual bool MatchesName(const Nimb::PString& name) = 0;
        virtual void OnGroupMessage(std::unique_ptr<OnlineGroupMessage> message) = 0;
    };

    explicit OnlineAccessClientEndpoint(std::string host);
    ~OnlineAccessClientEndpoint() override;

    // Logs in; false when nothing was sent (see the status).
    bool Connect(bool force);
    void Disconnect();
    void Update() override;
    void HandlePacket(online::TMEPacket& packet) override;
    // A connecting or online link that closes is lost.
    void OnLinkClosed() override;

    int32_t GetStatus() const { return status_; }

    void AddClient(OnlineAccessClientBase* client);
    void RemoveClient(OnlineAccessClientBase* client);
    bool HasClients() const { return !clients_.empty(); }

    int32_t SendMessage(const KUID& asset, const std::string& user, const Soup& soup,
                        bool senderModified);
    int32_t SendGroupMessage(const KUID& asset, const Nimb::PString& group, const Soup& soup);

    bool OpenGroup(const Nimb::PString& name, int32_t mode);
    // The new request id (the first is 1).
    int32_t CreateGroup(int32_t mode);
    void LeaveGroup(const Nimb::PString& name);
    void SetGroupUser(const Nimb::PString& group, uint8_t change, const Nimb::PString& user);
    bool SetGroupModeFlags(const Nimb::PString& group, int32_t a, int32_t b);
    bool SetGroupUserModeFlags(const Nimb::PString& group, const Nimb::PString& user, int32_t a,
                               int32_t b);

    // The script groups register and leave here.
    void AddGroup(OnlineGroup* group);
    void RemoveGroup(OnlineGroup* group);

    // Stored-message stream: int32 1, int32 count, count versioned messages.
    // Loading reads nothing unless the first word is 1; it then replaces the
    // store, stopping at the first stream error and refusing a count the
    // stream cannot hold. False when nothing was read.
    bool LoadStoredMessages(TStream& stream);
    void SaveStoredMessages(TStream& stream) const;

    const std::string& ServiceHost() const { return host_; }
    uint16_t ServicePort() const { return port_; }

    // State, for the script classes, tests and diagnostics.
    double MinuteAllowance() const { return minuteAllowance_; }
    double HourAllowance() const { return hourAllowance_; }
    double MinuteBudget() const { return minuteBudget_; }
    double HourBudget() const { return hourBudget_; }
    double ReconnectDelay() const { return reconnectDelay_; }
    const std::string& ProfileName() const { return profileName_; }
    bool HasAccountToken() const { return !accountToken_.empty(); }
    int32_t LoginAttemptAwaited() const { return loginAttemptAwaited_; }
    size_t StoredMessageCount() const { return storedMessages_.size(); }
    const Message& StoredMessage(size_t i) const { return *storedMessages_[i]; }
    size_t ClientCount() const { return clients_.size(); }
    size_t GroupCount() const { return groups_.size(); }

    // For tests: another server address, and a peer that stands in for the
    // real one (a simulated link).
    void SetServiceForTest(std::string host, uint16_t port);
    void UsePeerForTest(std::unique_ptr<online::UDPPeer> peer);
    online::UDPPeer& ServerPeer() { return *peer_; }
    online::UDPSocket& ClientSocket() { return socket_; }

private:
    void SetStatusOnline();
    void RefuseLogin();
    void Deliver(std::unique_ptr<Message> message);
    OnlineGroup* FindGroupByName(const Nimb::PString& name) const;
    int32_t SendBudgeted(online::TMEPacket* packet, const KUID& asset, const char* to,
                         const char* logFormat);
    void ReadAccount();

    std::string host_;
    uint16_t port_ = kServicePort;
    std::vector<OnlineGroup*> groups_;
    double minuteAllowance_ = kDefaultMinuteAllowance;
    double hourAllowance_ = kDefaultHourAllowance;
    double reconnectDelay_ = 0;
    int32_t status_ = kIdle;
    // Declared before the peer: the peer leaves the socket as it goes.
    online::UDPSocket socket_;
    std::unique_ptr<online::UDPPeer> peer_;
    double lastUpdateTime_ = 0;
    double hourBudget_ = 0;
    double minuteBudget_ = 0;
    int32_t loginAttemptAwaited_ = 0;
    std::string profileName_;
    std::string accountToken_;
    int32_t groupRequestCounter_ = 0;
    std::vector<std::unique_ptr<Message>> storedMessages_;
    std::vector<OnlineAccessClientBase*> clients_;
};

// A receiver of person-to-person messages: one per script OnlineAccess
// object, registered for its asset's KUID.
class OnlineAccessClientBase {
public:
    explicit OnlineAccessClientBase(const KUID& asset) : asset_(asset) {}
    virtual ~OnlineAccessClientBase() = default;
    // Takes the message.
    virtual void ReceiveMessage(std::unique_ptr<OnlineAccessClientEndpoint::Message> message) = 0;
    const KUID& Asset() const { return asset_; }

private:
    KUID asset_;
};

// The account login attempts, run by the daemon on one login thread.
// Starts (or starts again) the thread; the number of the attempt.
int32_t StartLoginAttempt();
// True for 0, else when the attempt numbered n has completed.
bool IsLoginAttemptComplete(int32_t n);

// The one endpoint of the program, set by whoever builds it.
OnlineAccessClientEndpoint* OnlineAccessClientInstance();
void SetOnlineAccessClientInstance(OnlineAccessClientEndpoint* endpoint);

// Reports a page view of a section; set by the program at start-up. The
// endpoint reports "velnet-online" once per completed login.
using OnlinePageViewHook = void (*)(const char* section);
void SetOnlinePageViewHook(OnlinePageViewHook hook);
