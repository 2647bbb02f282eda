// Messages, nodes, game objects and the router's node and type tables.
#include "script/runtime/router.h"

#include <algorithm>

#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/script_string.h"
#include "script/runtime/thread.h"

namespace GSRuntime {

namespace {

std::size_t g_liveMessages = 0;
// Node ids are process-wide and never reused.
std::int32_t g_nextNodeId = 1;

}  // namespace

GSMessage::GSMessage(std::uint16_t major_, std::uint16_t minor_, std::int32_t source_,
                     std::int32_t destination_)
    : major(major_), minor(minor_), source(source_), destination(destination_) {
    ++g_liveMessages;
}

GSMessage::~GSMessage() { --g_liveMessages; }

void GSMessage::Release() {
    if (--refs_ == 0)
        delete this;
}

std::size_t GSMessage::LiveCount() { return g_liveMessages; }

GSNode::~GSNode() {
    if (router_)
        router_->RemoveNode(this);
}

bool GSNode::Subscribe(std::uint16_t major) {
    if (!router_)
        return false;
    ++router_->interest_[{major, this}];
    return true;
}

bool GSNode::Unsubscribe(std::uint16_t major) {
    if (!router_)
        return false;
    auto it = router_->interest_.find({major, this});
    if (it != router_->interest_.end() && --it->second <= 0)
        router_->interest_.erase(it);
    return true;
}

GSGameObject::GSGameObject() : GSObject(kGameObject) { flags_ = kGameObjectFlag; }

GSGameObject::~GSGameObject() {
    DeleteThreads();
    if (router_)
        router_->RemoveNode(this);
}

void GSGameObject::DeleteThreads() {
    std::vector<GSThread*> threads;
    threads.swap(threads_);
    for (GSThread* t : threads)
        delete t;
}

bool GSGameObject::SetScriptClass(GSClass* cls, GSContext* context) {
    DeleteThreads();
    if (!cls) {
        Unbind();
        return false;
    }
    if (!cls->IsA("GameObject"))
        return false;
    return GSObject::SetScriptClass(cls, context);
}

GSThread* GSGameObject::CreateThread() {
    if (static_cast<int>(threads_.size()) >= kMaxThreads)
        return nullptr;
    auto* thread = new GSThread(this, 0);
    threads_.insert(threads_.begin(), thread);
    return thread;
}

GSHandle BuildMessageObject(GSContext* context, const GSMessage* message) {
    GSClass* cls = GSMachine::Get().GetMessageClass();
    if (!cls || !message)
        return 0;
    auto* object = new GSObject;
    if (!object->SetScriptClass(cls, context)) {
        delete object;
        return 0;
    }
    const GSHandle h = object->GetScriptData();
    GSRouter* router = context ? context->GetRouter() : nullptr;
    // Cells 2 to 5: major and minor names, source and destination objects.
    if (router && cls->GetMemberCount() > 5) {
        const std::string names[2] = {router->TypeName(message->major),
                                      router->TypeName(message->minor)};
        for (int i = 0; i < 2; ++i) {
            if (names[i].empty())
                continue;
            auto* text = new GSString(context, names[i].c_str());
            GSScriptInstance::StoreHandleAdopt(text->GetScriptData(), 2 + i, h);
        }
        const std::int32_t ids[2] = {message->source, message->destination};
        for (int i = 0; i < 2; ++i) {
            auto* node = dynamic_cast<GSGameObject*>(router->FindNode(ids[i]));
            if (node && node->GetScriptData())
                GSScriptInstance::StoreHandleCopy(node->GetScriptData(), 4 + i, h);
        }
    }
    return h;
}

}  // namespace GSRuntime

using GSRuntime::GSNode;

GSRouter::~GSRouter() { Done(); }

bool GSRouter::Init() {
    nextType_ = 100;
    InternType("system");
    InternType("dumpstack");
    initialised_ = true;
    return true;
}

void GSRouter::Done() {
    if (!nodes_.empty())
        ScriptPrint("GSRouter::Done(), %d outstanding node(s)", static_cast<int>(nodes_.size()));
    for (auto& [id, node] : nodes_) {
        node->router_ = nullptr;
        node->id_ = -1;
    }
    nodes_.clear();
    interest_.clear();
    deleteSet_.clear();
    typeIds_.clear();
    typeNames_.clear();
    nextType_ = 100;
    initialised_ = false;
}

bool GSRouter::AddNode(GSNode* node) {
    if (!node || node->router_)
        return false;
    node->id_ = GSRuntime::g_nextNodeId++;
    node->router_ = this;
    nodes_[node->id_] = node;
    return true;
}

bool GSRouter::RemoveNode(GSNode* node) {
    if (!node || node->router_ != this)
        return false;
    nodes_.erase(node->id_);
    deleteSet_.erase(node);
    for (auto it = interest_.begin(); it != interest_.end();)
        it = it->first.second == node ? interest_.erase(it) : std::next(it);
    node->router_ = nullptr;
    node->id_ = -1;
    return true;
}

GSNode* GSRouter::FindNode(std::int32_t id) const {
    auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : it->second;
}

std::uint16_t GSRouter::InternType(const char* name) {
    if (!name || !*name)
        return 1;
    auto it = typeIds_.find(name);
    if (it != typeIds_.end())
        return it->second;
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

int GSRouter::InterestCount(std::uint16_t major, const GSNode* node) const {
    auto it = interest_.find({major, node});
    return it == interest_.end() ? 0 : it->second;
}

void GSRouter::ScheduleDelete(GSNode* node) {
    node->flags_ |= GSNode::kDeleteRequested;
    deleteSet_.insert(node);
}

void GSRouter::Update(float) {
    std::set<GSNode*> doomed;
    doomed.swap(deleteSet_);
    for (GSNode* node : doomed)
        delete node;
}
