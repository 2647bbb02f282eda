// Routed messages, message nodes, game objects and the router.
//
// A router gives every registered node a process-wide id, turns message type
// names into 16-bit ids (1: the empty name, "any" as a minor; 101 upwards in
// order of first use; below 100 the system range that needs no
// subscription; major 3 asks the receiver to delete itself) and delivers
// messages at once (send), on its next tick (post) or when their delay has
// passed. A message's time word holds its delay in milliseconds while it is
// built and its due time on the router's clock once posted (bits 0-29); bit
// 30 marks copies forwarded to sniffers, bit 31 every message the runtime made.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "script/runtime/object.h"
#include "tags/tag_tree.h"

class GSMachine;
class GSRouter;

namespace GSRuntime {

class GSThread;
class GSStack;

// A routed message, shared by reference counting.
class GSMessage {
public:
    static constexpr std::uint32_t kMadeByRuntime = 0x80000000u;
    static constexpr std::uint32_t kForwarded = 0x40000000u;
    static constexpr std::uint32_t kTimeMask = 0x3FFFFFFFu;

    GSMessage(std::uint16_t major, std::uint16_t minor, std::int32_t source,
              std::int32_t destination, std::uint32_t delayMs = 0);
    void AddRef() { ++refs_; }
    void Release();
    // A new message with the same fields and the same parameter.
    GSMessage* Clone() const;
    static std::size_t LiveCount();

    std::uint16_t major;
    std::uint16_t minor;
    std::int32_t source;
    std::int32_t destination;
    std::uint32_t time = kMadeByRuntime;
    Ref<OCSChunk> parameter;

private:
    ~GSMessage();
    std::int32_t refs_ = 1;
};

class GSNode {
public:
    static constexpr std::int32_t kNoDeliveries = 1;
    static constexpr std::int32_t kGameObjectFlag = 2;
    static constexpr std::int32_t kDeleteRequested = 0x40000000;

    GSNode() = default;
    virtual ~GSNode();
    GSNode(const GSNode&) = delete;
    GSNode& operator=(const GSNode&) = delete;

    // The name the node is known by; the base has none.
    virtual std::string GetName() const { return std::string(); }
    // Handles one message; true when it was taken.
    virtual bool DispatchMessage(GSMessage* message);
    // One router tick: the queued messages, then whatever the node runs.
    virtual void Update(float elapsed);

    // A new message from this node (null when the node is unregistered or
    // the major name is empty); the caller owns its one reference.
    GSMessage* CreateMessage(const char* major, const char* minor, std::int32_t destination,
                             std::uint32_t delayMs);
    void SendMessage(GSMessage* message);
    void PostMessage(GSMessage* message);
    bool Subscribe(std::uint16_t major);
    bool Unsubscribe(std::uint16_t major);
    // Ors flags in and schedules the node for its router's next update; a
    // node without router that asks for deletion is deleted at once.
    void SetFlags(std::int32_t flags);
    // The oldest queued message (the caller owns the reference), or null.
    GSMessage* PopMessage();
    void QueueMessage(GSMessage* message);

    std::int32_t GetId() const { return id_; }
    std::int32_t GetFlags() const { return flags_; }
    GSRouter* GetRouter() const { return router_; }
    bool IsScheduled() const { return scheduled_; }

protected:
    void ClearQueue();

    friend class ::GSRouter;
    std::deque<GSMessage*> queue_;
    std::int32_t id_ = -1;
    std::int32_t flags_ = 0;
    GSRouter* router_ = nullptr;
    std::string registeredName_;
    bool hasRegisteredName_ = false;
    bool scheduled_ = false;
};

// One entry of a game object's handler list: a handler function of another
// object for a message type, or a sniff entry that forwards copies.
struct GSHandler {
    enum Kind : std::int32_t { kHandler = 0, kSniff = 1 };
    std::int32_t node;
    std::int32_t viewOffset;
    std::int32_t slot;
    std::uint16_t major;
    std::uint16_t minor;  // 1: any
    std::int32_t kind;
    std::int32_t count;
};

class GSGameObject : public GSObject, public GSNode {
public:
    static constexpr int kMaxThreads = 64;

    GSGameObject();
    ~GSGameObject() override;

    bool SetScriptClass(GSClass* cls, GSContext* context) override;
    bool DispatchMessage(GSMessage* message) override;
    void Update(float elapsed) override;
    // Null when the object already runs kMaxThreads threads or has no class.
    GSThread* CreateThread();
    void DeleteThreads();
    // Unlinks and deletes one thread of this object.
    void DeleteThread(GSThread* thread);
    void DeleteHandlers();
    void DumpThreads();
    const std::vector<GSThread*>& Threads() const { return threads_; }
    const std::vector<GSHandler>& Handlers() const { return handlers_; }

    // Registers the natives of "GameObject" and "Router" with the machine.
    static void RegisterNatives(::GSMachine& machine);

private:
    friend struct GameObjectNatives;
    void RunHandler(const GSHandler& entry, GSMessage* message);
    void Forward(const GSHandler& entry, GSMessage* message);

    std::vector<GSHandler> handlers_;  // newest first
    std::vector<GSThread*> threads_;   // newest first
};

// A new script "Message" object for message in context (its creation
// reference goes to the caller), or null when "gs.gsl" has no Message class.
GSHandle BuildMessageObject(GSContext* context, const GSMessage* message);

// The script Soup objects of the bindings, which carry message parameters.
struct GSSoupBinding {
    // A new locked script Soup object over the tag tree; its handle with the
    // creation reference, or 0.
    GSHandle (*create)(GSContext* context, const Ref<OCSChunk>& soup);
    // The tag tree of a script Soup object; false for any other object.
    bool (*get)(GSObjectReference* object, Ref<OCSChunk>* soup);
};
void SetSoupBinding(const GSSoupBinding* binding);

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
    GSRuntime::GSNode* FindNodeByName(const char* name) const;
    // A game object with an instance in any live context's router; unless
    // hidden ones are included, classes declared secured are skipped.
    static GSRuntime::GSGameObject* FindForeignGameObject(std::int32_t id, bool includeHidden);
    // Type ids: 1 for the empty name, 101 upwards in order of first use.
    std::uint16_t InternType(const char* name);
    // Empty when the router has no name for the id.
    std::string TypeName(std::uint16_t id) const;
    std::string NodeName(std::int32_t id) const;
    int InterestCount(std::uint16_t major, const GSRuntime::GSNode* node) const;
    bool Subscribe(GSRuntime::GSNode* node, std::uint16_t major);
    bool Unsubscribe(GSRuntime::GSNode* node, std::uint16_t major);

    void SendMessage(GSRuntime::GSMessage* message);
    void PostMessage(GSRuntime::GSMessage* message);
    // One tick: the clock, due messages, delivery, node updates, deletions.
    void Update(float elapsed);
    void ClearMessages(GSRuntime::GSNode* node, const char* major, const char* minor);
    void Info() const;
    // Joins the update set (a scheduled node).
    void Schedule(GSRuntime::GSNode* node) { updateSet_.insert(node); }
    // Asks for the node's deletion at the next update.
    void ScheduleDelete(GSRuntime::GSNode* node);

    std::uint32_t Clock() const { return clock_; }
    std::size_t DelayedCount() const { return delayQueue_.size() - 1; }
    std::size_t PostedCount() const { return immediate_.size(); }
    std::size_t NodeCount() const { return nodes_.size(); }

    // Process-wide: the trace switch for router messages, and the test hook
    // that resets the shared elapsed-time accumulator.
    static void SetTrace(bool on);
    static void ResetClockAccumulator();

private:
    enum Delivery { kDispatch, kQueue };
    void Route(GSRuntime::GSMessage* message, Delivery how);
    bool IsDumpStack(const GSRuntime::GSMessage* message) const;
    void Trace(const GSRuntime::GSMessage* message) const;
    void Deliver(GSRuntime::GSNode* node, GSRuntime::GSMessage* message, Delivery how);
    void HeapPush(GSRuntime::GSMessage* message);
    GSRuntime::GSMessage* HeapPop();
    void HeapRemoveAt(std::size_t index);

    std::map<std::int32_t, GSRuntime::GSNode*> nodes_;
    std::vector<GSRuntime::GSNode*> nodeList_;  // registration order
    std::map<std::string, std::int32_t> nodeNames_;
    std::map<std::string, std::uint16_t> typeIds_;
    std::map<std::uint16_t, std::string> typeNames_;
    // Per major type, the subscribed nodes (ordered by identity) and their counts.
    std::map<std::uint16_t, std::map<GSRuntime::GSNode*, int>> subscriptions_;
    std::deque<GSRuntime::GSMessage*> immediate_;
    // Min-heap on the due time, 1-based: slot 0 stays null.
    std::vector<GSRuntime::GSMessage*> delayQueue_{nullptr};
    std::set<GSRuntime::GSNode*> updateSet_;
    std::uint16_t systemId_ = 0;
    std::uint16_t dumpStackId_ = 0;
    std::uint16_t nextType_ = 100;
    std::uint32_t clock_ = 0;
    bool initialised_ = false;
};
