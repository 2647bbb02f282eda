// GSOOnlineGroup: the script face of a message group (script class
// "OnlineGroup" of "OnlineGroup.gsl"), made by an OnlineAccess object: it
// joins or creates the group through the endpoint, keeps the user list the
// server reports, collects group messages and posts script messages when
// users come, go or change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/kernel/pstring.h"
#include "online/online_access_client.h"
#include "script/bindings/online_access.h"
#include "script/runtime/router.h"
#include "script/runtime/stack.h"

class GSMachine;

class GSOOnlineGroup : public GSRuntime::GSGameObject,
                       public OnlineAccessClientEndpoint::OnlineGroup,
                       public OnlineAccessMessageListInterface {
public:
    static constexpr const char* kLibrary = "OnlineGroup.gsl";
    static constexpr const char* kClassName = "OnlineGroup";

    enum Status : int32_t { kNotJoined = 0, kJoining = 1, kJoined = 2, kClosed = 3 };

    struct User {
        Nimb::PString name;
        int32_t status = 0;
        int32_t flags = 0;
    };

    // Joins (name given) or creates (empty name) the group at once.
    GSOOnlineGroup(GSOOnlineAccess* owner, const Nimb::PString& name, int32_t mode);
    ~GSOOnlineGroup() override;

    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();
    // Before "OnlineGroup.gsl" links.
    static void RegisterNatives(GSMachine& machine);
    static size_t Count();
    // How many pairs of user names the user lists of every group have
    // compared so far: lets a test see that a lookup does not walk the list.
    static uint64_t NameComparisons();

    void SetStatus(int32_t status);
    void SetNativeHandlerMode(bool native);
    int32_t GetUserStatusByName(const Nimb::PString& name) const;
    bool TakeMessageArrived();

    int32_t Status() const { return status_; }
    const Nimb::PString& Name() const { return name_; }
    GSOOnlineAccess* Owner() const { return owner_; }

    void Update(float elapsed) override;

    // The endpoint's callbacks.
    bool MatchesRequest(int32_t requestId) override;
    void OnOpened(const Nimb::PString& name, TStream& users) override;
    void OnUsers(TStream& users) override;
    void OnClosed() override;
    void OnClientRemoved(OnlineAccessClientBase* client) override;
    bool MatchesName(const Nimb::PString& name) override;
    void OnGroupMessage(std::unique_ptr<OnlineGroupMessage> message) override;

    int32_t CollectMessage(std::string& user, Soup& soup) override;
    bool HasMessages() const override { return !messages_.empty(); }

private:
    void Post(const char* major, const char* minor);
    void Join();
    void ReadUsers(TStream& stream, bool replace);
    // The entry of the name (any case), null when none; works with holes.
    User* FindEntry(const Nimb::PString& name);
    const User* FindEntry(const Nimb::PString& name) const;
    // The name's place in the list as scripts count it, or -1.
    int FindUserIndex(const Nimb::PString& name);
    void AppendUser(const User& user);
    void EraseUser(const Nimb::PString& name);
    void ClearUsers();
    size_t UserCount() const { return users_.size() - holes_; }
    // Closes the holes, keeping the order, so that a script's index is a
    // place in users_.
    void CloseHoles();

    void ConnectNative(GSRuntime::GSStack* stack);
    void GetStatusNative(GSRuntime::GSStack* stack);
    void DisconnectNative(GSRuntime::GSStack* stack);
    void GetOnlineGroupCookie(GSRuntime::GSStack* stack);
    void AddUser(GSRuntime::GSStack* stack);
    void RemoveUser(GSRuntime::GSStack* stack);
    void CountUsers(GSRuntime::GSStack* stack);
    void GetIndexedUser(GSRuntime::GSStack* stack);
    void FindUser(GSRuntime::GSStack* stack);
    void GetUserStatus(GSRuntime::GSStack* stack);
    void PostMessageNative(GSRuntime::GSStack* stack);
    void CollectMessageNative(GSRuntime::GSStack* stack);
    void SetModeFlags(GSRuntime::GSStack* stack);
    void SetUserModeFlags(GSRuntime::GSStack* stack);
    void GetUserModeFlags(GSRuntime::GSStack* stack);

    int32_t status_ = kNotJoined;
    GSOOnlineAccess* owner_;
    GSRuntime::GSHandle ownerHandle_ = 0;  // the reference held on the owner's instance
    Nimb::PString name_;

    // Case-blind hashing and comparing of user names, with the same ASCII
    // folding everywhere.
    struct NameHash {
        size_t operator()(const Nimb::PString& name) const;
    };
    struct NameEqual {
        bool operator()(const Nimb::PString& a, const Nimb::PString& b) const;
    };
    // The user list in the server's order. An erased entry leaves a hole
    // (its slot null) until CloseHoles, so that erasing does not move the rest.
    struct Slot {
        User user;
        size_t* slot = nullptr;  // the entry's value in usersByName_
    };
    std::vector<Slot> users_;
    size_t holes_ = 0;
    // Each listed name (folded) to its place in users_. Values are reached
    // through Slot::slot, which stays valid when the map rehashes.
    std::unordered_map<Nimb::PString, size_t, NameHash, NameEqual> usersByName_;
    std::vector<std::unique_ptr<OnlineGroupMessage>> messages_;
    bool messageArrived_ = false;
    int32_t mode_;
    int32_t requestId_ = 0;
    bool nativeHandlerMode_ = false;
    static GSRuntime::GSClass* class_;
};
