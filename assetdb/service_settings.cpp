// Deployment values read from the daemon's settings.
#include "assetdb/service_settings.h"

#include <charconv>

#include "assetdb/settings_requests.h"

namespace {

Nimb::PString ServiceSetting(const char* key) {
    // Every deployment value is a string key in the service settings soup, read through the
    // daemon.
    return VADGetSettingString(Nimb::PString(kVADServiceSettingsSoup), Nimb::PString(key));
}

}  // namespace

Nimb::PString VADContentServiceHost() {
    Nimb::PString host = ServiceSetting(kVADContentServiceHostKey);
    // An empty or absent setting falls back to the built-in default host.
    return host.IsEmpty() ? Nimb::PString(kVADDefaultContentServiceHost) : host;
}

VADAnalyticsSettings VADAnalyticsServiceSettings() {
    VADAnalyticsSettings settings;
    settings.host = ServiceSetting(kVADAnalyticsHostKey);
    // Without an analytics host, the other fields keep their defaults and are not read.
    if (settings.host.IsEmpty())
        return settings;
    settings.pageHost = ServiceSetting(kVADAnalyticsPageHostKey);
    settings.account = ServiceSetting(kVADAnalyticsAccountKey);
    const Nimb::PString hash = ServiceSetting(kVADAnalyticsDomainHashKey);
    const char* text = hash.c_str();
    const char* end = text + hash.Length();
    uint32_t value = 0;
    // The whole string must parse as a decimal uint32. An empty string, a sign, trailing text such
    // as "12x" or an out-of-range value leaves domainHash at its default.
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error == std::errc() && stop == end)
        settings.domainHash = value;
    return settings;
}
