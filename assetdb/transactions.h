// Transactions with the daemon: a request registered under a fresh id whose
// caller sleeps until the listener sees the reply with that id, the question
// threads that answer the daemon's questions, and the link's reply reading.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>

#include "assetdb/request_codes.h"
#include "engine/kernel/ansi_string.h"
#include "engine/kernel/event.h"
#include "foundation/data/kuid.h"

class CXStream;
class ResultsLog;
class TBuffer;

// Answers a question of the daemon about a transaction; the result is the
// status sent back (request 150). The answer text is passed in empty.
class VADPromptHandler {
public:
    virtual ~VADPromptHandler() = default;
    virtual int32_t Question(const Nimb::String& question, Nimb::String& answer, const KUID& asset,
                             int32_t zero) = 0;
};

constexpr char kVADTextNotOpen[] = "Velmar Asset Database connection is not open";
constexpr char kVADTextLost[] = "Lost connection to the Velmar Asset Database";

// Status values of request 150 that the client itself sends.
constexpr int32_t kVADStatusNoHandler = 2;
constexpr int32_t kVADStatusUnknownTransaction = 4;

class VADClientTransaction {
public:
    VADClientTransaction(VADPromptHandler* handler, ResultsLog* log, bool keepLogRegistered);
    // Unregisters, and waits for question threads still asking its handler.
    ~VADClientTransaction();
    VADClientTransaction(const VADClientTransaction&) = delete;
    VADClientTransaction& operator=(const VADClientTransaction&) = delete;

    void Register();
    void Unregister();
    bool Wait();
    int32_t CallHandler(const Nimb::String& question, const KUID& asset);
    // Listener side: wakes the transaction with that id; false when unknown.
    static bool ReceiveReply(int32_t id);

    int32_t id = 0;
    Nimb::WEvent replyEvent{true, false};
    VADPromptHandler* promptHandler;
    bool keepLogRegistered;
    bool registered = false;
    std::atomic<bool> failed{false};
    ResultsLog* resultsLog;
    // Question threads between their look-up and their answer.
    int questions = 0;
};

// Runs on the caller's thread once the whole reply is in the buffer and
// before the listener reads the next frame, so that what the caller records
// from the reply is in place before any later notification or the end of
// the link is handled. It must not send anything.
using VADReplyHook = std::function<void(TBuffer& reply)>;

// Sends the request (from its position to its end) and appends the reply's
// payload to the reply buffer, which is left at its end. False when no reply
// was obtained; the link's error texts go to the log (severity 3).
bool VADTransact(int32_t code, TBuffer& request, TBuffer& reply, VADPromptHandler* handler,
                 ResultsLog* log, bool keepLogRegistered, const VADReplyHook& onReply = {});
void VADFailAllTransactions();
// Requests (transactions and one-way sends) that failed because the link was
// not open or was lost, counted over the process whether or not they had a
// results log, and the text of the last one. Failures after a requested
// daemon shutdown are not counted. Callers compare two counts to learn
// whether the link failed in between.
uint32_t VADLinkFailureCount();
const char* VADLastLinkFailureText();
void VADStartTransactionCallback(const KUID& asset, int32_t id, const Nimb::String& question);
void VADSendTransactionStatus(int32_t id, int32_t status);

// Reads n payload bytes from the stream and appends them to the buffer.
enum class VADPayloadResult { Ok, StreamFailed, NoMemory };
VADPayloadResult VADReadPayload(CXStream& stream, TBuffer& into, uint32_t n);
// Reads and drops n payload bytes; false when the stream failed.
bool VADSkipPayload(CXStream& stream, uint32_t n);

// Tests only: the id the next transaction receives.
void VADSetNextTransactionIdForTest(int32_t id);
// Tests and fuzz targets only: while set, VADTransact answers every request
// through the responder instead of the link. It appends the reply's payload
// (as the link would) and returns true, or false for a lost link.
using VADTestResponder = bool (*)(int32_t code, TBuffer& request, TBuffer& reply);
void VADSetTestResponder(VADTestResponder responder);
// Question threads not yet ended (tests wait for them).
int VADRunningQuestionThreads();
