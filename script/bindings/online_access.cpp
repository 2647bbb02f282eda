// GSOOnlineAccess: the OnlineAccess natives, the offline boxes and the
// stored-message file.
#include "script/bindings/online_access.h"

#include <algorithm>
#include <cstdint>

#include "assetdb/account_requests.h"
#include "assetdb/asset_requests.h"
#include "assetdb/install_paths.h"
#include "assetdb/settings_requests.h"
#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/file_utils.h"
#include "foundation/data/tbuffer.h"
#include "foundation/data/tfile.h"
#include "foundation/diagnostics/log.h"
#include "online/tme_endpoint.h"
#include "script/bindings/online_group.h"
#include "script/bindings/params.h"
#include "script/bindings/soup_object.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/script_string.h"
#include "tags/text_format.h"

using GSRuntime::GSStack;

// The script class looked up by FindClass; while it is null, GetForAsset makes no object and
// answers null.
GSRuntime::GSClass* GSOOnlineAccess::class_ = nullptr;

namespace {

// The TFile open flags used to read and to write the stored-message file.
constexpr unsigned kFileRead = 0x20;
constexpr unsigned kFileWrite = 0x101;
// A larger file is not read.
constexpr int64_t kMaxStoredMessagesFile = int64_t{1} << 30;

// Every live GSOOnlineAccess: the constructor appends itself and the destructor removes itself.
// The vector is allocated once and never destroyed, so it stays valid in destructors that run
// during process teardown.
std::vector<GSOOnlineAccess*>& Objects() {
    static std::vector<GSOOnlineAccess*>* list = new std::vector<GSOOnlineAccess*>;
    return *list;
}

// The offline boxes.
Soup& OfflineInbox() {
    static Soup* box = new Soup;
    return *box;
}
Soup& OfflineOutbox() {
    static Soup* box = new Soup;
    return *box;
}
// The bytes of the text file the outbox is saved as (0 while it holds no
// message): its bound counts every message since the box was read.
std::uint64_t& OutboxText() {
    static std::uint64_t bytes = 0;
    return bytes;
}

// File names inside the cache folder; none is touched while CacheFile answers an empty path.
constexpr const char* kInboxFile = "offline-inbox.vbox";
constexpr const char* kOutboxFile = "offline-outbox.vbox";
constexpr const char* kStoredMessagesFile = "oa_messages.dat";

// A file of the cache folder; empty while UserData is not known.
Nimb::File::Path CacheFile(const char* name) {
    Nimb::File::Path path = GetCacheFolderPath();
    if (!path.IsEmpty())
        path.AddPath(name);
    return path;
}

// A file that is absent or fails to load leaves the box cleared rather than partly read, so
// callers only ever see a whole box or an empty one.
void LoadBox(Soup& box, const char* name) {
    const Nimb::File::Path path = CacheFile(name);
    box.Clear();
    if (!path.IsEmpty() && !box.LoadFromFileSafely(nullptr, path.c_str(), "txt"))
        box.Clear();
}

// A box holding messages is written out and an empty or null one deletes its file, so no stale box
// is read at the next start. The box is cleared in both cases, and it is also cleared when there
// is no cache folder.
void SaveBox(Soup& box, const char* name) {
    const Nimb::File::Path path = CacheFile(name);
    if (!path.IsEmpty()) {
        if (!box.IsNull() && box.CountTags() != 0)
            box.SaveToFileSafely(nullptr, path.c_str(), "txt");
        else
            DeletePath(path, Nimb::PString());
    }
    box.Clear();
}

}  // namespace

GSOOnlineAccess::GSOOnlineAccess(GSRuntime::GSContext* context, const KUID& asset)
    : OnlineAccessClientBase(asset), ownContext_(context) {
    // The object joins its context's router so that Update runs every frame. senderModified_ is
    // fixed here and later decides both which messages it accepts and how it sends.
    SetScriptClass(class_, context);
    if (GSRouter* router = context ? context->GetRouter() : nullptr)
        router->AddNode(this);
    senderModified_ = VADIsAssetLocallyModified(asset);
    Objects().push_back(this);
    SetFlags(0);
}

GSOOnlineAccess::~GSOOnlineAccess() {
    // The endpoint is disconnected only when this object was its last client, because other
    // objects may still share it.
    if (OnlineAccessClientEndpoint* ep = Endpoint()) {
        ep->RemoveClient(this);
        if (!ep->HasClients())
            ep->Disconnect();
    }
    // The stored messages are written at each object's destruction as well as at Shutdown.
    SaveStoredMessages();
    inbox_.clear();
    std::vector<GSOOnlineAccess*>& list = Objects();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

bool GSOOnlineAccess::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

OnlineAccessClientEndpoint* GSOOnlineAccess::Endpoint() { return OnlineAccessClientInstance(); }

size_t GSOOnlineAccess::Count() { return Objects().size(); }

GSOOnlineAccess* GSOOnlineAccess::GetForAsset(GSRuntime::GSContext* context, const KUID& asset) {
    // Matching uses only the user and content id, so two KUIDs that differ in other fields share
    // one object within a context.
    for (GSOOnlineAccess* object : Objects()) {
        const KUID& own = object->Asset();
        if (object->ownContext_ != context || own.userId != asset.userId ||
            own.contentId != asset.contentId)
            continue;
        GSRuntime::GSScriptInstance* header =
            GSRuntime::GSScriptInstance::FromHandle(object->GetScriptData());
        // An instance nobody holds waits for the router to delete its object.
        if (header && header->count != 0) {
            // The caller's reference is added here, so PushForAsset must not add another one.
            ++header->count;
            return object;
        }
    }
    if (!class_)
        return nullptr;
    return new GSOOnlineAccess(context, asset);
}

void GSOOnlineAccess::PushForAsset(GSStack* stack, GSRuntime::GSContext* context,
                                   const KUID& asset) {
    // GetForAsset adds to the list only when it creates an object, so a grown count means the
    // result carries a creation reference and not an added one.
    const size_t before = Count();
    GSOOnlineAccess* object = GetForAsset(context, asset);
    if (!object) {
        stack->PushValue(0);
    } else if (Count() != before) {
        GSBindings::PushNewObject(stack, object, class_);  // the creation reference
    } else {
        stack->PushObjectAs(object, class_);  // the reference GetForAsset added
    }
}

void GSOOnlineAccess::Shutdown() {
    SaveBox(OfflineInbox(), kInboxFile);
    SaveBox(OfflineOutbox(), kOutboxFile);
    OutboxText() = 0;
    SaveStoredMessages();
    if (OnlineAccessClientEndpoint* ep = Endpoint())
        ep->Disconnect();
}

void GSOOnlineAccess::ForceShutdown(GSRuntime::GSContext* context) {
    // A null context deletes everything, so any object still alive then is logged once before the
    // loop.
    if (!context && !Objects().empty())
        VelmarLog("GSOOnlineAccess::ForceShutdown> GSOOnlineAccess are allocated at shutdown");
    for (;;) {
        // The search starts over after each delete because the destructor erases from the list and
        // invalidates the iterator. A null context matches every object.
        auto& list = Objects();
        auto it = std::find_if(list.begin(), list.end(), [context](GSOOnlineAccess* o) {
            return !context || o->ownContext_ == context;
        });
        if (it == list.end())
            break;
        delete *it;  // leaves the list
    }
}

void GSOOnlineAccess::LoadStoredMessages() {
    OnlineAccessClientEndpoint* ep = Endpoint();
    const Nimb::File::Path path = CacheFile(kStoredMessagesFile);
    if (!ep || path.IsEmpty())
        return;
    TFile file(nullptr, path.c_str(), kFileRead);
    if (!file.IsOpen())
        return;
    // Read whole, so that the loader's stream errors are its own: the file's
    // read-ahead latches an error at every short transfer.
    const int64_t size = file.GetSize();
    // An empty file, or one larger than 1 GiB, is ignored and the endpoint's stored messages are
    // left as they are.
    if (size <= 0 || size > kMaxStoredMessagesFile)
        return;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (file.Read(bytes.data(), bytes.size()) != bytes.size())
        return;
    // The bytes are copied into an in-memory buffer and rewound to the start, so the endpoint's
    // loader reads from offset 0.
    TBuffer buffer(new Nimb::DynamicBuffer(0, 512), true);
    buffer.WriteBytes(bytes.data(), bytes.size());
    buffer.Rewind();
    ep->LoadStoredMessages(buffer);
}

void GSOOnlineAccess::SaveStoredMessages() {
    OnlineAccessClientEndpoint* ep = Endpoint();
    const Nimb::File::Path path = CacheFile(kStoredMessagesFile);
    if (!ep || path.IsEmpty())
        return;
    // The file is removed first, so each save rewrites it from nothing instead of writing over
    // older bytes.
    DeletePath(path, Nimb::PString());
    TFile file(nullptr, path.c_str(), kFileWrite);
    if (file.IsOpen())
        ep->SaveStoredMessages(file);
}

void GSOOnlineAccess::Post(const char* minor) {
    // The message is sent from this object with major "OnlineAccess" and the given minor. The
    // local reference is released once it has been posted.
    if (GSRuntime::GSMessage* message = CreateMessage(kClassName, minor, GetId(), 0)) {
        PostMessage(message);
        message->Release();
    }
}

void GSOOnlineAccess::Update(float elapsed) {
    GSGameObject::Update(elapsed);
    // Credit drains by one per second and never goes below zero. With PostMessageNative adding one
    // per post, about 60 posts can go out in a burst, and after that roughly one per second.
    sendCredit_ = std::max(0.0f, sendCredit_ - elapsed);
    OnlineAccessClientEndpoint* ep = Endpoint();
    if (ep)
        ep->Update();
    // While the script has not asked to connect, the status reported is idle whatever the endpoint
    // is doing.
    const int32_t status =
        connectWanted_ && ep ? ep->GetStatus() : OnlineAccessClientEndpoint::kIdle;
    if (status != reportedStatus_) {
        reportedStatus_ = status;
        Post("StatusChange");
        // A status change also announces any messages still queued, so a script that reacts to
        // StatusChange hears about them too.
        if (!inbox_.empty())
            messageArrived_ = true;
    }
    if (messageArrived_) {
        messageArrived_ = false;
        Post("ReceiveMessage");
    }
    SetFlags(0);
}

void GSOOnlineAccess::ReceiveMessage(std::unique_ptr<OnlineAccessClientEndpoint::Message> message) {
    // A message that is already versioned is adopted, and the original pointer gives up ownership.
    // Any other message is copied field by field into a new VersionedMessage and freed with
    // `message` when the function returns. A copied message has the default senderModified.
    std::unique_ptr<OnlineAccessClientEndpoint::VersionedMessage> versioned(
        dynamic_cast<OnlineAccessClientEndpoint::VersionedMessage*>(message.get()));
    if (versioned) {
        message.release();
    } else {
        versioned = std::make_unique<OnlineAccessClientEndpoint::VersionedMessage>();
        versioned->asset = message->asset;
        versioned->user = std::move(message->user);
        versioned->soup = message->soup;
    }
    // Scripts of locally modified assets hear only from locally modified senders.
    if (senderModified_ && !versioned->senderModified)
        return;
    inbox_.push_back(std::move(versioned));
    messageArrived_ = true;
}

int32_t GSOOnlineAccess::CollectMessage(std::string& user, Soup& soup) {
    if (inbox_.empty()) {
        user.clear();
        OnlineAccessClientEndpoint* ep = Endpoint();
        // With no message the user name is cleared, and the answer is 6 when online and 1
        // otherwise.
        return ep && ep->GetStatus() == OnlineAccessClientEndpoint::kOnline ? 6 : 1;
    }
    user = inbox_.front()->user;
    soup.Set(inbox_.front()->soup);
    // Messages leave in the order they arrived.
    inbox_.erase(inbox_.begin());
    return 0;
}

bool GSOOnlineAccess::ConnectEndpoint(bool force) {
    OnlineAccessClientEndpoint* ep = Endpoint();
    return ep && ep->Connect(force);
}

int32_t GSOOnlineAccess::PostMessageTo(const std::string& user, const Soup& soup) {
    OnlineAccessClientEndpoint* ep = Endpoint();
    return ep ? ep->SendMessage(Asset(), user, soup, senderModified_)
              : OnlineAccessClientEndpoint::kSendNotOnline;
}

// Reads and clears the arrival flag in one step.
bool GSOOnlineAccess::TakeMessageArrived() {
    const bool arrived = messageArrived_;
    messageArrived_ = false;
    return arrived;
}

// ---- natives

void GSOOnlineAccess::ConnectNative(GSStack*) {
    connectWanted_ = true;
    if (OnlineAccessClientEndpoint* ep = Endpoint()) {
        // The object registers as a client so the endpoint delivers messages to it and keeps it
        // counted for disconnecting.
        ep->Connect(false);
        ep->AddClient(this);
    }
    // Setting -1 forces a status change on the next Update, so a script that connects while
    // already online still receives StatusChange.
    if (reportedStatus_ == OnlineAccessClientEndpoint::kOnline)
        reportedStatus_ = -1;
}

void GSOOnlineAccess::GetStatusNative(GSStack* stack) {
    // Until the next Update runs, the -1 set by ConnectNative is pushed as 0xFFFFFFFF.
    stack->PushValue(static_cast<uint32_t>(reportedStatus_));
}

void GSOOnlineAccess::DisconnectNative(GSStack*) {
    connectWanted_ = false;
    if (OnlineAccessClientEndpoint* ep = Endpoint()) {
        ep->RemoveClient(this);
        if (!ep->HasClients())
            ep->Disconnect();
    }
    // Stored messages are saved on every disconnect, even when other clients keep the endpoint
    // connected.
    SaveStoredMessages();
}

void GSOOnlineAccess::GetUsername(GSStack* stack) {
    const std::string name = GetOnlineUsername();
    stack->PushPString(GetContext(), Nimb::PString(name.data(), name.size()));
}

namespace {

// The (string key, Soup) parameters of the local-data natives; the key
// lower-cased.
bool ReadKeyAndSoup(GSStack* stack, Nimb::PString* key, GSOSoup** soup) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    if (!frame.GetPStringParam(1, key, false) || !GSOSoup::FromParam(frame, 2, soup, false))
        return false;
    // Keys are lower-cased, so local data is found regardless of how a script capitalises the key.
    key->ToLower();
    return true;
}

}  // namespace

void GSOOnlineAccess::GetLocalData(GSStack* stack) {
    Nimb::PString key;
    GSOSoup* soup = nullptr;
    if (!ReadKeyAndSoup(stack, &key, &soup) ||
        !GSRuntime::GSNativeCheck(!soup->IsLocked(), "OnlineAccess.GetLocalData> soup is locked"))
        return;
    soup->CopySoup(VADGetLocalData(Asset(), key));
}

void GSOOnlineAccess::SetLocalData(GSStack* stack) {
    Nimb::PString key;
    GSOSoup* soup = nullptr;
    if (ReadKeyAndSoup(stack, &key, &soup) &&
        GSRuntime::GSSoupParameterFits(soup->GetSoup(), "OnlineAccess.SetLocalData",
                                       GSRuntime::GSSoupUse::kStored))
        VADSetLocalData(Asset(), key, soup->GetSoup());
}

// A message's tree is bounded by the transport's payload, which a larger one
// cannot pass.
static_assert(GSRuntime::kMaxSoupPostedBytes == online::TMEEndpoint::kMaxPayload);

void GSOOnlineAccess::PostMessageNative(GSStack* stack) {
    // The refusal is decided before any parameter is read, and it costs no credit.
    if (sendCredit_ > kMaxSendCredit) {
        stack->PushValue(OnlineAccessClientEndpoint::kSendRefused);
        return;
    }
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    Nimb::String user;
    GSOSoup* soup = nullptr;
    if (!frame.GetStringParam(1, &user, false) || !GSOSoup::FromParam(frame, 2, &soup, false) ||
        !GSRuntime::GSSoupParameterFits(soup->GetSoup(), "OnlineAccess.PostMessage",
                                        GSRuntime::GSSoupUse::kPosted))
        return;
    // Credit is charged only once both parameters pass the checks. A post that the endpoint then
    // turns down still counts.
    sendCredit_ += 1.0f;
    stack->PushValue(static_cast<uint32_t>(
        PostMessageTo(std::string(user.Text(), user.Length()), soup->GetSoup())));
}

void OnlineAccessMessageListInterface::CollectInto(GSStack* stack, bool emptyHolderWhenNone) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    GSRuntime::GSString* holder = nullptr;
    GSOSoup* soup = nullptr;
    if (!GSBindings::ReadObjectParam(frame, 1, &holder, false) ||
        !GSOSoup::FromParam(frame, 2, &soup, false))
        return;
    std::string user;
    Soup taken;
    const int32_t result = CollectMessage(user, taken);
    // When there is no message, `user` was cleared by CollectMessage, so a holder written here
    // ends up empty.
    if (result == 0 || emptyHolderWhenNone)
        holder->SetText(user.data(), user.size());
    if (result == 0)
        soup->ShareSoup(taken);
    stack->PushValue(static_cast<uint32_t>(result));
}

void GSOOnlineAccess::CollectMessageNative(GSStack* stack) { CollectInto(stack, true); }

void GSOOnlineAccess::CreateGroup(GSStack* stack) {
    const auto mode = static_cast<int32_t>(stack->CurrentFrame().Variable(1));
    // A group made here has an empty name, and its mode is taken from parameter 1.
    GSBindings::PushNewObject(stack, new GSOOnlineGroup(this, Nimb::PString(), mode),
                              GSOOnlineGroup::Class());
}

void GSOOnlineAccess::OpenGroup(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    Nimb::PString name;
    if (!frame.GetPStringParam(1, &name, false))
        return;
    const auto mode = static_cast<int32_t>(frame.Variable(2));
    GSBindings::PushNewObject(stack, new GSOOnlineGroup(this, name, mode), GSOOnlineGroup::Class());
}

void GSOOnlineAccess::PostOfflineMessage(GSStack* stack) {
    GSOSoup* soup = nullptr;
    if (!GSOSoup::FromParam(stack->CurrentFrame(), 1, &soup, false))
        return;
    Soup& outbox = OfflineOutbox();
    // The new message's tag name is unique within the outbox, so it never replaces a message that
    // is already stored.
    const TagName name = outbox.GetUniqueTagName();
    // The message as the saved box holds it: a container (the copy of
    // anything else is an empty one) one level down, under its name.
    const Ref<OCSChunk>& tree = soup->GetSoup().Chunk();
    // This entry is built only to measure its text size. What the box stores is the deep copy made
    // below.
    auto entry = TDBContainerTag::Create();
    if (tree && tree->GetType() == TagContainer)
        entry->AddTag(name, tree);
    else
        entry->AddTag(name, TDBContainerTag::Create());
    // The entry is measured as a file holding only it; a box that holds
    // messages has the file's first line already, and parts the entry from
    // the one before with a blank line ("\r\n").
    const std::uint64_t spent = OutboxText() == 0 ? 0 : OutboxText() - kTextSoupHeader + 2;
    // The header is counted once for the whole box, and each later message adds a 2-byte blank
    // line. For example, with a 500-byte box, a 20-byte header and a 100-byte entry file, spent is
    // 482 and the total becomes 582. A message that does not fit leaves the box and its total as
    // they were.
    if (!GSRuntime::GSSoupParameterFits(Soup(entry), "OnlineAccess.PostOfflineMessage",
                                        GSRuntime::GSSoupUse::kText, spent))
        return;
    OutboxText() = spent + TextSoupSize(Soup(entry), GSRuntime::kMaxSoupTextBytes);
    Soup copy;
    copy.Copy(soup->GetSoup());
    outbox.EnsureContainer();
    outbox.SetNamedSoup(name, copy);
    stack->PushValue(0);
}

void GSOOnlineAccess::CollectOfflineMessage(GSStack* stack) {
    Soup& inbox = OfflineInbox();
    // When the inbox is empty the native answers 6 without reading its parameter.
    if (inbox.IsNull() || inbox.CountTags() == 0) {
        stack->PushValue(6);
        return;
    }
    GSOSoup* soup = nullptr;
    if (!GSOSoup::FromParam(stack->CurrentFrame(), 1, &soup, false))
        return;
    // The first message is shared into the script's soup and then removed from the box, so each
    // message is collected only once.
    soup->ShareSoup(inbox.GetIndexedSoup(0));
    inbox.RemoveNamedTag(inbox.GetIndexedTagName(0));
    stack->PushValue(0);
}

void GSOOnlineAccess::Register(GSMachine& machine) {
    // The natives are registered first. The boxes are then loaded, and the outbox total is
    // measured over the whole loaded box so that PostOfflineMessage keeps counting from it.
    RegisterNatives(machine);
    LoadBox(OfflineInbox(), kInboxFile);
    LoadBox(OfflineOutbox(), kOutboxFile);
    const Soup& outbox = OfflineOutbox();
    OutboxText() = outbox.IsNull() || outbox.CountTags() == 0
                       ? 0
                       : TextSoupSize(outbox, GSRuntime::kMaxSoupTextBytes);
    // This returns without loading anything while the endpoint is not set.
    LoadStoredMessages();
}

void GSOOnlineAccess::RegisterNatives(GSMachine& machine) {
    static const GSBindings::MemberNative<GSOOnlineAccess> kNatives[] = {
        {"$void@OnlineAccess::Connect()", &GSOOnlineAccess::ConnectNative},
        {"$int@OnlineAccess::GetStatus()", &GSOOnlineAccess::GetStatusNative},
        {"$void@OnlineAccess::Disconnect()", &GSOOnlineAccess::DisconnectNative},
        {"$string@OnlineAccess::GetUsername()", &GSOOnlineAccess::GetUsername},
        {"$int@OnlineAccess::GetLocalData(string,Soup)", &GSOOnlineAccess::GetLocalData},
        {"$int@OnlineAccess::SetLocalData(string,Soup)", &GSOOnlineAccess::SetLocalData},
        {"$int@OnlineAccess::PostMessage(string,Soup)", &GSOOnlineAccess::PostMessageNative},
        {"$int@OnlineAccess::CollectMessage(string,Soup)", &GSOOnlineAccess::CollectMessageNative},
        {"$OnlineGroup@OnlineAccess::CreateGroup(int)", &GSOOnlineAccess::CreateGroup},
        {"$OnlineGroup@OnlineAccess::OpenGroup(string,int)", &GSOOnlineAccess::OpenGroup},
        {"$int@OnlineAccess::PostOfflineMessage(Soup)", &GSOOnlineAccess::PostOfflineMessage},
        {"$int@OnlineAccess::CollectOfflineMessage(Soup)", &GSOOnlineAccess::CollectOfflineMessage},
    };
    // The natives are added under the class name "OnlineAccess", and each one is called on the
    // object that the script holds.
    GSBindings::AddMemberNatives(machine, kClassName, kNatives);
}
