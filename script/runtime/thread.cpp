// Cooperative script threads: exceptions, message offers and the queue of
// messages that arrived while the thread was busy.
#include "script/runtime/thread.h"

#include <string>

#include "engine/kernel/ansi_string.h"
#include "script/runtime/class.h"
#include "script/runtime/context.h"
#include "script/runtime/print_hook.h"
#include "script/runtime/result_codes.h"
#include "script/runtime/router.h"

namespace GSRuntime {

// Set or not, every report is printed first; when set, it also gets the report text, this thread's
// stack, the game object found for the report and whether the thread keeps running.
ScriptExceptionFunction ScriptExceptionHook = nullptr;

namespace {

// GetCurrent returns whatever SetCurrent last stored, and null before any call.
GSThread* g_current = nullptr;

// A clause minor of 1 matches every minor of the same major: clause {5, 1} takes messages {5, 2}
// and {5, 9}, while clause {5, 2} takes only {5, 2}.
bool Matches(const GSThread::Block& clause, const GSMessage* message) {
    return clause.major == message->major && (clause.minor == 1 || clause.minor == message->minor);
}

void Describe(Nimb::String& out, GSRouter* router, const GSMessage* m) {
    out.Addf("router message from %04d '%s' to %04d '%s', message %s, %s\n", m->source,
             router->NodeName(m->source).c_str(), m->destination,
             router->NodeName(m->destination).c_str(), router->TypeName(m->major).c_str(),
             router->TypeName(m->minor).c_str());
}

}  // namespace

GSThread::GSThread(GSGameObject* gameObject, std::int32_t flags)
    : flags_(flags), gameObject_(gameObject) {}

GSThread::~GSThread() { Reset(); }

// Drops the reference OfferMessage took for each queued message.
void GSThread::ClearQueue() {
    for (GSMessage* m : queue_)
        m->Release();
    queue_.clear();
}

// The game object's subscriptions are undone here because the clause list, which names them, is
// emptied below; flags and sleep go back to their starting values too.
void GSThread::Reset() {
    stack_.Clear();
    if (gameObject_) {
        ClearQueue();
        for (const Block& clause : clauses_)
            gameObject_->Unsubscribe(clause.major);
    }
    state_ = kRunnable;
    failure_ = 0;
    resume_ = 0;
    flags_ = 0;
    clauses_.clear();
    sleep_ = 0.0f;
}

GSThread* GSThread::GetCurrent() { return g_current; }

void GSThread::SetCurrent(GSThread* thread) { g_current = thread; }

// A negative count acts as zero. Capacity grows in steps of four: a count of 5 reserves 8.
// Subscriptions are left as they are.
void GSThread::SetClauses(const Block* clauses, int count) {
    if (count < 0)
        count = 0;
    const std::size_t need = static_cast<std::size_t>(count);
    if (clauses_.capacity() < need)
        clauses_.reserve((need / 4 + 1) * 4);
    clauses_.assign(clauses, clauses + need);
}

// Returns false in every case, so a failing caller can return its result directly.
bool GSThread::RaiseException(const char* text, bool warnOnly) {
    if (!warnOnly)
        state_ = kStopped;
    std::string report = text ? text : "";
    GSGameObject* gameObject = gameObject_;
    if (stack_.HasFrame()) {
        // A native that raises names the script that called it, not the
        // built-in library it is declared in.
        GSFunction* function = stack_.CurrentFrame().GetFunction();
        // Walks outward past native frames. If every frame is native, the outermost native's
        // library is named.
        for (int f = stack_.GetFrameRecord(); function && (function->flags & NF_Native);) {
            f = GSStackFrame(&stack_, f).GetPrevious();
            if (f < 0)
                break;
            function = GSStackFrame(&stack_, f).GetFunction();
        }
        GSLibrary* library = function ? function->library : nullptr;
        report += " (file ";
        report += library ? library->Path() : std::string();
        report += ")";
    }
    // The static thread reports the game object of the innermost frame that has one.
    for (int f = stack_.GetFrameRecord(); !gameObject && f >= 0;
         f = GSStackFrame(&stack_, f).GetPrevious()) {
        GSObjectReference* bound =
            GSScriptInstance::GetObject(stack_.Cell(GSStackFrame(&stack_, f).GetVariableBase()));
        if (bound && bound->GetKind() == GSObjectReference::kGameObject)
            gameObject = static_cast<GSGameObject*>(bound);
    }
    ScriptPrint("%s", report.c_str());
    if (ScriptExceptionHook)
        ScriptExceptionHook(report.c_str(), &stack_, gameObject, warnOnly);
    return false;
}

// Without a stored code, the failure reads as ER_Exception. Either way the code is cleared, so a
// second call gives ER_Exception.
std::int32_t GSThread::TakeFailure() {
    const std::int32_t result = failure_ ? failure_ : ER_Exception;
    failure_ = 0;
    return result;
}

// Only the first matching clause in list order counts. False means the message was not taken: no
// game object, router or context, no message, or no matching clause.
bool GSThread::OfferMessage(GSMessage* message, bool queue) {
    if (!gameObject_ || !message || !gameObject_->GetRouter() || !gameObject_->GetContext())
        return false;
    const Block* match = nullptr;
    for (const Block& clause : clauses_)
        if (Matches(clause, message)) {
            match = &clause;
            break;
        }
    if (!match)
        return false;
    // A blocked thread is woken at once: it resumes at the clause's offset with the message object
    // on top of its stack.
    if (state_ == kBlocked) {
        resume_ = match->offset;
        const GSHandle object = BuildMessageObject(gameObject_->GetContext(), message);
        // The wait's frame leaves room for the message; a library that lied
        // about its frame loses it rather than writing past the stack.
        if (stack_.UsedCells() < GSStack::kCapacity)
            stack_.PushValue(object);
        else
            GSScriptInstance::ReleaseHandle(object);
        state_ = kRunnable;
        sleep_ = 0.0f;
        return true;
    }
    // A match while busy counts as handled, even when the caller asked for no queueing.
    if (!queue)
        return true;
    // On overflow the new message and every queued one are discarded. The warning does not stop
    // the thread.
    if (queue_.size() >= kMaxQueued) {
        GSRouter* router = gameObject_->GetRouter();
        Nimb::String report;
        report.Addf("Message Queue Overflow for node %d (discarded message follows)\n",
                    gameObject_->GetId());
        Describe(report, router, message);
        report.Addf(" thread state is %d\n", state_);
        report.Addf(" messages already in queue follow:\n");
        for (const GSMessage* queued : queue_)
            Describe(report, router, queued);
        ClearQueue();
        RaiseException(report.Text(), true);
        return true;
    }
    // The queue owns this reference until ClearQueue or ProcessQueuedMessages releases it.
    message->AddRef();
    queue_.push_back(message);
    return true;
}

// Passes over the messages present at entry exactly once. At most one is delivered, and only to a
// blocked thread. Those still matching a clause go back to the end in order; the rest are
// released.
bool GSThread::ProcessQueuedMessages() {
    if (!gameObject_ || queue_.empty())
        return state_ == kRunnable;
    bool taken = false;
    for (std::size_t n = queue_.size(); n > 0; --n) {
        GSMessage* message = queue_.front();
        queue_.pop_front();
        if (!taken && state_ == kBlocked && OfferMessage(message, false)) {
            taken = true;
            message->Release();
            continue;
        }
        bool wanted = false;
        for (const Block& clause : clauses_)
            wanted = wanted || Matches(clause, message);
        if (wanted)
            queue_.push_back(message);
        else
            message->Release();
    }
    return state_ == kRunnable;
}

// Pushes a zero separator cell and leaves no current frame, so the next frame pushed starts a
// fresh chain. RestoreRegisters must follow, and its SetTop drops the separator and anything above
// it.
void GSThread::SaveRegisters(GSThread* thread, Registers* out) {
    GSStack& stack = thread->stack_;
    *out = {stack.GetFrameRecord(), stack.GetTop(), thread->state_, thread->resume_};
    // A full stack gets no separator cell; the frame pushed next fails anyway.
    if (stack.UsedCells() < GSStack::kCapacity)
        stack.PushValue(0);
    stack.SetFrameRecord(-1);
}

void GSThread::RestoreRegisters(const Registers* saved, GSThread* thread) {
    GSStack& stack = thread->stack_;
    stack.SetFrameRecord(saved->frame);
    stack.SetTop(saved->top);
    thread->state_ = saved->state;
    thread->resume_ = saved->resume;
}

}  // namespace GSRuntime
