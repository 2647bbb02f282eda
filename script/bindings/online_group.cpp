// GSOOnlineGroup: the OnlineGroup natives, the user list and the endpoint's
// group callbacks.
#include "script/bindings/online_group.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <string>
#include <string_view>

#include "platform/ascii.h"
#include "script/bindings/params.h"
#include "script/bindings/soup_object.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"

using GSRuntime::GSStack;

// Null until FindClass finds the script class. The constructor passes it to SetScriptClass, so
// FindClass has to succeed before any group is built.
GSRuntime::GSClass* GSOOnlineGroup::class_ = nullptr;

namespace {

// Counts the groups alive now: the constructor adds one, the destructor takes one away, and Count
// reads it. A function-local static starts at zero on first use.
size_t& LiveGroups() {
    static size_t n = 0;
    return n;
}

// Shared by every group. Each SameName call adds one, and NameEqual is the map's key comparer, so
// the total counts the name pairs that map lookups compared.
uint64_t& Comparisons() {
    static uint64_t n = 0;
    return n;
}

std::string_view View(const Nimb::PString& s) { return std::string_view(s.c_str(), s.Length()); }

// The comparison ignores ASCII case, so "Anna" and "aNNA" are equal.
bool SameName(const Nimb::PString& a, const Nimb::PString& b) {
    ++Comparisons();
    return platform::EqualsIgnoreCaseASCII(View(a), View(b));
}

// A user record with this status erases the user instead of listing it. RemoveUser sends the same
// status to the endpoint.
constexpr uint8_t kRemoved = 255;

}  // namespace

// The order matters. The owner's instance gets a reference, which OnClosed drops. The group is
// then registered with the endpoint and the router. Only after that does Join send its request.
GSOOnlineGroup::GSOOnlineGroup(GSOOnlineAccess* owner, const Nimb::PString& name, int32_t mode)
    : owner_(owner), name_(name), mode_(mode) {
    ++LiveGroups();
    ownerHandle_ = owner_->GetScriptData();
    GSRuntime::GSScriptInstance::AddRefHandle(ownerHandle_);
    if (OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint())
        ep->AddGroup(this);
    GSRuntime::GSContext* context = owner_->GetContext();
    SetScriptClass(class_, context);
    if (GSRouter* router = context ? context->GetRouter() : nullptr)
        router->AddNode(this);
    SetFlags(0);
    Join();
}

// LeaveGroup goes out first. OnClosed then sets kClosed and, if the owner is still set,
// unregisters the group and drops the owner reference. A group already closed by OnClientRemoved
// only gets its status set again, which posts nothing.
GSOOnlineGroup::~GSOOnlineGroup() {
    if (OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint())
        ep->LeaveGroup(name_);
    OnClosed();
    messages_.clear();
    ClearUsers();
    --LiveGroups();
}

bool GSOOnlineGroup::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

size_t GSOOnlineGroup::Count() { return LiveGroups(); }

uint64_t GSOOnlineGroup::NameComparisons() { return Comparisons(); }

// This must agree with NameEqual. Names are hashed in ASCII-lowered form, so "Bob" and "BOB" both
// hash "bob".
size_t GSOOnlineGroup::NameHash::operator()(const Nimb::PString& name) const {
    return std::hash<std::string>{}(platform::AsciiLowered(View(name)));
}

bool GSOOnlineGroup::NameEqual::operator()(const Nimb::PString& a, const Nimb::PString& b) const {
    return SameName(a, b);
}

// When CreateMessage fails, nothing is posted. Otherwise the local reference is released once the
// message is posted.
void GSOOnlineGroup::Post(const char* major, const char* minor) {
    if (GSRuntime::GSMessage* message = CreateMessage(major, minor, GetId(), 0)) {
        PostMessage(message);
        message->Release();
    }
}

// StatusChange is posted only on a real change, so a repeated status, such as from a second
// OnClosed, stays silent.
void GSOOnlineGroup::SetStatus(int32_t status) {
    if (status == status_)
        return;
    status_ = status;
    Post(kClassName, "StatusChange");
}

void GSOOnlineGroup::SetNativeHandlerMode(bool native) {
    if (native == nativeHandlerMode_)
        return;
    nativeHandlerMode_ = native;
    Post(kClassName, native ? "HandlerModeNative" : "HandlerModeScript");
}

// ---- the user list

GSOOnlineGroup::User* GSOOnlineGroup::FindEntry(const Nimb::PString& name) {
    // The map holds only listed names, and CloseHoles keeps its values current, so the index lands
    // on a live slot even while holes remain.
    const auto it = usersByName_.find(name);
    return it == usersByName_.end() ? nullptr : &users_[it->second].user;
}

const GSOOnlineGroup::User* GSOOnlineGroup::FindEntry(const Nimb::PString& name) const {
    const auto it = usersByName_.find(name);
    return it == usersByName_.end() ? nullptr : &users_[it->second].user;
}

// Holes are closed first so the index matches what GetIndexedUser uses. With [A, hole, C], C sits
// at 2 in users_ but is returned as 1.
int GSOOnlineGroup::FindUserIndex(const Nimb::PString& name) {
    CloseHoles();
    const auto it = usersByName_.find(name);
    return it == usersByName_.end() ? -1 : static_cast<int>(it->second);
}

// The map value is the index the entry is about to take, and the slot keeps a pointer to it.
// unordered_map never moves its elements on rehash, so the pointer stays valid until the name is
// erased. A duplicate name trips the assert, so callers check FindEntry first.
void GSOOnlineGroup::AppendUser(const User& user) {
    const auto [it, added] = usersByName_.emplace(user.name, users_.size());
    assert(added);
    (void)added;
    users_.push_back({user, &it->second});
}

// The name must be listed. Resetting the slot after the map erase also clears its pointer into the
// erased entry, and the null pointer marks the hole.
void GSOOnlineGroup::EraseUser(const Nimb::PString& name) {
    const auto it = usersByName_.find(name);
    assert(it != usersByName_.end());
    Slot& slot = users_[it->second];
    usersByName_.erase(it);
    slot = Slot{};
    // For example, with three users and two erased: after the first erase holes_ is 1 and
    // UserCount is 2. After the second, holes_ is 2 and UserCount is 1, so the list is compacted.
    ++holes_;
    // More holes than users: closing them now costs no more than the
    // erasures that made them.
    if (holes_ > UserCount())
        CloseHoles();
}

void GSOOnlineGroup::ClearUsers() {
    usersByName_.clear();
    users_.clear();
    holes_ = 0;
}

// One pass moves each live slot down to the next free place and rewrites its map value through the
// slot pointer. [A, hole, C] leaves A at 0, moves C to 1 with its map value set to 1, and ends
// with size 2.
void GSOOnlineGroup::CloseHoles() {
    if (holes_ == 0)
        return;
    size_t to = 0;
    for (size_t from = 0; from < users_.size(); ++from) {
        if (!users_[from].slot)
            continue;
        *users_[from].slot = to;
        if (from != to)
            users_[to] = std::move(users_[from]);
        ++to;
    }
    users_.resize(to);
    holes_ = 0;
}

// An unknown name gives 0, the same as a listed user whose status is 0.
int32_t GSOOnlineGroup::GetUserStatusByName(const Nimb::PString& name) const {
    const User* user = FindEntry(name);
    return user ? user->status : 0;
}

bool GSOOnlineGroup::TakeMessageArrived() {
    const bool arrived = messageArrived_;
    messageArrived_ = false;
    return arrived;
}

// Status becomes kJoining even before the endpoint is checked. A name opens that group. An empty
// name creates one and keeps the request id for MatchesRequest. Without an endpoint, no request is
// made.
void GSOOnlineGroup::Join() {
    status_ = kJoining;
    OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint();
    if (!ep)
        return;
    if (!name_.IsEmpty())
        ep->OpenGroup(name_, mode_);
    else
        requestId_ = ep->CreateGroup(mode_);
}

void GSOOnlineGroup::Update(float elapsed) {
    GSGameObject::Update(elapsed);
    // In script mode, several arrivals between two updates still give a single ReceiveMessage. In
    // native mode the flag is left for TakeMessageArrived.
    if (!nativeHandlerMode_ && messageArrived_) {
        messageArrived_ = false;
        Post(kClassName, "ReceiveMessage");
    }
    SetFlags(0);
}

// ---- the endpoint's callbacks

bool GSOOnlineGroup::MatchesRequest(int32_t requestId) {
    // Only a create still pending matches. OnOpened sets the name and zeroes requestId_, so later
    // replies no longer match.
    return status_ == kJoining && name_.IsEmpty() && requestId == requestId_;
}

// This uses PString's own ==, not the case-blind SameName used for user names.
bool GSOOnlineGroup::MatchesName(const Nimb::PString& name) { return name == name_; }

// The server's name replaces name_, which gives a created group its name. The request id is then
// cleared, and the stream replaces the whole user list.
void GSOOnlineGroup::OnOpened(const Nimb::PString& name, TStream& users) {
    name_ = name;
    requestId_ = 0;
    SetStatus(kJoined);
    ReadUsers(users, true);
}

// A partial list: its records are merged into the current users.
void GSOOnlineGroup::OnUsers(TStream& users) { ReadUsers(users, false); }

// This can run more than once. The first run with an owner clears owner_, so later runs, such as
// the one from the destructor, stop after setting the status.
void GSOOnlineGroup::OnClosed() {
    SetStatus(kClosed);
    if (!owner_)
        return;
    if (OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint())
        ep->RemoveGroup(this);
    // A context being taken down frees every instance itself.
    if (owner_->GetContext())
        GSRuntime::GSScriptInstance::ReleaseHandle(ownerHandle_);
    ownerHandle_ = 0;
    owner_ = nullptr;
}

void GSOOnlineGroup::OnClientRemoved(OnlineAccessClientBase* client) {
    // The owner is matched by pointer identity, compared as a base-class pointer.
    if (owner_ && static_cast<OnlineAccessClientBase*>(owner_) == client)
        OnClosed();
}

void GSOOnlineGroup::OnGroupMessage(std::unique_ptr<OnlineGroupMessage> message) {
    messageArrived_ = true;
    messages_.push_back(std::move(message));
}

// Each record adds, updates or (with kRemoved) erases a user, posting the user's name as the minor
// text; removing an unlisted name is ignored. For example, with [A status 1] and records A 1, B 2,
// A 255: A is unchanged, B is added, A is removed, and one UsersChange follows.
void GSOOnlineGroup::ReadUsers(TStream& stream, bool replace) {
    bool changed = false;
    // Clearing a non-empty list counts as a change even if the new list is identical.
    if (replace && UserCount() != 0) {
        ClearUsers();
        changed = true;
    }
    for (const OnlineGroupUser& user : ReadOnlineGroupUsers(stream)) {
        User* listed = FindEntry(user.name);
        if (user.status != kRemoved) {
            if (!listed) {
                AppendUser({user.name, user.status, user.flags});
                Post("OnlineGroup.UserAdded", user.name.c_str());
                changed = true;
            } else if (listed->status != user.status || listed->flags != user.flags) {
                listed->status = user.status;
                listed->flags = user.flags;
                Post("OnlineGroup.UserStatus", user.name.c_str());
                changed = true;
            }
        } else if (listed) {
            EraseUser(user.name);
            Post("OnlineGroup.UserRemoved", user.name.c_str());
            changed = true;
        }
    }
    if (changed)
        Post(kClassName, "UsersChange");
}

// Returns 1 when there is no owner or endpoint or the endpoint is not online. Returns 6 when the
// queue is empty. Otherwise it hands over the oldest message's user and soup, drops that message
// and returns 0.
int32_t GSOOnlineGroup::CollectMessage(std::string& user, Soup& soup) {
    OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint();
    if (!owner_ || !ep || ep->GetStatus() != OnlineAccessClientEndpoint::kOnline)
        return 1;
    if (messages_.empty())
        return 6;
    user = messages_.front()->user;
    soup.Set(messages_.front()->soup);
    messages_.erase(messages_.begin());
    return 0;
}

// ---- natives

void GSOOnlineGroup::ConnectNative(GSStack*) {
    // Only a group that Disconnect set back to kNotJoined joins again, with its current name and
    // mode.
    if (owner_ && status_ == kNotJoined)
        Join();
}

void GSOOnlineGroup::GetStatusNative(GSStack* stack) {
    stack->PushValue(static_cast<uint32_t>(status_));
}

// The group stays registered and keeps its name and user list, so Connect can rejoin later.
void GSOOnlineGroup::DisconnectNative(GSStack*) {
    if (!owner_)
        return;
    if (OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint())
        ep->LeaveGroup(name_);
    SetStatus(kNotJoined);
}

void GSOOnlineGroup::GetOnlineGroupCookie(GSStack* stack) {
    stack->PushPString(GetContext(), status_ == kJoined ? name_ : Nimb::PString());
}

// The user is listed at once with status and flags 0, and no UserAdded is posted. A name already
// listed in any case is ignored and nothing is sent.
void GSOOnlineGroup::AddUser(GSStack* stack) {
    Nimb::PString user;
    if (!owner_ || !stack->CurrentFrame().GetPStringParam(1, &user, false))
        return;
    if (FindEntry(user))
        return;
    AppendUser({user, 0, 0});
    if (OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint())
        ep->SetGroupUser(name_, 0, user);
}

// A listed user is erased locally without a UserRemoved post, and the endpoint receives the
// kRemoved status for that user.
void GSOOnlineGroup::RemoveUser(GSStack* stack) {
    Nimb::PString user;
    if (!owner_ || !stack->CurrentFrame().GetPStringParam(1, &user, false))
        return;
    if (!FindEntry(user))
        return;
    EraseUser(user);
    if (OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint())
        ep->SetGroupUser(name_, kRemoved, user);
}

void GSOOnlineGroup::CountUsers(GSStack* stack) {
    stack->PushValue(static_cast<uint32_t>(UserCount()));
}

void GSOOnlineGroup::GetIndexedUser(GSStack* stack) {
    // A negative script value becomes a large unsigned index and fails the bound check, so nothing
    // is pushed.
    const auto index = static_cast<uint32_t>(stack->CurrentFrame().Variable(1));
    CloseHoles();
    if (index < users_.size())
        stack->PushPString(GetContext(), users_[index].user.name);
}

// -1 for a missing name is pushed as 0xFFFFFFFF.
void GSOOnlineGroup::FindUser(GSStack* stack) {
    Nimb::PString user;
    if (stack->CurrentFrame().GetPStringParam(1, &user, true))
        stack->PushValue(static_cast<uint32_t>(FindUserIndex(user)));
}

void GSOOnlineGroup::GetUserStatus(GSStack* stack) {
    const auto index = static_cast<uint32_t>(stack->CurrentFrame().Variable(1));
    CloseHoles();
    // Unlike GetIndexedUser, an out-of-range index pushes 0 instead of nothing.
    stack->PushValue(index < users_.size() ? static_cast<uint32_t>(users_[index].user.status) : 0u);
}

// The checks run in order. No owner or endpoint gives kSendNotOnline. Credit above kMaxSendCredit
// gives kSendRefused. A missing or unfitting soup returns with no result. Otherwise the owner's
// credit grows whatever the send returned.
void GSOOnlineGroup::PostMessageNative(GSStack* stack) {
    OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint();
    if (!owner_ || !ep) {
        stack->PushValue(OnlineAccessClientEndpoint::kSendNotOnline);
        return;
    }
    if (owner_->SendCredit() > GSOOnlineAccess::kMaxSendCredit) {
        stack->PushValue(OnlineAccessClientEndpoint::kSendRefused);
        return;
    }
    GSOSoup* soup = nullptr;
    if (!GSOSoup::FromParam(stack->CurrentFrame(), 1, &soup, false) ||
        !GSRuntime::GSSoupParameterFits(soup->GetSoup(), "OnlineGroup.PostMessage",
                                        GSRuntime::GSSoupUse::kPosted))
        return;
    const int32_t result = ep->SendGroupMessage(owner_->Asset(), name_, soup->GetSoup());
    owner_->AddSendCredit();
    stack->PushValue(static_cast<uint32_t>(result));
}

void GSOOnlineGroup::CollectMessageNative(GSStack* stack) { CollectInto(stack, false); }

void GSOOnlineGroup::SetModeFlags(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint();
    if (owner_ && ep)
        ep->SetGroupModeFlags(name_, static_cast<int32_t>(frame.Variable(1)),
                              static_cast<int32_t>(frame.Variable(2)));
}

// This only forwards the flags. The local flags change only when a user list from the endpoint
// carries them.
void GSOOnlineGroup::SetUserModeFlags(GSStack* stack) {
    const GSRuntime::GSStackFrame frame = stack->CurrentFrame();
    Nimb::PString user;
    OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint();
    if (!owner_ || !frame.GetPStringParam(1, &user, false))
        return;
    if (ep)
        ep->SetGroupUserModeFlags(name_, user, static_cast<int32_t>(frame.Variable(2)),
                                  static_cast<int32_t>(frame.Variable(3)));
}

// An unlisted name pushes nothing.
void GSOOnlineGroup::GetUserModeFlags(GSStack* stack) {
    Nimb::PString user;
    if (!owner_ || !stack->CurrentFrame().GetPStringParam(1, &user, false))
        return;
    if (const User* listed = FindEntry(user))
        stack->PushValue(static_cast<uint32_t>(listed->flags));
}

// Several members end in Native while their script names do not. AddMemberNatives registers one
// native per row under "OnlineGroup".
void GSOOnlineGroup::RegisterNatives(GSMachine& machine) {
    static const GSBindings::MemberNative<GSOOnlineGroup> kNatives[] = {
        {"$void@OnlineGroup::Connect()", &GSOOnlineGroup::ConnectNative},
        {"$int@OnlineGroup::GetStatus()", &GSOOnlineGroup::GetStatusNative},
        {"$void@OnlineGroup::Disconnect()", &GSOOnlineGroup::DisconnectNative},
        {"$string@OnlineGroup::GetOnlineGroupCookie()", &GSOOnlineGroup::GetOnlineGroupCookie},
        {"$void@OnlineGroup::AddUser(string)", &GSOOnlineGroup::AddUser},
        {"$void@OnlineGroup::RemoveUser(string)", &GSOOnlineGroup::RemoveUser},
        {"$int@OnlineGroup::CountUsers()", &GSOOnlineGroup::CountUsers},
        {"$string@OnlineGroup::GetIndexedUser(int)", &GSOOnlineGroup::GetIndexedUser},
        {"$int@OnlineGroup::FindUser(string)", &GSOOnlineGroup::FindUser},
        {"$int@OnlineGroup::GetUserStatus(int)", &GSOOnlineGroup::GetUserStatus},
        {"$int@OnlineGroup::PostMessage(Soup)", &GSOOnlineGroup::PostMessageNative},
        {"$int@OnlineGroup::CollectMessage(string,Soup)", &GSOOnlineGroup::CollectMessageNative},
        {"$void@OnlineGroup::SetModeFlags(int,int)", &GSOOnlineGroup::SetModeFlags},
        {"$void@OnlineGroup::SetUserModeFlags(string,int,int)", &GSOOnlineGroup::SetUserModeFlags},
        {"$int@OnlineGroup::GetUserModeFlags(string)", &GSOOnlineGroup::GetUserModeFlags},
    };
    GSBindings::AddMemberNatives(machine, kClassName, kNatives);
}
