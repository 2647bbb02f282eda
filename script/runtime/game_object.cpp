// Game objects: threads, handler and sniff entries, message dispatch, the
// script "Message" object, and the natives of "GameObject" and "Router".
#include <algorithm>
#include <cmath>
#include <cstring>

#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/machine.h"
#include "script/runtime/native.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/result_codes.h"
#include "script/runtime/router.h"
#include "script/runtime/script_string.h"
#include "script/runtime/thread.h"
#include "tags/soup.h"

namespace GSRuntime {

namespace {

// Soup callbacks for message parameters; while null, BuildMessageObject adds no soup and Deliver
// treats every parameter as not a soup.
const GSSoupBinding* g_soup = nullptr;

GSGameObject* AsGameObject(GSObjectReference* object) {
    return object && object->GetKind() == GSObjectReference::kGameObject
               ? static_cast<GSGameObject*>(object)
               : nullptr;
}

// The flag check comes first, so dynamic_cast runs only for nodes marked as game objects.
GSGameObject* AsGameObject(GSNode* node) {
    return node && (node->GetFlags() & GSNode::kGameObjectFlag) ? dynamic_cast<GSGameObject*>(node)
                                                                : nullptr;
}

// A null handle gives null, as does a handle to any object that is not a game object.
GSGameObject* HandleGameObject(GSHandle h) {
    return h ? AsGameObject(GSScriptInstance::GetObject(h)) : nullptr;
}

// The text of a string argument; null for a null handle or another object.
const char* HandleText(GSHandle h) {
    GSObjectReference* object = h ? GSScriptInstance::GetObject(h) : nullptr;
    if (!object || object->GetKind() != GSObjectReference::kString)
        return nullptr;
    return static_cast<GSString*>(object)->Text().Text();
}

// Seconds to whole milliseconds, truncated toward zero, as a 32-bit int
// would hold them (out of range saturates); a negative delay keeps its bits.
std::uint32_t DelayMs(float seconds) {
    const double ms = std::trunc(static_cast<double>(seconds) * 1000.0);
    // A NaN product fails this test as well and gives 0x80000000.
    if (!(ms >= -2147483648.0))
        return 0x80000000u;
    if (ms > 2147483647.0)
        return 0x7FFFFFFFu;
    // A negative value keeps its two's-complement bits: -2.5 seconds gives -2500 ms, stored as
    // 0xFFFFF63C, while 1.5 seconds gives 1500.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(ms));
}

}  // namespace

void SetSoupBinding(const GSSoupBinding* binding) { g_soup = binding; }

// ---- game objects ----

GSGameObject::GSGameObject() : GSObject(kGameObject) {
    flags_ = kGameObjectFlag;
    // Registering the object later puts it in its router's update set.
    scheduled_ = true;
}

// Threads and handler entries go before the node leaves its router, and the message queue is
// cleared last.
GSGameObject::~GSGameObject() {
    DeleteThreads();
    DeleteHandlers();
    if (router_)
        router_->RemoveNode(this);
    ClearQueue();
}

void GSGameObject::DeleteThreads() {
    std::vector<GSThread*> threads;
    // Swapping first empties threads_, so anything reached while a thread is deleted sees no
    // threads on this object.
    threads.swap(threads_);
    for (GSThread* t : threads)
        delete t;
}

// A thread that is not in threads_ is neither removed nor deleted.
void GSGameObject::DeleteThread(GSThread* thread) {
    auto it = std::find(threads_.begin(), threads_.end(), thread);
    if (it == threads_.end())
        return;
    threads_.erase(it);
    delete thread;
}

void GSGameObject::DeleteHandlers() {
    std::vector<GSHandler> handlers;
    // Each entry, handler or sniff, gives back its one subscription to its major id.
    handlers.swap(handlers_);
    for (const GSHandler& entry : handlers)
        Unsubscribe(entry.major);
}

bool GSGameObject::SetScriptClass(GSClass* cls, GSContext* context) {
    // Threads and handler entries are dropped before any check, so even a refused class leaves the
    // object without them; a null class also unbinds it.
    DeleteThreads();
    DeleteHandlers();
    if (!cls) {
        Unbind();
        return false;
    }
    if (!cls->IsA("GameObject"))
        return false;
    return GSObject::SetScriptClass(cls, context);
}

GSThread* GSGameObject::CreateThread() {
    // No thread is made past kMaxThreads or for an object without a bound script class.
    if (static_cast<int>(threads_.size()) >= kMaxThreads)
        return nullptr;
    GSScriptInstance* header = GSScriptInstance::FromHandle(GetScriptData());
    if (!header || !header->GetClass())
        return nullptr;
    if (!router_ && (flags_ & kDeleteRequested)) {
        SetFlags(0);  // deletes this object
        return nullptr;
    }
    auto* thread = new GSThread(this, 0);
    // New threads go to the front, so threads_ runs newest first, and DumpThreads numbers them in
    // that order.
    threads_.insert(threads_.begin(), thread);
    SetFlags(0);
    return thread;
}

void GSGameObject::DumpThreads() {
    const std::string name = GetName();
    int n = 0;
    for (GSThread* thread : threads_) {
        ::ScriptPrint("*** STACK DUMP OF THREAD %d ON GAME OBJECT %s, id %d ***", n++, name.c_str(),
                      GetId());
        thread->Stack().Dump();
        ::ScriptPrint("\n");
    }
}

void GSGameObject::Update(float elapsed) {
    GSNode::Update(elapsed);
    // Threads started during this pass run from the next update on.
    const std::vector<GSThread*> threads = threads_;
    for (GSThread* thread : threads) {
        // A thread deleted while an earlier one ran is no longer in threads_ and is skipped.
        auto it = std::find(threads_.begin(), threads_.end(), thread);
        if (it == threads_.end())
            continue;
        // Only a blocked thread stays; every other result of its run ends it.
        if (thread->Run(elapsed) == ER_Blocked)
            continue;
        DeleteThread(thread);
    }
    if (!threads_.empty())
        SetFlags(0);
}

bool GSGameObject::DispatchMessage(GSMessage* message) {
    if (!router_)
        return false;
    bool handled = false;
    // Every thread is offered the message; one taking it does not stop the others from being
    // offered it.
    for (GSThread* thread : threads_)
        if (thread->OfferMessage(message, true))
            handled = true;
    // Handlers may add and remove entries: work on the entries that matched now.
    std::vector<GSHandler> matched;
    // A stored minor id of 1 matches any minor; AddHandler and Sniff store 1 when no minor string
    // is given.
    for (const GSHandler& entry : handlers_)
        if (entry.major == message->major && (entry.minor == 1 || entry.minor == message->minor))
            matched.push_back(entry);
    for (const GSHandler& entry : matched) {
        if (entry.kind == GSHandler::kHandler) {
            // The entry's node is looked up again, so a handler whose object has left this router
            // is skipped and does not count as handled.
            if (router_ && AsGameObject(router_->FindNode(entry.node))) {
                RunHandler(entry, message);
                handled = true;
            }
        } else if (!(message->time & GSMessage::kForwarded)) {
            // Sniff entries forward a copy but never mark the message handled, and a copy that was
            // already forwarded is not forwarded again.
            Forward(entry, message);
        }
    }
    if (handled)
        return true;
    // An unhandled message of major id 3 marks the object kDeleteRequested and counts as handled.
    if (message->major == 3) {
        SetFlags(kDeleteRequested);
        return true;
    }
    return false;
}

void GSGameObject::RunHandler(const GSHandler& entry, GSMessage* message) {
    // The target is the object whose AddHandler call made the entry, not the object receiving the
    // message; that object's bound class gives the function table.
    GSGameObject* target = AsGameObject(router_->FindNode(entry.node));
    GSScriptInstance* header =
        target ? GSScriptInstance::FromHandle(target->GetScriptData()) : nullptr;
    GSClass* cls = header ? header->GetClass() : nullptr;
    // The slot counts from a dispatch word of one of the instance's views,
    // inside the instance's own table, as a call's does.
    if (!cls || entry.viewOffset < 0 || entry.viewOffset + 1 >= cls->GetMemberCount() ||
        entry.slot < 0 || (entry.viewOffset != 0 && cls->FindAncestorAt(entry.viewOffset) < 0))
        return;
    // The dispatch word sits one cell after the view's offset in the instance's members, which is
    // why the check above needs viewOffset + 1 below the member count.
    const GSDispatchEntry* slot = GetSlotEntry(header->Members()[entry.viewOffset + 1],
                                               static_cast<std::uint32_t>(entry.slot));
    const GSFunctionReference* ref =
        slot ? GSFunctionReference::FromId(slot->functionRef) : nullptr;
    GSFunction* function = ref ? GSFunction::FromId(ref->function) : nullptr;
    // Handlers run on the machine's static thread; its registers are saved before and restored
    // after, so the state it had before the handler comes back.
    GSThread* thread = GSMachine::Get().GetStaticThread();
    // The call passes `me` and the message: a function of another frame
    // would take its cells from below them.
    if (!function || !thread || slot->offset < 0 || slot->offset >= cls->GetMemberCount() ||
        function->parameterCells != 2)
        return;
    // `me` is passed as the instance's view at the slot entry's offset.
    const GSHandle view = header->ViewHandle(slot->offset);
    GSThread::Registers saved;
    GSThread::SaveRegisters(thread, &saved);
    GSStack& stack = thread->Stack();
    // Without two free cells for `me` and the message, the handler is not run.
    if (stack.UsedCells() + 2 <= GSStack::kCapacity) {
        // The view gets a reference of its own for the cell it is pushed into.
        GSScriptInstance::AddRefHandle(view);
        stack.PushValue(view);
        stack.PushValue(BuildMessageObject(target->GetContext(), message));
        if (stack.PushFrame(function, 0)) {
            (void)thread->Run(0.0f);  // a failure was reported by the run
        } else {
            // A frame that cannot be pushed leaves both values on the stack, so they are popped
            // and their references released.
            GSScriptInstance::ReleaseHandle(stack.Pop());
            GSScriptInstance::ReleaseHandle(stack.Pop());
        }
    }
    GSThread::RestoreRegisters(&saved, thread);
}

void GSGameObject::Forward(const GSHandler& entry, GSMessage* message) {
    if (!router_)
        return;
    GSGameObject* sniffer = AsGameObject(router_->FindNode(entry.node));
    // A node that is not in this router is looked up as a foreign game object.
    if (!sniffer)
        sniffer = GSRouter::FindForeignGameObject(entry.node, true);
    GSRouter* to = sniffer ? sniffer->GetRouter() : nullptr;
    if (!to)
        return;
    // Type ids belong to a router, so the names are interned again in the sniffer's router.
    auto* copy = new GSMessage(to->InternType(router_->TypeName(message->major).c_str()),
                               to->InternType(router_->TypeName(message->minor).c_str()),
                               message->source, message->destination);
    // The kForwarded bit keeps the sniffer from forwarding this copy again.
    copy->time = GSMessage::kMadeByRuntime | GSMessage::kForwarded;
    copy->parameter = message->parameter;
    sniffer->DispatchMessage(copy);
    // The creator's reference is released after dispatch.
    copy->Release();
}

// ---- the script Message object ----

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
    // A class with fewer than 7 members gets no cells filled, but the bare object is still
    // returned.
    if (cls->GetMemberCount() < 7)
        return h;
    GSRouter* router = context ? context->GetRouter() : nullptr;
    // Without a router, only the soup cell can be filled.
    if (router) {
        // Cells 2 to 5: major and minor names, source and destination objects.
        const std::string names[2] = {router->TypeName(message->major),
                                      router->TypeName(message->minor)};
        for (int i = 0; i < 2; ++i) {
            // An empty type name leaves its cell untouched.
            if (names[i].empty())
                continue;
            auto* text = new GSString(context, names[i].c_str());
            // The string's creation reference passes to the cell.
            GSScriptInstance::StoreHandleAdopt(text->GetScriptData(), 2 + i, h);
        }
        const std::int32_t ids[2] = {message->source, message->destination};
        for (int i = 0; i < 2; ++i) {
            GSGameObject* node = AsGameObject(router->FindNode(ids[i]));
            // Unlike the strings, a game object is stored by copy, which adds a reference, since
            // the node keeps its own.
            const GSHandle other = node ? node->GetScriptData() : 0;
            // An object whose last reference went is on its way out.
            if (other && GSScriptInstance::FromHandle(other)->count > 0)
                GSScriptInstance::StoreHandleCopy(other, 4 + i, h);
        }
    }
    // Cell 6 holds a soup built from the parameter when a binding with a create callback is set.
    if (message->parameter && g_soup && g_soup->create)
        if (const GSHandle soup = g_soup->create(context, message->parameter))
            GSScriptInstance::StoreHandleAdopt(soup, 6, h);
    return h;
}

// ---- natives of "GameObject" ----

namespace {

using GameObjectBody = void (*)(GSGameObject* self, GSStack* stack);

class GameObjectNative : public GSNativeFunction {
public:
    GameObjectNative(const char* signature, GameObjectBody body)
        : GSNativeFunction("GameObject", signature), body_(body) {}
    // Returns false and runs nothing when the callee is not a game object or the stack has no
    // frame.
    bool Call(GSObjectReference* object, GSStack* stack) override {
        GSGameObject* self = AsGameObject(object);
        if (!self || !stack->HasFrame())
            return false;
        body_(self, stack);
        return true;
    }

private:
    GameObjectBody body_;
};

// Gives the raw cell of frame variable index; the natives here read their arguments from index 1
// on.
std::uint32_t Arg(GSStack* stack, int index) { return stack->CurrentFrame().Variable(index); }

float FloatArg(GSStack* stack, int index) {
    float f;
    stack->CurrentFrame().GetFloat(index, &f);
    return f;
}

bool OnStaticThread() {
    GSThread* thread = GSThread::GetCurrent();
    return thread && (thread->GetFlags() & GSThread::kStaticThread);
}

// Outside a running thread, the exception is dropped.
void Raise(const char* text, bool warnOnly) {
    if (GSThread* thread = GSThread::GetCurrent())
        thread->RaiseException(text, warnOnly);
}

// A deep copy of the parameter's tree without its top-level "__" tags.
Ref<OCSChunk> CopyParameter(const Ref<OCSChunk>& source) {
    Soup copy;
    copy.Copy(Soup(source));
    // The count is taken once; a removal leaves the index where it is.
    const std::uint32_t count = copy.CountTags();
    // With tags a, __x and b, count is 3: a moves index to 1, __x is removed at 1, then b is read
    // at 1 and moves index to 2.
    std::uint32_t index = 0;
    for (std::uint32_t n = 0; n < count; ++n) {
        const TagName name = copy.GetIndexedTagName(index);
        if (name.size() >= 2 && std::strncmp(name.c_str(), "__", 2) == 0)
            copy.RemoveNamedTag(name);
        else
            ++index;
    }
    return copy.Chunk();
}

// The four SendMessage and PostMessage natives.
void Deliver(GSGameObject* self, GSStack* stack, bool post, bool withParameter) {
    // Only SendMessage is refused on the static thread; PostMessage may be called there.
    if (!post && OnStaticThread()) {
        Raise("Static Thread cannot call SendMessage", false);
        return;
    }
    // A destination that is not a game object sends to id 0.
    GSGameObject* destination = HandleGameObject(Arg(stack, 1));
    const char* major = HandleText(Arg(stack, 2));
    const char* minor = HandleText(Arg(stack, 3));
    if (!major || !minor) {
        Raise(post ? "GameObject::PostMessage() illegal major or minor string"
                   : "GameObject::SendMessage() illegal major or minor string",
              false);
        return;
    }
    GSObjectReference* parameter =
        withParameter ? GSScriptInstance::GetObject(Arg(stack, 4)) : nullptr;
    Ref<OCSChunk> soup;
    // A parameter counts as a soup only if the binding's get callback accepts it.
    const bool isSoup = parameter && g_soup && g_soup->get && g_soup->get(parameter, &soup);
    // A soup that does not fit for copying stops the call before any message is made.
    if (isSoup &&
        !GSSoupParameterFits(Soup(soup), post ? "GameObject.PostMessage" : "GameObject.SendMessage",
                             GSSoupUse::kCopied))
        return;
    // The delay follows the parameter when there is one, so it is argument 5, otherwise 4;
    // SendMessage uses 0.
    const std::uint32_t delay = post ? DelayMs(FloatArg(stack, withParameter ? 5 : 4)) : 0;
    GSMessage* message =
        self->CreateMessage(major, minor, destination ? destination->GetId() : 0, delay);
    if (!message)
        return;
    // A soup parameter reaches the message as its own copy without top-level "__" tags; any other
    // parameter only raises a warning, and the message goes without it.
    if (isSoup)
        message->parameter = CopyParameter(soup);
    else if (parameter)
        Raise(post ? "GameObject::PostMessage() parameter is not a Soup, ignored"
                   : "GameObject::SendMessage() parameter is not a Soup, ignored",
              true);
    if (post)
        self->PostMessage(message);
    else
        self->SendMessage(message);
    // The message's creation reference is released once the object has sent or posted it.
    message->Release();
}

void SendPlain(GSGameObject* self, GSStack* stack) { Deliver(self, stack, false, false); }
void SendWithParameter(GSGameObject* self, GSStack* stack) { Deliver(self, stack, false, true); }
void PostPlain(GSGameObject* self, GSStack* stack) { Deliver(self, stack, true, false); }
void PostWithParameter(GSGameObject* self, GSStack* stack) { Deliver(self, stack, true, true); }

void ClearMessages(GSGameObject* self, GSStack* stack) {
    const char* major = HandleText(Arg(stack, 1));
    const char* minor = HandleText(Arg(stack, 2));
    // Nothing is cleared without a router or when either string is missing.
    if (self->GetRouter() && major && minor)
        self->GetRouter()->ClearMessages(self, major, minor);
}

}  // namespace

// AddHandler and Sniff reach into the target's handler list.
struct GameObjectNatives {
    // The entry goes into the target's list with this object's id as node, so messages dispatched
    // to the target run this object's function.
    static void AddHandler(GSGameObject* self, GSStack* stack) {
        GSRouter* router = self->GetRouter();
        if (!router)
            return;
        const GSHandle targetHandle = Arg(stack, 1);
        GSGameObject* target = HandleGameObject(targetHandle);
        const char* major = HandleText(Arg(stack, 2));
        // These checks print a line and return rather than raise a script exception.
        if (!targetHandle) {
            ::ScriptPrint("target object is null for GameObject::AddHandler()");
            return;
        }
        if (!target) {
            ::ScriptPrint("target object is wrong type for GameObject::AddHandler()");
            return;
        }
        if (!major) {
            ::ScriptPrint("major type is null for GameObject::AddHandler()");
            return;
        }
        const char* minor = HandleText(Arg(stack, 3));
        const std::uint16_t majorId = router->InternType(major);
        // An absent or empty minor string becomes the wildcard id 1.
        const std::uint16_t minorId = minor && *minor ? router->InternType(minor) : 1;
        const char* name = HandleText(Arg(stack, 4));
        std::vector<GSHandler>& list = target->handlers_;
        // An absent or empty handler name removes every handler entry of this object for that type
        // pair, whatever its count, unsubscribing once per entry.
        if (!name || !*name) {
            for (auto it = list.begin(); it != list.end();) {
                if (it->kind == GSHandler::kHandler && it->major == majorId &&
                    it->minor == minorId && it->node == self->GetId()) {
                    target->Unsubscribe(majorId);
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
            return;
        }
        GSScriptInstance* header = GSScriptInstance::FromHandle(self->GetScriptData());
        GSClass* cls = header ? header->GetClass() : nullptr;
        if (!cls)
            return;
        // The handler must take one Message and return void: class Door with name OnOpen looks for
        // "$void@Door::OnOpen(Message)".
        std::string signature = "$void@" + cls->Name() + "::" + name + "(Message)";
        int viewOffset = 0;
        int slot = 0;
        GSClass* found = cls->FindFunction(signature.c_str(), &viewOffset, &slot, nullptr);
        GSFunction* base = nullptr;
        // A handler found only in a base is looked up again by its full name to get its view
        // offset and slot.
        if (!found && cls->FindFunctionInBases(signature.c_str(), &base, nullptr))
            found = cls->FindFunction(base->name.c_str(), &viewOffset, &slot, nullptr);
        if (!found) {
            ::ScriptPrint("Could not find handler %s for native GameObject::AddHandler()",
                          signature.c_str());
            return;
        }
        // Adding the same handler again only raises its count, yet removal by an empty name still
        // erases it in one step.
        for (GSHandler& entry : list)
            if (entry.kind == GSHandler::kHandler && entry.major == majorId &&
                entry.minor == minorId && entry.node == self->GetId() && entry.slot == slot) {
                ++entry.count;
                return;
            }
        // New entries go first, so handlers added later are matched and run before earlier ones.
        list.insert(list.begin(), GSHandler{self->GetId(), viewOffset, slot, majorId, minorId,
                                            GSHandler::kHandler, 1});
        target->Subscribe(majorId);
    }

    static void Sniff(GSGameObject* self, GSStack* stack) {
        const GSHandle targetHandle = Arg(stack, 1);
        GSGameObject* target = HandleGameObject(targetHandle);
        if (!targetHandle) {
            ::ScriptPrint("target object is null for GameObject::Sniff()");
            return;
        }
        if (!target) {
            ::ScriptPrint("target object is wrong type for GameObject::Sniff()");
            return;
        }
        GSRouter* router = target->GetRouter();
        if (!router || !self->GetRouter()) {
            ::ScriptPrint("router is null for GameObject::Sniff()");
            return;
        }
        const char* major = HandleText(Arg(stack, 2));
        if (!major) {
            ::ScriptPrint("major type is null for GameObject::Sniff()");
            return;
        }
        const char* minor = HandleText(Arg(stack, 3));
        // The ids come from the target's router, whose list gets the entry; AddHandler interns in
        // this object's router instead.
        const std::uint16_t majorId = router->InternType(major);
        const std::uint16_t minorId = minor && *minor ? router->InternType(minor) : 1;
        const bool on = Arg(stack, 4) != 0;
        std::vector<GSHandler>& list = target->handlers_;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->kind != GSHandler::kSniff || it->major != majorId || it->minor != minorId ||
                it->node != self->GetId())
                continue;
            if (on) {
                // Sniffing is counted: each on adds one and each off takes one, and the entry and
                // its subscription go when the count reaches 0.
                ++it->count;
            } else if (--it->count <= 0) {
                target->Unsubscribe(majorId);
                list.erase(it);
            }
            return;
        }
        // Turning off a sniff that does not exist does nothing.
        if (!on)
            return;
        list.insert(list.begin(),
                    GSHandler{self->GetId(), 0, 0, majorId, minorId, GSHandler::kSniff, 1});
        target->Subscribe(majorId);
    }
};

namespace {

void Sleep(GSGameObject*, GSStack* stack) {
    const float seconds = FloatArg(stack, 1);
    GSThread* thread = GSThread::GetCurrent();
    // Only a delay above 1e-6 seconds on a running, non-static thread blocks; NaN fails the first
    // test.
    if (!(seconds > 1e-6f) || !thread || (thread->GetFlags() & GSThread::kStaticThread))
        return;
    thread->SetState(GSThread::kBlocked);
    thread->SetSleep(seconds);
}

void NativeGetId(GSGameObject* self, GSStack* stack) {
    stack->PushValue(static_cast<std::uint32_t>(self->GetId()));
}

void NativeGetName(GSGameObject* self, GSStack* stack) {
    stack->PushPString(self->GetContext(), Nimb::PString(self->GetName().c_str()));
}

void Exception(GSGameObject*, GSStack* stack) {
    // A null or non-string argument raises a warning with empty text.
    const char* text = HandleText(Arg(stack, 1));
    Raise(text ? text : "", true);
}

// ---- natives of "Router": the callee is the running script's context ----

class RouterNative : public GSNativeFunction {
public:
    RouterNative(const char* signature, GSNativeCallback body)
        : GSNativeFunction("Router", signature), body_(body) {}
    // The body receives the callee's context rather than the object, and false is returned when
    // there is none.
    bool Call(GSObjectReference* object, GSStack* stack) override {
        GSObject* native = GSObject::FromReference(object);
        if (!native || !native->GetContext() || !stack->HasFrame())
            return false;
        body_(native->GetContext(), stack);
        return true;
    }

private:
    GSNativeCallback body_;
};

void PushGameObject(GSStack* stack, GSGameObject* object) {
    // A missing object, or one without script data, is pushed as the null handle 0.
    if (!object || !object->GetScriptData()) {
        stack->PushValue(0);
        return;
    }
    stack->PushObjectAsAddRef(object, GSMachine::Get().GetGameObjectClass());
}

bool IsSecured(const GSGameObject* object) {
    GSScriptInstance* header = GSScriptInstance::FromHandle(object->GetScriptData());
    GSClass* cls = header ? header->GetClass() : nullptr;
    // An object without a bound class is treated as secured.
    return !cls || (cls->GetFlags() & NF_Secured);
}

std::int32_t GetGameObjectById(GSContext* context, GSStack* stack) {
    GSRouter* router = context ? context->GetRouter() : nullptr;
    GSGameObject* object =
        router ? AsGameObject(router->FindNode(static_cast<std::int32_t>(Arg(stack, 1)))) : nullptr;
    // Only this lookup by id hides secured objects; the lookup by name and the foreign lookup push
    // what they find.
    PushGameObject(stack,
                   object && object->GetScriptData() && !IsSecured(object) ? object : nullptr);
    return 0;
}

std::int32_t GetForeignGameObject(GSContext*, GSStack* stack) {
    PushGameObject(
        stack, GSRouter::FindForeignGameObject(static_cast<std::int32_t>(Arg(stack, 1)), false));
    return 0;
}

std::int32_t GetGameObjectByName(GSContext* context, GSStack* stack) {
    GSRouter* router = context ? context->GetRouter() : nullptr;
    const char* name = HandleText(Arg(stack, 1));
    PushGameObject(stack, router && name ? AsGameObject(router->FindNodeByName(name)) : nullptr);
    return 0;
}

std::int32_t GetCurrentThreadGameObject(GSContext*, GSStack* stack) {
    GSThread* thread = GSThread::GetCurrent();
    // Pushes the game object of the running thread, or 0 outside one.
    PushGameObject(stack, thread ? thread->GetGameObject() : nullptr);
    return 0;
}

std::int32_t Info(GSContext* context, GSStack*) {
    if (GSRouter* router = context ? context->GetRouter() : nullptr)
        router->Info();
    return 0;
}

std::int32_t RouterPostMessage(GSContext* context, GSStack* stack) {
    GSRouter* router = context ? context->GetRouter() : nullptr;
    // Argument 1 is the source id, 2 the destination id, 3 the major, 4 the minor and 5 the delay
    // in seconds; the type ids are interned in the calling context's router.
    const char* major = HandleText(Arg(stack, 3));
    const char* minor = HandleText(Arg(stack, 4));
    if (!router || !major || !minor)
        return 0;
    auto* message =
        new GSMessage(router->InternType(major), router->InternType(minor),
                      static_cast<std::int32_t>(Arg(stack, 1)),
                      static_cast<std::int32_t>(Arg(stack, 2)), DelayMs(FloatArg(stack, 5)));
    router->PostMessage(message);
    // The creation reference is released after posting.
    message->Release();
    return 0;
}

}  // namespace

// Wraps each table entry in a native object and adds it to the machine; each signature takes the
// form $return@Class::Name(parameters).
void GSGameObject::RegisterNatives(::GSMachine& machine) {
    static const struct {
        const char* signature;
        GameObjectBody body;
    } kGameObject[] = {
        {"$void@GameObject::SendMessage(GameObject,string,string)", SendPlain},
        {"$void@GameObject::SendMessage(GameObject,string,string,GSObject)", SendWithParameter},
        {"$void@GameObject::PostMessage(GameObject,string,string,float)", PostPlain},
        {"$void@GameObject::PostMessage(GameObject,string,string,GSObject,float)",
         PostWithParameter},
        {"$void@GameObject::ClearMessages(string,string)", ClearMessages},
        {"$void@GameObject::AddHandler(GameObject,string,string,string)",
         GameObjectNatives::AddHandler},
        {"$void@GameObject::Sniff(GameObject,string,string,bool)", GameObjectNatives::Sniff},
        {"$void@GameObject::Sleep(float)", Sleep},
        {"$int@GameObject::GetId()", NativeGetId},
        {"$string@GameObject::GetName()", NativeGetName},
        {"$void@GameObject::Exception(string)", Exception},
    };
    static const struct {
        const char* signature;
        GSNativeCallback body;
    } kRouter[] = {
        {"$GameObject@Router::GetGameObject(int)", GetGameObjectById},
        {"$GameObject@Router::GetForeignGameObject(int)", GetForeignGameObject},
        {"$GameObject@Router::GetGameObject(string)", GetGameObjectByName},
        {"$void@Router::Info()", Info},
        {"$void@Router::PostMessage(int,int,string,string,float)", RouterPostMessage},
        {"$GameObject@Router::GetCurrentThreadGameObject()", GetCurrentThreadGameObject},
    };
    for (const auto& n : kGameObject)
        machine.AddNativeFunction(new GameObjectNative(n.signature, n.body));
    for (const auto& n : kRouter)
        machine.AddNativeFunction(new RouterNative(n.signature, n.body));
}

}  // namespace GSRuntime
