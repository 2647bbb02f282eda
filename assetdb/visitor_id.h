// The analytics visitor id that the daemon hands out (request 310), asked
// for at most once in 5 s.
#pragma once

#include <cstdint>

#include "assetdb/request_codes.h"
#include "foundation/cx/cx_string.h"

CXString VADGetAnalyticsVisitorId();

// Tests only: replaces the system clock (milliseconds) and forgets the last ask.
void VADSetVisitorIdClockForTest(uint64_t (*clock)());
