// How the link reaches a transaction's results log: the error texts it adds,
// the registry under the transaction id and the daemon's results notes.
#pragma once

#include <cstdint>

class ResultsLog;
class TBuffer;

// Adds the text with severity 3; nothing when log is null.
void VADLogLinkError(ResultsLog* log, const char* text);
void VADRegisterTransactionLog(int32_t id, ResultsLog* log);
void VADUnregisterTransactionLog(int32_t id);
// A type-3 payload: the log id, then a results log's stream form. The
// message count is checked against the bytes left before anything is read.
void VADReadResultsNotification(TBuffer& body);

// The operations behind the functions above. The defaults drop error texts
// and discard results; the program installs the results-log operations at
// start-up (tests install their own).
struct VADResultsLogOps {
    void (*addError)(ResultsLog* log, const char* text);
    void (*registerLog)(int32_t id, ResultsLog* log);
    void (*unregisterLog)(int32_t id);
    ResultsLog* (*findLog)(int32_t id);
    // Reads one stream form into the log; null reads into a throw-away log.
    void (*readInto)(ResultsLog* log, TBuffer& body);
};
void VADSetResultsLogOps(const VADResultsLogOps& ops);
