// Cooperative script threads: a stack, a blocking state, a sleep timer, the
// clauses of the last wait and the messages that arrived while busy.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "script/runtime/stack.h"

namespace GSRuntime {

class GSGameObject;
class GSMessage;

class GSThread {
public:
    enum State : std::int32_t { kRunnable = 0, kBlocked = 1, kStopped = 2 };
    static constexpr std::int32_t kStaticThread = 1;
    static constexpr std::size_t kMaxQueued = 1024;

    struct Block {
        std::uint16_t major;
        std::uint16_t minor;  // 1: any minor
        std::int32_t offset;
    };

    struct Registers {
        int frame;
        int top;
        std::int32_t state;
        std::int32_t resume;
    };

    GSThread(GSGameObject* gameObject, std::int32_t flags);
    virtual ~GSThread();
    GSThread(const GSThread&) = delete;
    GSThread& operator=(const GSThread&) = delete;

    void Reset();
    // Runs the thread in the virtual machine; a result code.
    std::int32_t Run(float elapsed);

    static GSThread* GetCurrent();
    static void SetCurrent(GSThread* thread);
    // Always false: natives return it as their own result.
    bool RaiseException(const char* text, bool warnOnly);
    // Stops the thread from a native with a result code of the machine's own
    // (not ER_Exception): the run then ends as it ends its own failures.
    void Fail(std::int32_t result) {
        state_ = kStopped;
        failure_ = result;
    }
    // The result a native stopped the thread with (ER_Exception unless it
    // called Fail); cleared for the next stop.
    std::int32_t TakeFailure();
    bool OfferMessage(GSMessage* message, bool queue);
    bool ProcessQueuedMessages();
    static void SaveRegisters(GSThread* thread, Registers* out);
    static void RestoreRegisters(const Registers* saved, GSThread* thread);

    GSStack& Stack() { return stack_; }
    std::int32_t GetState() const { return state_; }
    void SetState(std::int32_t state) { state_ = state; }
    std::int32_t GetResume() const { return resume_; }
    void SetResume(std::int32_t resume) { resume_ = resume; }
    std::int32_t GetFlags() const { return flags_; }
    float GetSleep() const { return sleep_; }
    void SetSleep(float seconds) { sleep_ = seconds; }
    GSGameObject* GetGameObject() const { return gameObject_; }
    std::vector<Block>& Clauses() { return clauses_; }
    // Keeps the clause array's capacity at the next multiple of 4 above the need.
    void SetClauses(const Block* clauses, int count);
    const std::deque<GSMessage*>& Queue() const { return queue_; }

private:
    void ClearQueue();

    std::int32_t state_ = kRunnable;
    std::int32_t failure_ = 0;  // 0: none given
    std::int32_t resume_ = 0;
    std::int32_t flags_;
    GSStack stack_;
    std::vector<Block> clauses_;
    std::deque<GSMessage*> queue_;
    float sleep_ = 0.0f;
    GSGameObject* gameObject_;
};

// The host's script exception hook: report, stack, game object, warn only.
using ScriptExceptionFunction = void (*)(const char* report, GSStack* stack,
                                         GSGameObject* gameObject, bool warnOnly);
extern ScriptExceptionFunction ScriptExceptionHook;

}  // namespace GSRuntime
