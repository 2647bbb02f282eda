// Routed messages, message nodes, game objects and the router, as far as
// contexts and threads need them: node ids and names, type-name ids, the
// node table, interest counts per major type and deferred deletion. Message
// delivery, handlers, sniffing and the router's timed queues build on these.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "script/runtime/object.h"

class GSRouter;

namespace GSRuntime {

class GSThread;
class GSStack;

// A routed message, shared by reference counting.
class GSMessage {
public:
    static constexpr std::uint32_t kMadeByRuntime = 0x80000000u;

    GSMessage(std::uint16_t major, std::uint16_t minor, std::int32_t source,
              std::int32_t destination);
    void AddRef() { ++refs_; }
    void Release();
    static std::size_t LiveCount();

    std::uint16_t major;
    std::uint16_t minor;
    std::int32_t source;
    std::int32_t destination;
    std::uint32_t time = kMadeByRuntime;

private:
    ~GSMessage();
    std::int32_t refs_ = 1;
};

class GSNode {
public:
    static constexpr std::int32_t kGameObjectFlag = 2;
    static constexpr std::int32_t kDeleteRequested = 0x40000000;

    GSNode() = default;
    virtual ~GSNode();
    GSNode(const GSNode&) = delete;
    GSNode& operator=(const GSNode&) = delete;

    // The name the node is known by; the base has none.
    virtual std::string GetName() const { return std::string(); }
    bool Subscribe(std::uint16_t major);
    bool Unsubscribe(std::uint16_t major);

    std::int32_t GetId() const { return id_; }
    std::int32_t GetFlags() const { return flags_; }
    GSRouter* GetRouter() const { return router_; }

protected:
    friend class ::GSRouter;
    std::int32_t id_ = -1;
    std::int32_t flags_ = 0;
    GSRouter* router_ = nullptr;
};

class GSGameObject : public GSObject, public GSNode {
public:
    static constexpr int kMaxThreads = 64;

    GSGameObject();
    ~GSGameObject() override;

    bool SetScriptClass(GSClass* cls, GSContext* context) override;
    // Null when the object already runs kMaxThreads threads.
    GSThread* CreateThread();
    void DeleteThreads();
    const std::vector<GSThread*>& Threads() const { return threads_; }

private:
    std::vector<GSThread*> threads_;  // newest first
};

// A new script "Message" object for message in context (its creation
// reference goes to the caller), or null when "gs.gsl" has no Message class.
GSHandle BuildMessageObject(GSContext* context, const GSMessage* message);

}  // namespace GSRuntime

class GSRouter {
public:
    GSRouter() = default;
    ~GSRouter();
    GSRouter(const GSRouter&) = delete;
    GSRouter& operator=(const GSRouter&) = delete;

    // Interns "system" (101) and "dumpstack" (102).
    bool Init();
    // Detaches the remaining nodes ("GSRouter::Done(), %d outstanding node(s)").
    void Done();

    bool AddNode(GSRuntime::GSNode* node);
    bool RemoveNode(GSRuntime::GSNode* node);
    GSRuntime::GSNode* FindNode(std::int32_t id) const;
    // Type ids: 1 for the empty name, 101 upwards in order of first use.
    std::uint16_t InternType(const char* name);
    // Empty when the router has no name for the id.
    std::string TypeName(std::uint16_t id) const;
    std::string NodeName(std::int32_t id) const;
    int InterestCount(std::uint16_t major, const GSRuntime::GSNode* node) const;
    // Deletes the nodes that asked to be deleted.
    void Update(float elapsed);
    void ScheduleDelete(GSRuntime::GSNode* node);

private:
    friend class GSRuntime::GSNode;
    std::map<std::int32_t, GSRuntime::GSNode*> nodes_;
    std::map<std::string, std::uint16_t> typeIds_;
    std::map<std::uint16_t, std::string> typeNames_;
    std::map<std::pair<std::uint16_t, const GSRuntime::GSNode*>, int> interest_;
    std::set<GSRuntime::GSNode*> deleteSet_;
    std::uint16_t nextType_ = 100;
    bool initialised_ = false;
};
