// Usage page views, reported with the classic analytics pixel protocol: a GET
// of "/__utm.gif" on the analytics host whose query carries the page, the
// referrer and a visitor cookie, performed by the asset-database daemon's
// HTTP service. The tool never waits for the answer.
#pragma once

#include "foundation/cx/cx_string.h"

// Reports one view of the page "/<section>.<page>". Does nothing while the
// daemon's HTTP service is off or the deployment names no analytics host.
// Either text may be null, which counts as empty. Any thread may call.
void SendAnalyticsPageView(const char* section, const char* page);

// The text with every byte but "A"-"Z", "a"-"z", "0"-"9", "-", "_", "." and
// "~" written as "%" and two lower-case hexadecimal digits; null for null.
CXString PercentEncode(const char* text);

// Tests only: forgets every page view, as in a fresh process.
void ResetAnalyticsForTest();
