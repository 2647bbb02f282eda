// Notifications from the daemon: results for a transaction's log and HTTP
// status handled on the listener, questions answered on a question thread,
// the rest queued for the main thread.
//
// Payloads: 0 int32 value; 1 command-host request body; 2 int32 transaction
// id, string question, KUID; 3 int32 results-log id, results-log stream form;
// 4 int64 HTTP request id, status fields.
#pragma once

#include <cstdint>

#include "assetdb/request_codes.h"
#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/tbuffer.h"

struct VADNotification {
    explicit VADNotification(int32_t t) : type(t) {}
    int32_t type;
    Nimb::DynamicBuffer storage{0, 512};
    TBuffer body{&storage, false};
};

using VADCommandHostHandler = void (*)(TBuffer& request, TBuffer& answer);

// Takes ownership. False when the notification is malformed and the link
// must be dropped.
bool VADQueueNotification(VADNotification* note);
// The main-thread job: handles the oldest queued notification.
int VADNotificationTask(int);
void VADClientHandleNotification(int32_t type, TBuffer& body);
void VADClearNotifications();
void VADSetCommandHostHandler(VADCommandHostHandler handler);
