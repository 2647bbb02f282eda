// Messages, message nodes and the router: ids and names, subscriptions, the
// immediate and delay queues and the tick that delivers, updates and deletes.
#include "script/runtime/router.h"

#include <algorithm>

#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/print_hook.h"

namespace GSRuntime {

namespace {

// Counts messages constructed and not yet destroyed; LiveCount reports it.
std::size_t g_liveMessages = 0;
// Node ids are process-wide and never reused.
std::int32_t g_nextNodeId = 1;
// Elapsed time below a millisecond, shared by every router.
float g_accumulator = 0.0f;
// Process-wide switch read by Trace; SetTrace sets it for every router.
bool g_trace = false;

}  // namespace

// The delay keeps only its low 30 bits and the runtime bit is set: delayMs 0x40000005 becomes a
// time word of 5 | kMadeByRuntime.
GSMessage::GSMessage(std::uint16_t major_, std::uint16_t minor_, std::int32_t source_,
                     std::int32_t destination_, std::uint32_t delayMs)
    : major(major_),
      minor(minor_),
      source(source_),
      destination(destination_),
      time((delayMs & kTimeMask) | kMadeByRuntime) {
    ++g_liveMessages;
}

GSMessage::~GSMessage() { --g_liveMessages; }

// The destructor is private, so the last Release is the only way a message is destroyed.
void GSMessage::Release() {
    if (--refs_ == 0)
        delete this;
}

// The copy starts with its own single reference; time is copied after construction so the due time
// and the forwarded and runtime bits carry over unchanged.
GSMessage* GSMessage::Clone() const {
    auto* copy = new GSMessage(major, minor, source, destination);
    copy->time = time;
    copy->parameter = parameter;
    return copy;
}

std::size_t GSMessage::LiveCount() { return g_liveMessages; }

// ---- nodes ----

GSNode::~GSNode() {
    flags_ &= ~kDeleteRequested;
    // Leaving the router first drops the node from the subscription trees, the name map and the
    // update set, so the router keeps no pointer to a destroyed node.
    if (router_)
        router_->RemoveNode(this);
    ClearQueue();
}

// The queue is swapped out first, so queue_ is already empty while the releases run.
void GSNode::ClearQueue() {
    std::deque<GSMessage*> queue;
    queue.swap(queue_);
    for (GSMessage* m : queue)
        m->Release();
}

// The base only handles major 3, which asks for deletion through SetFlags; every other major
// returns false.
bool GSNode::DispatchMessage(GSMessage* message) {
    if (message->major != 3)
        return false;
    SetFlags(kDeleteRequested);
    return true;
}

// Each message popped carries the reference QueueMessage took, released after dispatch. scheduled_
// is cleared only for positive elapsed time, so after a zero-length tick the router keeps the node
// in its update set.
void GSNode::Update(float elapsed) {
    while (GSMessage* message = PopMessage()) {
        DispatchMessage(message);
        message->Release();
    }
    if (elapsed > 0.0f)
        scheduled_ = false;
}

// Both names are interned in the router; a null or empty minor becomes 1, the any-minor id.
GSMessage* GSNode::CreateMessage(const char* major, const char* minor, std::int32_t destination,
                                 std::uint32_t delayMs) {
    if (!router_ || id_ < 0 || !major || !*major)
        return nullptr;
    return new GSMessage(router_->InternType(major), router_->InternType(minor), id_, destination,
                         delayMs);
}

void GSNode::SendMessage(GSMessage* message) {
    if (router_ && message)
        router_->SendMessage(message);
}

void GSNode::PostMessage(GSMessage* message) {
    if (router_ && message)
        router_->PostMessage(message);
}

// False for a node with no router.
bool GSNode::Subscribe(std::uint16_t major) { return router_ && router_->Subscribe(this, major); }

bool GSNode::Unsubscribe(std::uint16_t major) {
    return router_ && router_->Unsubscribe(this, major);
}

// QueueMessage calls this with 0 only to schedule. A routerless node that asks for deletion is
// deleted here, so the caller must not touch it afterwards. scheduled_ is set even without a
// router, and AddNode then puts the node into the update set.
void GSNode::SetFlags(std::int32_t flags) {
    flags_ |= flags;
    if (!router_ && (flags_ & kDeleteRequested)) {
        delete this;
        return;
    }
    if (scheduled_)
        return;
    scheduled_ = true;
    if (router_)
        router_->Schedule(this);
}

GSMessage* GSNode::PopMessage() {
    if (queue_.empty())
        return nullptr;
    GSMessage* message = queue_.front();
    queue_.pop_front();
    return message;
}

// The queue holds its own reference, released by Update or ClearQueue.
void GSNode::QueueMessage(GSMessage* message) {
    message->AddRef();
    queue_.push_back(message);
    SetFlags(0);
}

}  // namespace GSRuntime

using GSRuntime::GSGameObject;
using GSRuntime::GSMessage;
using GSRuntime::GSNode;

// ---- the router ----

GSRouter::~GSRouter() { Done(); }

void GSRouter::SetTrace(bool on) { GSRuntime::g_trace = on; }

void GSRouter::ResetClockAccumulator() { GSRuntime::g_accumulator = 0.0f; }

// With nextType_ at 100 the first interned names get 101 ("system") and 102 ("dumpstack"); slot 0
// of the delay heap is the unused placeholder.
bool GSRouter::Init() {
    nextType_ = 100;
    typeIds_.clear();
    typeNames_.clear();
    delayQueue_.assign(1, nullptr);
    delayQueue_.reserve(256);
    systemId_ = InternType("system");
    dumpStackId_ = InternType("dumpstack");
    initialised_ = true;
    return true;
}

// Nodes are detached by resetting their fields directly rather than through RemoveNode, after the
// maps are already cleared. Only nodes that asked for deletion are deleted; the others survive
// unregistered for whoever owns them.
void GSRouter::Done() {
    if (!nodeList_.empty())
        ::ScriptPrint("GSRouter::Done(), %d outstanding node(s)",
                      static_cast<int>(nodeList_.size()));
    subscriptions_.clear();
    typeIds_.clear();
    typeNames_.clear();
    nextType_ = 100;
    nodeNames_.clear();
    nodes_.clear();
    std::vector<GSNode*> left;
    left.swap(nodeList_);
    updateSet_.clear();
    // Because router_ is already null, a deleted node's destructor does not call back into this
    // router.
    for (GSNode* node : left) {
        node->id_ = -1;
        node->router_ = nullptr;
        node->hasRegisteredName_ = false;
        node->registeredName_.clear();
        node->ClearQueue();
        if (node->flags_ & GSNode::kDeleteRequested)
            delete node;
    }
    std::deque<GSMessage*> immediate;
    immediate.swap(immediate_);
    for (GSMessage* m : immediate)
        m->Release();
    std::vector<GSMessage*> delayed;
    delayed.swap(delayQueue_);
    delayQueue_.assign(1, nullptr);
    for (GSMessage* m : delayed)
        if (m)
            m->Release();
    initialised_ = false;
    systemId_ = 0;
    dumpStackId_ = 0;
}

// A node is taken only once: one with an id or a router is refused. The id counter advances before
// the map insert.
bool GSRouter::AddNode(GSNode* node) {
    if (!node || node->id_ != -1 || node->router_)
        return false;
    const std::int32_t id = GSRuntime::g_nextNodeId++;
    if (!nodes_.emplace(id, node).second)
        return false;
    // A name another node holds leaves this one findable by id only.
    const std::string name = node->GetName();
    if (!name.empty() && nodeNames_.emplace(name, id).second) {
        node->registeredName_ = name;
        node->hasRegisteredName_ = true;
    }
    nodeList_.push_back(node);
    node->id_ = id;
    node->router_ = this;
    // A node scheduled before it had a router joins the update set now.
    if (node->scheduled_)
        updateSet_.insert(node);
    return true;
}

// The name entry is erased only while it still maps to this node's id. The return value says
// whether the id was in nodes_.
bool GSRouter::RemoveNode(GSNode* node) {
    if (!node || node->id_ == -1 || node->router_ != this)
        return false;
    for (auto& [major, tree] : subscriptions_)
        tree.erase(node);
    if (node->hasRegisteredName_) {
        auto it = nodeNames_.find(node->registeredName_);
        if (it != nodeNames_.end() && it->second == node->id_)
            nodeNames_.erase(it);
        node->hasRegisteredName_ = false;
        node->registeredName_.clear();
    }
    const bool listed = nodes_.erase(node->id_) > 0;
    nodeList_.erase(std::remove(nodeList_.begin(), nodeList_.end(), node), nodeList_.end());
    node->id_ = -1;
    node->router_ = nullptr;
    updateSet_.erase(node);
    return listed;
}

GSNode* GSRouter::FindNode(std::int32_t id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : it->second;
}

GSNode* GSRouter::FindNodeByName(const char* name) const {
    if (!name)
        return nullptr;
    auto it = nodeNames_.find(name);
    return it == nodeNames_.end() ? nullptr : FindNode(it->second);
}

// Contexts are searched in LiveContexts order and the first visible match wins; a node that is not
// a game object or has no script class is skipped.
GSGameObject* GSRouter::FindForeignGameObject(std::int32_t id, bool includeHidden) {
    for (GSRuntime::GSContext* context : GSRuntime::GSContext::LiveContexts()) {
        GSRouter* router = context->GetRouter();
        GSNode* node = router ? router->FindNode(id) : nullptr;
        if (!node || !(node->GetFlags() & GSNode::kGameObjectFlag))
            continue;
        auto* object = dynamic_cast<GSGameObject*>(node);
        GSRuntime::GSScriptInstance* header =
            object ? GSRuntime::GSScriptInstance::FromHandle(object->GetScriptData()) : nullptr;
        GSRuntime::GSClass* cls = header ? header->GetClass() : nullptr;
        if (!cls)
            continue;
        if (includeHidden || !(cls->GetFlags() & GSRuntime::NF_Secured))
            return object;
    }
    return nullptr;
}

// Null or empty names give 1. Once nextType_ reaches 0xFFFF, new names get 0 and are not stored;
// known names still resolve.
std::uint16_t GSRouter::InternType(const char* name) {
    if (!name || !*name)
        return 1;
    auto it = typeIds_.find(name);
    if (it != typeIds_.end())
        return it->second;
    if (nextType_ == 0xFFFF)
        return 0;
    const std::uint16_t id = ++nextType_;
    typeIds_[name] = id;
    typeNames_[id] = name;
    return id;
}

std::string GSRouter::TypeName(std::uint16_t id) const {
    auto it = typeNames_.find(id);
    return it == typeNames_.end() ? std::string() : it->second;
}

std::string GSRouter::NodeName(std::int32_t id) const {
    GSNode* node = FindNode(id);
    return node ? node->GetName() : std::string();
}

// Returns how many Subscribe calls the node has on that major that no Unsubscribe has undone; 0
// when none.
int GSRouter::InterestCount(std::uint16_t major, const GSNode* node) const {
    auto tree = subscriptions_.find(major);
    if (tree == subscriptions_.end())
        return 0;
    auto it = tree->second.find(const_cast<GSNode*>(node));
    return it == tree->second.end() ? 0 : it->second;
}

// Subscriptions are counted: a node that subscribes twice needs two Unsubscribe calls before it
// stops receiving the major.
bool GSRouter::Subscribe(GSNode* node, std::uint16_t major) {
    if (!node || node->id_ == -1)
        return false;
    ++subscriptions_[major][node];
    return true;
}

bool GSRouter::Unsubscribe(GSNode* node, std::uint16_t major) {
    if (!node || node->id_ == -1)
        return false;
    auto tree = subscriptions_.find(major);
    if (tree == subscriptions_.end())
        return false;
    auto it = tree->second.find(node);
    if (it == tree->second.end())
        return false;
    // An emptied tree stays: Info counts the trees ever made.
    if (--it->second <= 0)
        tree->second.erase(it);
    return true;
}

void GSRouter::ScheduleDelete(GSNode* node) { node->SetFlags(GSNode::kDeleteRequested); }

// Before Init and after Done systemId_ is 0, so no message is taken for a stack dump.
bool GSRouter::IsDumpStack(const GSMessage* m) const {
    return systemId_ != 0 && m->major == systemId_ && m->minor == dumpStackId_;
}

// Even with tracing on, the frequent Train/ThrottleChanged and any Tick minor are left out.
void GSRouter::Trace(const GSMessage* m) const {
    if (!GSRuntime::g_trace)
        return;
    const std::string major = TypeName(m->major);
    const std::string minor = TypeName(m->minor);
    if ((major == "Train" && minor == "ThrottleChanged") || minor == "Tick")
        return;
    ::ScriptPrint("router message from %04d '%s' to %04d '%s', message %s, %s", m->source,
                  NodeName(m->source).c_str(), m->destination, NodeName(m->destination).c_str(),
                  major.c_str(), minor.c_str());
}

// kDispatch runs the node's handler now (send); kQueue stores the message until the node's next
// update (post).
void GSRouter::Deliver(GSNode* node, GSMessage* message, Delivery how) {
    if (how == kDispatch)
        node->DispatchMessage(message);
    else
        node->QueueMessage(message);
}

// A dump-stack message is handled here and never delivered. Majors from 100 up need a subscription
// tree to exist, else the message is dropped even when addressed; majors below 100 need none. An
// addressed system-range message reaches its node even with kNoDeliveries set, and so does the
// broadcast to every node.
void GSRouter::Route(GSMessage* message, Delivery how) {
    if (IsDumpStack(message)) {
        if (message->destination == 0) {
            ::ScriptPrint("*** DUMPING ALL THREAD STACKS ***");
            // Walks a copy, since dumping may change the node list.
            const std::vector<GSNode*> list = nodeList_;
            for (GSNode* node : list)
                if (node->GetFlags() & GSNode::kGameObjectFlag)
                    if (auto* object = dynamic_cast<GSGameObject*>(node))
                        object->DumpThreads();
        } else if (GSNode* node = FindNode(message->destination)) {
            if (auto* object = dynamic_cast<GSGameObject*>(node))
                object->DumpThreads();
        }
        return;
    }
    const std::uint16_t major = message->major;
    auto tree = subscriptions_.end();
    if (major >= 100) {
        tree = subscriptions_.find(major);
        if (tree == subscriptions_.end())
            return;
    }
    if (message->destination != 0) {
        GSNode* node = FindNode(message->destination);
        if (!node)
            return;
        if (major < 100 ||
            (tree->second.count(node) && !(node->GetFlags() & GSNode::kNoDeliveries)))
            Deliver(node, message, how);
        return;
    }
    // Deliveries run scripts that may subscribe, unsubscribe, register and
    // remove nodes: walk copies, and deliver only to nodes still there.
    if (major >= 100) {
        std::vector<GSNode*> subscribers;
        for (const auto& [node, count] : tree->second)
            subscribers.push_back(node);
        for (GSNode* node : subscribers) {
            auto now = subscriptions_.find(major);
            if (now == subscriptions_.end() || !now->second.count(node))
                continue;
            if (!(node->GetFlags() & GSNode::kNoDeliveries))
                Deliver(node, message, how);
        }
        return;
    }
    // Id and pointer are paired so a node removed by an earlier delivery is skipped; a node
    // registered meanwhile at the same address has a new id and is skipped as well.
    std::vector<std::pair<std::int32_t, GSNode*>> everyone;
    for (GSNode* node : nodeList_)
        everyone.emplace_back(node->GetId(), node);
    for (const auto& [id, node] : everyone)
        if (FindNode(id) == node)
            Deliver(node, message, how);
}

// The extra reference keeps the message alive through routing even if a handler releases the
// caller's one; the final Release may destroy it.
void GSRouter::SendMessage(GSMessage* message) {
    if (!message)
        return;
    Trace(message);
    message->AddRef();  // delivery may drop the sender's reference
    Route(message, kDispatch);
    message->Release();
}

namespace {

std::uint32_t Due(const GSMessage* m) { return m->time & GSMessage::kTimeMask; }

}  // namespace

// Sift-up in a 1-based heap: the parent of slot i is i/2. With [null, 10, 20], pushing 5 lands in
// slot 3 and swaps with slot 1. Equal due times do not swap.
void GSRouter::HeapPush(GSMessage* message) {
    delayQueue_.push_back(message);
    std::size_t at = delayQueue_.size() - 1;
    while (at > 1 && Due(delayQueue_[at]) < Due(delayQueue_[at / 2])) {
        std::swap(delayQueue_[at], delayQueue_[at / 2]);
        at /= 2;
    }
}

// The last element fills the hole and is sifted up, then down; removing the last slot itself needs
// no sifting.
void GSRouter::HeapRemoveAt(std::size_t index) {
    GSMessage* last = delayQueue_.back();
    delayQueue_.pop_back();
    const std::size_t size = delayQueue_.size();
    if (index >= size)
        return;
    delayQueue_[index] = last;
    std::size_t at = index;
    // Up first: a removal from the middle can leave a smaller element than its parent.
    while (at > 1 && Due(delayQueue_[at]) < Due(delayQueue_[at / 2])) {
        std::swap(delayQueue_[at], delayQueue_[at / 2]);
        at /= 2;
    }
    for (;;) {
        std::size_t child = 2 * at;
        if (child >= size)
            break;
        if (child + 1 < size && Due(delayQueue_[child + 1]) < Due(delayQueue_[child]))
            ++child;
        // Stops only when strictly earlier than the earlier child, so an element whose due time
        // equals its child's keeps sinking.
        if (Due(delayQueue_[at]) < Due(delayQueue_[child]))
            break;
        std::swap(delayQueue_[at], delayQueue_[child]);
        at = child;
    }
}

// Null when only the placeholder slot is left.
GSMessage* GSRouter::HeapPop() {
    if (delayQueue_.size() < 2)
        return nullptr;
    GSMessage* top = delayQueue_[1];
    HeapRemoveAt(1);
    return top;
}

// A clone is queued, so the caller keeps its message and reference; the clone's one reference is
// released after routing. A delay becomes a due time on this router's clock, masked to 30 bits:
// clock 1000 and delay 250 give 1250. Before Init the message is dropped.
void GSRouter::PostMessage(GSMessage* message) {
    if (!initialised_ || !message)
        return;
    GSMessage* copy = message->Clone();
    const std::uint32_t delay = copy->time & GSMessage::kTimeMask;
    if (delay != 0) {
        copy->time =
            (copy->time & ~GSMessage::kTimeMask) | ((delay + clock_) & GSMessage::kTimeMask);
        HeapPush(copy);
    } else {
        immediate_.push_back(copy);
    }
}

// Elapsed time goes into the shared accumulator, and whole milliseconds move to the clock once it
// passes 0.001: two ticks of 0.0008 add nothing, then 1 ms.
void GSRouter::Update(float elapsed) {
    float& accumulator = GSRuntime::g_accumulator;
    accumulator += elapsed;
    if (accumulator > 0.001f) {
        // The remainder below a millisecond is dropped.
        clock_ += static_cast<std::uint32_t>(accumulator * 1000.0f);
        accumulator = 0.0f;
    }
    // Due messages enter the immediate queue in due-time order, behind the messages posted without
    // delay.
    while (delayQueue_.size() > 1 && Due(delayQueue_[1]) <= clock_)
        immediate_.push_back(HeapPop());
    // Delivery only queues: messages posted by the updates below wait for the next tick.
    while (!immediate_.empty()) {
        GSMessage* message = immediate_.front();
        immediate_.pop_front();
        Trace(message);
        Route(message, kQueue);
        message->Release();
    }
    // Updates may add or remove nodes, so a snapshot is walked and nodes that left the set
    // meanwhile are skipped.
    const std::vector<GSNode*> scheduled(updateSet_.begin(), updateSet_.end());
    std::vector<GSNode*> doomed;
    for (GSNode* node : scheduled) {
        if (!updateSet_.count(node))
            continue;
        // A node that asked for deletion is not updated again.
        if (node->scheduled_ && !(node->flags_ & GSNode::kDeleteRequested))
            node->Update(elapsed);
        if (!updateSet_.count(node))
            continue;
        // Doomed nodes are deleted only after the walk, and only if still in the set; each stays
        // in updateSet_ until its destructor removes it.
        if (node->flags_ & GSNode::kDeleteRequested) {
            if (std::find(doomed.begin(), doomed.end(), node) == doomed.end())
                doomed.push_back(node);
        } else if (!node->scheduled_) {
            // A node that cleared scheduled_ in its update leaves the set until SetFlags schedules
            // it again.
            updateSet_.erase(node);
        }
    }
    for (GSNode* node : doomed)
        if (updateSet_.count(node))
            delete node;  // leaves the router in its destructor
}

// Only delayed messages addressed to the node are cleared, not posted ones or those already queued
// in the node. Interning here also stores names not seen before; an empty or null minor matches
// any minor. The heap is rebuilt by pushing back the messages kept.
void GSRouter::ClearMessages(GSNode* node, const char* major, const char* minor) {
    if (!node)
        return;
    const std::uint16_t majorId = InternType(major);
    const std::uint16_t minorId = InternType(minor);
    std::vector<GSMessage*> kept;
    int cleared = 0;
    for (std::size_t i = 1; i < delayQueue_.size(); ++i) {
        GSMessage* m = delayQueue_[i];
        if (m->destination == node->GetId() && m->major == majorId &&
            (minorId == 1 || m->minor == minorId)) {
            m->Release();
            ++cleared;
        } else {
            kept.push_back(m);
        }
    }
    if (cleared == 0)
        return;
    delayQueue_.assign(1, nullptr);
    for (GSMessage* m : kept)
        HeapPush(m);
    ::ScriptPrint("%d queued router messages cleared for %04d '%s', message %s, %s", cleared,
                  node->GetId(), node->GetName().c_str(), major ? major : "", minor ? minor : "");
}

// "Major types" prints nextType_, the last id handed out, which includes the 100 reserved values:
// 102 right after Init.
void GSRouter::Info() const {
    ::ScriptPrint("ROUTER INFO\n===========");
    ::ScriptPrint("%d Node(s)", static_cast<int>(nodes_.size()));
    ::ScriptPrint("%d Message(s) in the delay queue", static_cast<int>(delayQueue_.size() - 1));
    ::ScriptPrint("%d Major types", static_cast<int>(nextType_));
    ::ScriptPrint("%d Posted messages", static_cast<int>(immediate_.size()));
    ::ScriptPrint("%d Subscription AVL trees", static_cast<int>(subscriptions_.size()));
}
