// Deployment values read from the daemon's settings.
#include "assetdb/service_settings.h"

#include "assetdb/settings_requests.h"

Nimb::PString VADContentServiceHost() {
    Nimb::PString host = VADGetSettingString(Nimb::PString(kVADServiceSettingsSoup),
                                             Nimb::PString(kVADContentServiceHostKey));
    return host.IsEmpty() ? Nimb::PString(kVADDefaultContentServiceHost) : host;
}
