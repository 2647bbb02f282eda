// The online access client endpoint, its login thread and its packets.
#include "online/online_access_client.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "assetdb/account_requests.h"
#include "foundation/data/tstream.h"
#include "foundation/diagnostics/log.h"
#include "foundation/workers/worker_pool.h"
#include "tags/binary_format.h"

namespace {

OnlineAccessClientEndpoint* gInstance = nullptr;
std::atomic<OnlinePageViewHook> gPageViewHook{nullptr};

// The smallest stream form of a versioned message: KUID, empty name, an
// "OCS$" header, version and flag.
constexpr int64_t kMinVersionedMessageSize = 8 + 4 + 16 + 4 + 1;

// Returns `def` on a short read and sets the stream's short-read error, so every later GetError
// check sees it. For example, an empty packet gives type 255 in HandlePacket, which matches no
// case and is ignored.
uint8_t ReadByte(TStream& stream, uint8_t def) {
    uint8_t b = def;
    if (stream.ReadBytes(&b, 1) != 1) {
        stream.SetError(TStream::kErrorShortRead);
        return def;
    }
    return b;
}

// Refuses to read a soup once an earlier field has already failed. Success needs both the soup
// read and a clean stream afterwards.
bool ReadSoupRecord(TStream& stream, Soup& soup) {
    if (stream.GetError() != 0)
        return false;
    return ReadBinarySoup(soup, stream) && stream.GetError() == 0;
}

// If the soup cannot be written, an empty Soup is written in its place.
void WriteSoupRecord(TStream& stream, const Soup& soup) {
    if (!WriteBinarySoup(soup, stream))
        WriteBinarySoup(Soup(), stream);
}

// The login attempts: the thread, the attempts started and the last one
// completed. The main thread reads the completed counter without the lock.
struct LoginAttempts {
    std::mutex lock;
    // One std::thread object is reused: each attempt move-assigns a new thread into it after the
    // old one is joined.
    std::thread* thread = nullptr;  // made on first use, never deleted
    // Set by StartLoginAttempt and cleared under the lock as the thread body's last step.
    bool running = false;
    int32_t started = 0;
    // Takes the value of `started` when a run ends. One run therefore completes every attempt
    // number handed out while it ran.
    std::atomic<int32_t> completed{0};
};

// The object is allocated once and never destroyed. A joinable std::thread is thus never destroyed
// at exit, which would call std::terminate.
LoginAttempts& Logins() {
    static LoginAttempts* attempts = new LoginAttempts;
    return *attempts;
}

// The login thread's body: the daemon logs the account in.
void OstiknetLoginAttemptClientThread() {
    // The login runs without the lock, so StartLoginAttempt can hand out more numbers meanwhile.
    // For example, if attempts 1 and 2 are issued during one run, `started` is 2 when it ends, and
    // both count as complete.
    RunAccountLoginAttempt();
    LoginAttempts& logins = Logins();
    std::lock_guard<std::mutex> hold(logins.lock);
    logins.completed.store(logins.started);
    logins.running = false;
}

}  // namespace

// A thread starts only when none is running. Otherwise the caller just gets the next number, which
// the running thread covers when it stores `completed`.
int32_t StartLoginAttempt() {
    LoginAttempts& logins = Logins();
    std::lock_guard<std::mutex> hold(logins.lock);
    if (!logins.running) {
        if (!logins.thread)
            logins.thread = new std::thread;
        // Move-assigning into a joinable std::thread would call std::terminate, so the finished
        // thread is joined first.
        if (logins.thread->joinable())
            logins.thread->join();  // finished: it cleared running last
        logins.running = true;
        *logins.thread = std::thread(OstiknetLoginAttemptClientThread);
    }
    // Numbers start at 1, so 0 never names an attempt. The endpoint uses 0 for "nothing awaited".
    return ++logins.started;
}

// `completed` is atomic so the main thread can read it lock-free. `>=` is used because `completed`
// jumps straight to the latest `started`.
bool IsLoginAttemptComplete(int32_t n) { return n == 0 || Logins().completed.load() >= n; }

OnlineAccessClientEndpoint* OnlineAccessClientInstance() { return gInstance; }

void SetOnlineAccessClientInstance(OnlineAccessClientEndpoint* endpoint) { gInstance = endpoint; }

void SetOnlinePageViewHook(OnlinePageViewHook hook) { gPageViewHook.store(hook); }

// ---- stream forms

void OnlineGroupMessage::Write(TStream& stream) const {
    asset.WriteToStream(stream);
    stream.WriteString(user);
    stream.WritePString(group);
    WriteSoupRecord(stream, soup);
}

bool OnlineGroupMessage::Read(TStream& stream) {
    asset = KUID::ReadFromStream(stream);
    stream.ReadString(user);
    stream.ReadPString(group);
    return ReadSoupRecord(stream, soup);
}

std::vector<OnlineGroupUser> ReadOnlineGroupUsers(TStream& stream) {
    std::vector<OnlineGroupUser> users;
    int16_t count = 0;
    stream.ReadInt16(count, 0);
    // The count is read as unsigned, so a stored -1 means 65535 users. The loop still ends at the
    // first stream error.
    const int n = static_cast<uint16_t>(count);
    for (int i = 0; i < n && stream.GetError() == 0; ++i) {
        OnlineGroupUser user;
        stream.ReadPString(user.name);
        user.status = ReadByte(stream, 0);
        stream.ReadInt32(user.flags, 0);
        // A user is kept only when all three fields read. An entry cut mid-way is dropped.
        if (stream.GetError() != 0)
            break;
        users.push_back(std::move(user));
    }
    return users;
}

void OnlineAccessClientEndpoint::Message::Write(TStream& stream) const {
    asset.WriteToStream(stream);
    stream.WriteString(user);
    WriteSoupRecord(stream, soup);
}

bool OnlineAccessClientEndpoint::Message::Read(TStream& stream) {
    asset = KUID::ReadFromStream(stream);
    stream.ReadString(user);
    return ReadSoupRecord(stream, soup);
}

void OnlineAccessClientEndpoint::VersionedMessage::Write(TStream& stream) const {
    // Field order is Message's fields, then version, then the flag byte. Read below must follow
    // the same order.
    Message::Write(stream);
    stream.WriteInt32(version);
    stream.WriteUInt8(senderModified ? 1 : 0);
}

bool OnlineAccessClientEndpoint::VersionedMessage::Read(TStream& stream) {
    if (!Message::Read(stream))
        return false;
    stream.ReadInt32(version, 0);
    // A missing flag byte reads as false but sets the stream error, so Read returns false.
    senderModified = ReadByte(stream, 0) != 0;
    return stream.GetError() == 0;
}

// ---- the endpoint

OnlineAccessClientEndpoint::OnlineAccessClientEndpoint(std::string host)
    : host_(std::move(host)), peer_(std::make_unique<online::UDPPeer>()), lastUpdateTime_(Now()) {}

// Disconnect runs first so groups get OnClosed while the endpoint is whole. Clearing `clients_`
// and `groups_` only drops the pointers. The socket is shut down after the peer has detached from
// it.
OnlineAccessClientEndpoint::~OnlineAccessClientEndpoint() {
    Disconnect();
    storedMessages_.clear();
    clients_.clear();
    groups_.clear();
    peer_->Detach();
    socket_.Shutdown();
}

// Takes effect only at the next Connect, whose Bind uses these values.
void OnlineAccessClientEndpoint::SetServiceForTest(std::string host, uint16_t port) {
    host_ = std::move(host);
    port_ = port;
}

void OnlineAccessClientEndpoint::UsePeerForTest(std::unique_ptr<online::UDPPeer> peer) {
    // The old peer is closed and detached before it is replaced and destroyed.
    Close();
    peer_->Detach();
    peer_ = std::move(peer);
}

void OnlineAccessClientEndpoint::ReadAccount() {
    OnlineAccount account = ReadOnlineAccount();
    profileName_ = std::move(account.profileName);
    accountToken_ = std::move(account.token);
}

bool OnlineAccessClientEndpoint::Connect(bool force) {
    // Returns false without touching anything while a link is in progress, unless forced.
    if (!force && (status_ == kConnecting || status_ == kOnline))
        return false;
    // The account is re-read on every call, so a token stored by a finished login attempt is
    // picked up.
    ReadAccount();
    if (profileName_.empty()) {
        VelmarLog("OnlineAccessClientEndpoint::Connect> empty profile name");
        status_ = kNoProfile;
        return false;
    }
    Disconnect();
    status_ = kConnecting;
    // Status stays kConnecting with an attempt awaited. Update calls Connect(true) once that
    // attempt completes.
    if (accountToken_.empty()) {
        VelmarLog("OnlineAccessClientEndpoint::Connect> not yet authenticated with ostiknet");
        loginAttemptAwaited_ = StartLoginAttempt();
        return false;
    }
    socket_.Open();
    SetPieceMode(1);
    online::SetHostLookupEnabled(true);
    (void)peer_->Bind(host_, port_, &socket_);  // unresolved: the TME timers end the link
    Attach(peer_.get());
    status_ = kConnecting;
    SetKey(std::string());

    auto* packet = new online::TMEPacket;
    packet->WriteUInt8(kLogin);
    packet->WriteString(profileName_);
    packet->WriteString(ApplicationName());
    packet->WriteInt32(0);  // application-record float 0.0
    packet->WriteInt32(0);
    packet->WriteUInt8(0);
    packet->WriteString(GetConnectionId());
    packet->WriteUInt8(4);
    Send(packet);
    return true;
}

void OnlineAccessClientEndpoint::Disconnect() {
    // The walk runs backwards and re-checks the size because OnClosed may remove groups. For
    // example, with 3 groups where group 2 removes itself and group 1, i=1 fails the check and i=0
    // still runs.
    for (size_t i = groups_.size(); i-- > 0;) {
        if (i < groups_.size())
            groups_[i]->OnClosed();
    }
    // Clearing the awaited attempt keeps Update from reconnecting after a deliberate disconnect.
    loginAttemptAwaited_ = 0;
    Close();
    peer_->Detach();
    hourBudget_ = 0;
    minuteBudget_ = 0;
    status_ = kIdle;
}

void OnlineAccessClientEndpoint::OnLinkClosed() {
    // Only a live or pending link becomes kLinkLost. A status such as kRefused or kLoginFailed is
    // kept.
    if (status_ == kConnecting || status_ == kOnline)
        status_ = kLinkLost;
}

void OnlineAccessClientEndpoint::Update() {
    const double now = Now();
    const float elapsed = static_cast<float>(now - lastUpdateTime_);
    lastUpdateTime_ = now;
    // Budgets are bytes sent, and they drain linearly at the allowance rate. With the defaults,
    // one second drains 10,800,000/3600 = 3000 bytes per hour and 300,000/60 = 5000 bytes per
    // minute.
    hourBudget_ = std::max(0.0, hourBudget_ - (elapsed / 3600.0) * hourAllowance_);
    minuteBudget_ = std::max(0.0, minuteBudget_ - (elapsed / 60.0) * minuteAllowance_);
    // The reconnect delay counts down in seconds and stops at 0.
    reconnectDelay_ = std::max(0.0, reconnectDelay_ - elapsed);

    socket_.ReceiveSome();
    TMEEndpoint::Update();

    if (loginAttemptAwaited_ != 0 && IsLoginAttemptComplete(loginAttemptAwaited_)) {
        loginAttemptAwaited_ = 0;
        ReadAccount();
        // A token with no delay pending lets a still-connecting endpoint log in again. A failed
        // Connect then waits kReconnectDelay seconds. A missing token, or a token that arrives
        // while the delay still runs, ends a connecting endpoint as kRefused.
        if (!accountToken_.empty() && reconnectDelay_ <= 0) {
            if (status_ == kConnecting && !Connect(true))
                reconnectDelay_ = kReconnectDelay;
        } else if (status_ == kConnecting) {
            Disconnect();
            status_ = kRefused;
        }
    }
    // An unattached peer counts as a closed link only when no login attempt is awaited. The
    // no-token path of Connect therefore stays kConnecting.
    if ((status_ == kConnecting || status_ == kOnline) && loginAttemptAwaited_ == 0 &&
        !IsAttached())
        OnLinkClosed();
}

void OnlineAccessClientEndpoint::SetStatusOnline() {
    // The hook fires only on the transition into kOnline. A second login answer while online
    // reports nothing.
    const bool completed = status_ != kOnline;
    status_ = kOnline;
    if (completed) {
        if (OnlinePageViewHook hook = gPageViewHook.load())
            hook("velnet-online");
    }
}

void OnlineAccessClientEndpoint::RefuseLogin() {
    status_ = kRefused;
    // With the token cleared, the next Connect takes the no-token path and starts a new login
    // attempt.
    ReportRejectedToken(accountToken_);
    accountToken_.clear();
}

void OnlineAccessClientEndpoint::HandlePacket(online::TMEPacket& packet) {
    const uint8_t type = ReadByte(packet, 255);
    switch (type) {
    case kKeyAnswer: {
        std::string error, key;
        packet.ReadString(error);
        packet.ReadString(key);
        if (packet.GetError() != 0)
            return;
        // An error string means refusal. A failed SetKey or a missing token means login failure.
        // Otherwise the token goes back to the service.
        if (!error.empty()) {
            status_ = kRefused;
        } else if (!SetKey(key) || accountToken_.empty()) {
            status_ = kLoginFailed;
        } else {
            auto* answer = new online::TMEPacket;
            answer->WriteUInt8(kToken);
            answer->WriteString(accountToken_);
            Send(answer);
        }
        return;
    }
    case kLoginAnswer:
    case kLoginAnswerWithAllowance: {
        std::string error;
        packet.ReadString(error);
        // Every field is read before the error check, so a short packet changes nothing. The plain
        // answer's int32 and float are read and dropped. In the allowance form, a leading byte is
        // skipped and the first and third int32 become the minute and hour allowances; `b` is not
        // used.
        int32_t a = 0, b = 0, c = 0;
        if (type == kLoginAnswer) {
            float unused = 0;
            packet.ReadInt32(a, 0);
            packet.ReadFloat(unused, 0);
        } else {
            ReadByte(packet, 0);
            packet.ReadInt32(a, 0);
            packet.ReadInt32(b, 0);
            packet.ReadInt32(c, 0);
        }
        if (packet.GetError() != 0)
            return;
        if (!error.empty()) {
            RefuseLogin();
            return;
        }
        if (type == kLoginAnswerWithAllowance) {
            minuteAllowance_ = static_cast<uint32_t>(a);
            hourAllowance_ = static_cast<uint32_t>(c);
        }
        SetStatusOnline();
        return;
    }
    case kPlainMessage:
    case kVersionedMessage: {
        // The packet type picks the message class. A message that fails to read is dropped.
        std::unique_ptr<Message> message = type == kPlainMessage
                                               ? std::make_unique<Message>()
                                               : std::make_unique<VersionedMessage>();
        if (message->Read(packet))
            Deliver(std::move(message));
        return;
    }
    case kGroupOpened:
    case kGroupUsers: {
        Nimb::PString name;
        packet.ReadPString(name);
        if (packet.GetError() != 0)
            return;
        OnlineGroup* group = FindGroupByName(name);
        // The service is told to leave a group no local group claims. For kGroupOpened, the rest
        // of the packet is passed on as the user list.
        if (!group)
            LeaveGroup(name);
        else if (type == kGroupOpened)
            group->OnOpened(name, packet);
        else
            group->OnUsers(packet);
        return;
    }
    case kGroupLeave: {
        Nimb::PString name;
        packet.ReadPString(name);
        if (packet.GetError() != 0)
            return;
        // A leave for an unknown group is ignored.
        if (OnlineGroup* group = FindGroupByName(name))
            group->OnClosed();
        return;
    }
    case kGroupMessage: {
        auto message = std::make_unique<OnlineGroupMessage>();
        if (!message->Read(packet))
            return;
        if (OnlineGroup* group = FindGroupByName(message->group))
            group->OnGroupMessage(std::move(message));
        else
            LeaveGroup(message->group);
        return;
    }
    case kGroupCreate: {
        int32_t id = 0;
        Nimb::PString name;
        packet.ReadInt32(id, 0);
        packet.ReadPString(name);
        if (packet.GetError() != 0)
            return;
        OnlineGroup* found = nullptr;
        for (OnlineGroup* group : groups_) {
            // The answer is matched by the request id CreateGroup sent. An unmatched answer makes
            // the client leave that group by name.
            if (group->MatchesRequest(id)) {
                found = group;
                break;
            }
        }
        if (found)
            found->OnOpened(name, packet);
        else
            LeaveGroup(name);
        return;
    }
    default:
        return;  // unknown types are ignored
    }
}

void OnlineAccessClientEndpoint::Deliver(std::unique_ptr<Message> message) {
    for (OnlineAccessClientBase* client : clients_) {
        // Delivery needs full KUID equality and stops at the first matching client. If none
        // matches, the message is stored until AddClient replays it.
        if (client->Asset() == message->asset) {
            client->ReceiveMessage(std::move(message));
            return;
        }
    }
    VelmarLog("OnlineAccessClientEndpoint::HandlePacket> Storing Velnet message for %s",
              message->asset.GetTagString().c_str());
    storedMessages_.push_back(std::move(message));
}

OnlineAccessClientEndpoint::OnlineGroup* OnlineAccessClientEndpoint::FindGroupByName(
    const Nimb::PString& name) const {
    for (OnlineGroup* group : groups_)
        if (group->MatchesName(name))
            return group;
    return nullptr;
}

void OnlineAccessClientEndpoint::AddClient(OnlineAccessClientBase* client) {
    // A duplicate registration is ignored, but the replay still runs.
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end())
        clients_.push_back(client);
    const KUID& asset = client->Asset();
    for (size_t i = 0; i < storedMessages_.size();) {
        const KUID& kuid = storedMessages_[i]->asset;
        // Replay compares only userId and contentId, unlike Deliver's full equality.
        if (kuid.userId != asset.userId || kuid.contentId != asset.contentId) {
            ++i;
            continue;
        }
        VelmarLog("OnlineAccessClientEndpoint::AddClient> replaying stored message for %s",
                  kuid.GetTagString().c_str());
        // The message leaves the store before the handover, and `i` is not advanced because the
        // next message shifts into slot i.
        std::unique_ptr<Message> message = std::move(storedMessages_[i]);
        storedMessages_.erase(storedMessages_.begin() + static_cast<std::ptrdiff_t>(i));
        client->ReceiveMessage(std::move(message));
    }
}

void OnlineAccessClientEndpoint::RemoveClient(OnlineAccessClientBase* client) {
    clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
    // Backwards with a size re-check, as in Disconnect, since OnClientRemoved may change
    // `groups_`.
    for (size_t i = groups_.size(); i-- > 0;) {
        if (i < groups_.size())
            groups_[i]->OnClientRemoved(client);
    }
}

void OnlineAccessClientEndpoint::AddGroup(OnlineGroup* group) {
    if (std::find(groups_.begin(), groups_.end(), group) == groups_.end())
        groups_.push_back(group);
}

void OnlineAccessClientEndpoint::RemoveGroup(OnlineGroup* group) {
    groups_.erase(std::remove(groups_.begin(), groups_.end(), group), groups_.end());
}

int32_t OnlineAccessClientEndpoint::SendBudgeted(online::TMEPacket* packet, const KUID& asset,
                                                 const char* to, const char* logFormat) {
    std::unique_ptr<online::TMEPacket> owned(packet);
    // The check comes before this packet's size is added, so one send may overshoot. For example,
    // a minute budget of 299,000 plus a 5,000-byte packet gives 304,000. Sends are then refused
    // until 4,000 bytes drain, 0.8 s at 5000 per second.
    if (hourAllowance_ < hourBudget_ || minuteAllowance_ < minuteBudget_) {
        VelmarLog(logFormat, asset.GetTagString().c_str(), to);
        return kSendRefused;
    }
    const double size = static_cast<double>(owned->Size());
    if (!Send(owned.release()))
        return kSendRefused;
    // The budgets grow only when Send accepted the packet.
    hourBudget_ += size;
    minuteBudget_ += size;
    return kSendQueued;
}

int32_t OnlineAccessClientEndpoint::SendMessage(const KUID& asset, const std::string& user,
                                                const Soup& soup, bool senderModified) {
    // Nothing is built or counted while not online.
    if (status_ != kOnline)
        return kSendNotOnline;
    VersionedMessage message;
    message.asset = asset;
    message.user = user;
    message.soup = soup;
    message.version = 1;
    message.senderModified = senderModified;
    auto* packet = new online::TMEPacket;
    packet->WriteUInt8(kVersionedMessage);
    message.Write(*packet);
    return SendBudgeted(packet, asset, user.c_str(),
                        "OnlineAccessClientEndpoint::SendMessage> Velnet rate limit hit, "
                        "ignoring send attempt by asset %s to user %s");
}

int32_t OnlineAccessClientEndpoint::SendGroupMessage(const KUID& asset, const Nimb::PString& group,
                                                     const Soup& soup) {
    if (status_ != kOnline)
        return kSendNotOnline;
    OnlineGroupMessage message;
    message.asset = asset;
    message.group = group;
    message.soup = soup;
    auto* packet = new online::TMEPacket;
    packet->WriteUInt8(kGroupMessage);
    message.Write(*packet);
    return SendBudgeted(packet, asset, group.c_str(),
                        "OnlineAccessClientEndpoint::SendGroupMessage> Velnet rate limit hit, "
                        "ignoring send attempt by asset %s to group %s");
}

bool OnlineAccessClientEndpoint::OpenGroup(const Nimb::PString& name, int32_t mode) {
    auto* packet = new online::TMEPacket;
    packet->WriteUInt8(kGroupOpen);
    packet->WritePString(name);
    packet->WriteInt32(mode);
    return Send(packet);
}

int32_t OnlineAccessClientEndpoint::CreateGroup(int32_t mode) {
    // The id is returned whether or not Send succeeds.
    const int32_t id = ++groupRequestCounter_;
    auto* packet = new online::TMEPacket;
    packet->WriteUInt8(kGroupCreate);
    packet->WriteInt32(id);
    packet->WriteInt32(mode);
    Send(packet);
    return id;
}

void OnlineAccessClientEndpoint::LeaveGroup(const Nimb::PString& name) {
    // An empty name sends nothing, which also covers HandlePacket's leave calls for empty names.
    if (name.IsEmpty())
        return;
    auto* packet = new online::TMEPacket;
    packet->WriteUInt8(kGroupLeave);
    packet->WritePString(name);
    Send(packet);
}

void OnlineAccessClientEndpoint::SetGroupUser(const Nimb::PString& group, uint8_t change,
                                              const Nimb::PString& user) {
    auto* packet = new online::TMEPacket;
    packet->WriteUInt8(kGroupUsers);
    packet->WritePString(group);
    packet->WriteUInt8(change);
    packet->WritePString(user);
    Send(packet);
}

bool OnlineAccessClientEndpoint::SetGroupModeFlags(const Nimb::PString& group, int32_t a,
                                                   int32_t b) {
    auto* packet = new online::TMEPacket;
    packet->WriteUInt8(kGroupModeFlags);
    packet->WritePString(group);
    packet->WriteInt32(a);
    packet->WriteInt32(b);
    return Send(packet);
}

bool OnlineAccessClientEndpoint::SetGroupUserModeFlags(const Nimb::PString& group,
                                                       const Nimb::PString& user, int32_t a,
                                                       int32_t b) {
    auto* packet = new online::TMEPacket;
    packet->WriteUInt8(kGroupUserModeFlags);
    packet->WritePString(group);
    packet->WritePString(user);
    packet->WriteInt32(a);
    packet->WriteInt32(b);
    return Send(packet);
}

bool OnlineAccessClientEndpoint::LoadStoredMessages(TStream& stream) {
    int32_t format = 0;
    stream.ReadInt32(format, 0);
    if (stream.GetError() != 0 || format != 1)
        return false;
    // The store is cleared once the format word is 1, so a bad count after it leaves the store
    // empty and returns false.
    storedMessages_.clear();
    int32_t count = 0;
    stream.ReadInt32(count, 0);
    const int64_t left = stream.GetSize() - stream.Tell();
    // Each message takes at least kMinVersionedMessageSize (33) bytes. For example, 330 bytes left
    // allow at most 10 messages, and a negative count is refused.
    if (stream.GetError() != 0 || count < 0 || count > left / kMinVersionedMessageSize)
        return false;
    for (int32_t i = 0; i < count; ++i) {
        auto message = std::make_unique<VersionedMessage>();
        // A read error keeps the messages read before it and still returns true.
        if (!message->Read(stream))
            break;
        storedMessages_.push_back(std::move(message));
    }
    return true;
}

void OnlineAccessClientEndpoint::SaveStoredMessages(TStream& stream) const {
    stream.WriteInt32(1);
    stream.WriteInt32(static_cast<int32_t>(storedMessages_.size()));
    for (const std::unique_ptr<Message>& message : storedMessages_) {
        // Every message is saved in versioned form. A plain message gets version 0 and a false
        // flag, so a reloaded store holds only VersionedMessage objects.
        if (const auto* versioned = dynamic_cast<const VersionedMessage*>(message.get())) {
            versioned->Write(stream);
        } else {
            VersionedMessage plain;
            plain.asset = message->asset;
            plain.user = message->user;
            plain.soup = message->soup;
            plain.Write(stream);
        }
    }
}
