// GSOOnlineGroup: the OnlineGroup natives, the user list and the endpoint's
// group callbacks.
#include "script/bindings/online_group.h"

#include <algorithm>
#include <string_view>

#include "platform/ascii.h"
#include "script/bindings/params.h"
#include "script/bindings/soup_object.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"

using GSRuntime::GSStack;

GSRuntime::GSClass* GSOOnlineGroup::class_ = nullptr;

namespace {

size_t& LiveGroups() {
    static size_t n = 0;
    return n;
}

bool SameName(const Nimb::PString& a, const Nimb::PString& b) {
    return platform::EqualsIgnoreCaseASCII(std::string_view(a.c_str(), a.Length()),
                                           std::string_view(b.c_str(), b.Length()));
}

constexpr uint8_t kRemoved = 255;

}  // namespace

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

GSOOnlineGroup::~GSOOnlineGroup() {
    if (OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint())
        ep->LeaveGroup(name_);
    OnClosed();
    messages_.clear();
    users_.clear();
    --LiveGroups();
}

bool GSOOnlineGroup::FindClass() { return GSMachine::FindClass(kLibrary, kClassName, &class_); }

size_t GSOOnlineGroup::Count() { return LiveGroups(); }

void GSOOnlineGroup::Post(const char* major, const char* minor) {
    if (GSRuntime::GSMessage* message = CreateMessage(major, minor, GetId(), 0)) {
        PostMessage(message);
        message->Release();
    }
}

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

int GSOOnlineGroup::FindUserIndex(const Nimb::PString& name) const {
    for (size_t i = 0; i < users_.size(); ++i)
        if (SameName(users_[i].name, name))
            return static_cast<int>(i);
    return -1;
}

int32_t GSOOnlineGroup::GetUserStatusByName(const Nimb::PString& name) const {
    const int i = FindUserIndex(name);
    return i < 0 ? 0 : users_[static_cast<size_t>(i)].status;
}

bool GSOOnlineGroup::TakeMessageArrived() {
    const bool arrived = messageArrived_;
    messageArrived_ = false;
    return arrived;
}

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
    if (!nativeHandlerMode_ && messageArrived_) {
        messageArrived_ = false;
        Post(kClassName, "ReceiveMessage");
    }
    SetFlags(0);
}

// ---- the endpoint's callbacks

bool GSOOnlineGroup::MatchesRequest(int32_t requestId) {
    return status_ == kJoining && name_.IsEmpty() && requestId == requestId_;
}

bool GSOOnlineGroup::MatchesName(const Nimb::PString& name) { return name == name_; }

void GSOOnlineGroup::OnOpened(const Nimb::PString& name, TStream& users) {
    name_ = name;
    requestId_ = 0;
    SetStatus(kJoined);
    ReadUsers(users, true);
}

void GSOOnlineGroup::OnUsers(TStream& users) { ReadUsers(users, false); }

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
    if (owner_ && static_cast<OnlineAccessClientBase*>(owner_) == client)
        OnClosed();
}

void GSOOnlineGroup::OnGroupMessage(std::unique_ptr<OnlineGroupMessage> message) {
    messageArrived_ = true;
    messages_.push_back(std::move(message));
}

void GSOOnlineGroup::ReadUsers(TStream& stream, bool replace) {
    bool changed = false;
    if (replace && !users_.empty()) {
        users_.clear();
        changed = true;
    }
    for (const OnlineGroupUser& user : ReadOnlineGroupUsers(stream)) {
        const int i = FindUserIndex(user.name);
        if (user.status != kRemoved) {
            if (i < 0) {
                users_.push_back({user.name, user.status, user.flags});
                Post("OnlineGroup.UserAdded", user.name.c_str());
                changed = true;
            } else if (users_[static_cast<size_t>(i)].status != user.status ||
                       users_[static_cast<size_t>(i)].flags != user.flags) {
                users_[static_cast<size_t>(i)].status = user.status;
                users_[static_cast<size_t>(i)].flags = user.flags;
                Post("OnlineGroup.UserStatus", user.name.c_str());
                changed = true;
            }
        } else if (i >= 0) {
            users_.erase(users_.begin() + i);
            Post("OnlineGroup.UserRemoved", user.name.c_str());
            changed = true;
        }
    }
    if (changed)
        Post(kClassName, "UsersChange");
}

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
    if (owner_ && status_ == kNotJoined)
        Join();
}

void GSOOnlineGroup::GetStatusNative(GSStack* stack) {
    stack->PushValue(static_cast<uint32_t>(status_));
}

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

void GSOOnlineGroup::AddUser(GSStack* stack) {
    Nimb::PString user;
    if (!owner_ || !stack->CurrentFrame().GetPStringParam(1, &user, false))
        return;
    if (FindUserIndex(user) >= 0)
        return;
    users_.push_back({user, 0, 0});
    if (OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint())
        ep->SetGroupUser(name_, 0, user);
}

void GSOOnlineGroup::RemoveUser(GSStack* stack) {
    Nimb::PString user;
    if (!owner_ || !stack->CurrentFrame().GetPStringParam(1, &user, false))
        return;
    const int i = FindUserIndex(user);
    if (i < 0)
        return;
    users_.erase(users_.begin() + i);
    if (OnlineAccessClientEndpoint* ep = GSOOnlineAccess::Endpoint())
        ep->SetGroupUser(name_, kRemoved, user);
}

void GSOOnlineGroup::CountUsers(GSStack* stack) {
    stack->PushValue(static_cast<uint32_t>(users_.size()));
}

void GSOOnlineGroup::GetIndexedUser(GSStack* stack) {
    const auto index = static_cast<uint32_t>(stack->CurrentFrame().Variable(1));
    if (index < users_.size())
        stack->PushPString(GetContext(), users_[index].name);
}

void GSOOnlineGroup::FindUser(GSStack* stack) {
    Nimb::PString user;
    if (stack->CurrentFrame().GetPStringParam(1, &user, true))
        stack->PushValue(static_cast<uint32_t>(FindUserIndex(user)));
}

void GSOOnlineGroup::GetUserStatus(GSStack* stack) {
    const auto index = static_cast<uint32_t>(stack->CurrentFrame().Variable(1));
    stack->PushValue(index < users_.size() ? static_cast<uint32_t>(users_[index].status) : 0u);
}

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
    if (!GSOSoup::FromParam(stack->CurrentFrame(), 1, &soup, false))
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

void GSOOnlineGroup::GetUserModeFlags(GSStack* stack) {
    Nimb::PString user;
    if (!owner_ || !stack->CurrentFrame().GetPStringParam(1, &user, false))
        return;
    const int i = FindUserIndex(user);
    if (i >= 0)
        stack->PushValue(static_cast<uint32_t>(users_[static_cast<size_t>(i)].flags));
}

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
