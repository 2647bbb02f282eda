// Deployment values of the online services, kept as settings in the
// daemon's "internet" soup rather than in code.
#pragma once

#include <cstdint>

#include "engine/kernel/pstring.h"

constexpr char kVADServiceSettingsSoup[] = "internet";
// The host of the content download service's web front.
constexpr char kVADContentServiceHostKey[] = "content-service-host";
// Used while the setting is absent; the ".invalid" name never resolves, so an
// install that has not been configured fails its searches visibly.
constexpr char kVADDefaultContentServiceHost[] = "content-service.invalid";

// The setting, or the default when it is empty or the daemon cannot be asked.
Nimb::PString VADContentServiceHost();

// The usage analytics. None of these has a default: an install whose
// deployment names no analytics host sends no page views.
// The URL start of the host that takes the page views ("http://host[:port]"
// or a bare host name).
constexpr char kVADAnalyticsHostKey[] = "analytics-host";
// The page host name and the account id sent with every view.
constexpr char kVADAnalyticsPageHostKey[] = "analytics-page-host";
constexpr char kVADAnalyticsAccountKey[] = "analytics-account";
// The 32-bit domain hash that belongs to the page host, in decimal.
constexpr char kVADAnalyticsDomainHashKey[] = "analytics-domain-hash";

struct VADAnalyticsSettings {
    Nimb::PString host;  // empty: not configured
    Nimb::PString pageHost;
    Nimb::PString account;
    uint32_t domainHash = 0;  // 0 when absent or not a 32-bit decimal number
};

// The analytics settings; without a host the others are not asked for.
VADAnalyticsSettings VADAnalyticsServiceSettings();
