// GSOOnlineAccess: the script face of the online access client (script
// class "OnlineAccess" of "OnlineAccess.gsl"), one per script context and
// asset. It logs in through the one endpoint, sends and collects messages,
// keeps per-asset local data in the asset database, exchanges offline
// messages through two local boxes and makes message groups. Every object
// drives the endpoint from its router update.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/data/kuid.h"
#include "online/online_access_client.h"
#include "script/runtime/router.h"
#include "script/runtime/stack.h"

class GSMachine;

// What a script object that holds received messages answers.
class OnlineAccessMessageListInterface {
public:
    virtual ~OnlineAccessMessageListInterface() = default;
    // 0 with the first message taken; 6 (or 1 when the endpoint is not
    // online) when there is none.
    virtual int32_t CollectMessage(std::string& user, Soup& soup) = 0;
    virtual bool HasMessages() const = 0;

protected:
    // The native CollectMessage(string holder, Soup): the first message's
    // user name into the holder and its soup shared into the soup; pushes
    // CollectMessage's result. Without a message the holder is emptied when
    // emptyHolderWhenNone and left alone otherwise.
    void CollectInto(GSRuntime::GSStack* stack, bool emptyHolderWhenNone);
};

class GSOOnlineAccess : public GSRuntime::GSGameObject,
                        public OnlineAccessClientBase,
                        public OnlineAccessMessageListInterface {
public:
    static constexpr const char* kLibrary = "OnlineAccess.gsl";
    static constexpr const char* kClassName = "OnlineAccess";
    // Posts per second a script may make without pause.
    static constexpr float kMaxSendCredit = 60.0f;

    GSOOnlineAccess(GSRuntime::GSContext* context, const KUID& asset);
    ~GSOOnlineAccess() override;

    static GSRuntime::GSClass* Class() { return class_; }
    static bool FindClass();
    // Registers the natives (before "OnlineAccess.gsl" links), then loads
    // the offline boxes and the stored messages from the cache folder.
    static void Register(GSMachine& machine);
    static void RegisterNatives(GSMachine& machine);

    // The object of the context for the asset's user and content id whose
    // instance scripts still hold (one more reference for the caller), else
    // a new one (its creation reference is the caller's). Null without the
    // class.
    static GSOOnlineAccess* GetForAsset(GSRuntime::GSContext* context, const KUID& asset);
    // The library native "$OnlineAccess@Library::GetOnlineAccess()": pushes
    // GetForAsset's object for the script (null when none could be made).
    static void PushForAsset(GSRuntime::GSStack* stack, GSRuntime::GSContext* context,
                             const KUID& asset);

    // Saves or deletes the boxes, saves the stored messages, disconnects.
    static void Shutdown();
    // Deletes every object of the context, or every object when null.
    static void ForceShutdown(GSRuntime::GSContext* context);
    static size_t Count();

    // Stored messages in "oa_messages.dat" of the cache folder.
    static void LoadStoredMessages();
    static void SaveStoredMessages();

    // The one endpoint (null before the program set it).
    static OnlineAccessClientEndpoint* Endpoint();

    void Update(float elapsed) override;
    void ReceiveMessage(std::unique_ptr<OnlineAccessClientEndpoint::Message> message) override;
    int32_t CollectMessage(std::string& user, Soup& soup) override;
    bool HasMessages() const override { return !inbox_.empty(); }

    // Helpers no native calls.
    bool ConnectEndpoint(bool force);
    int32_t PostMessageTo(const std::string& user, const Soup& soup);
    bool TakeMessageArrived();

    float SendCredit() const { return sendCredit_; }
    void AddSendCredit() { sendCredit_ += 1.0f; }
    int32_t ReportedStatus() const { return reportedStatus_; }
    bool SenderModified() const { return senderModified_; }
    GSRuntime::GSContext* OwnContext() const { return ownContext_; }

private:
    void Post(const char* minor);
    void ConnectNative(GSRuntime::GSStack* stack);
    void GetStatusNative(GSRuntime::GSStack* stack);
    void DisconnectNative(GSRuntime::GSStack* stack);
    void GetUsername(GSRuntime::GSStack* stack);
    void GetLocalData(GSRuntime::GSStack* stack);
    void SetLocalData(GSRuntime::GSStack* stack);
    void PostMessageNative(GSRuntime::GSStack* stack);
    void CollectMessageNative(GSRuntime::GSStack* stack);
    void CreateGroup(GSRuntime::GSStack* stack);
    void OpenGroup(GSRuntime::GSStack* stack);
    void PostOfflineMessage(GSRuntime::GSStack* stack);
    void CollectOfflineMessage(GSRuntime::GSStack* stack);

    // Kept for the process-wide list: context teardown clears GetContext().
    GSRuntime::GSContext* ownContext_;
    int32_t reportedStatus_ = 0;
    bool senderModified_ = false;
    bool connectWanted_ = false;
    std::vector<std::unique_ptr<OnlineAccessClientEndpoint::VersionedMessage>> inbox_;
    bool messageArrived_ = false;
    float sendCredit_ = 0;
    static GSRuntime::GSClass* class_;
};
