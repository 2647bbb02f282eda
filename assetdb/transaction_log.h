// How the link reaches a transaction's results log: the error texts it adds,
// the registry under the transaction id and the daemon's results notes.
#pragma once

#include <cstdint>

class ResultsLog;
class TBuffer;

// Adds the text (kVADTextNotOpen or kVADTextLost) with severity 3, nothing
// when log is null, and counts the failure whether or not there is a log.
void VADLogLinkError(ResultsLog* log, const char* text);
void VADRegisterTransactionLog(int32_t id, ResultsLog* log);
void VADUnregisterTransactionLog(int32_t id);
// A type-3 payload: the log id, then a results log's stream form. The
// message count is checked against the bytes left before anything is read.
void VADReadResultsNotification(TBuffer& body);
