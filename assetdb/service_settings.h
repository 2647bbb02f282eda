// Deployment values of the online services, kept as settings in the
// daemon's "internet" soup rather than in code.
#pragma once

#include "engine/kernel/pstring.h"

constexpr char kVADServiceSettingsSoup[] = "internet";
// The host of the content download service's web front.
constexpr char kVADContentServiceHostKey[] = "content-service-host";
// Used while the setting is absent; the ".invalid" name never resolves, so an
// install that has not been configured fails its searches visibly.
constexpr char kVADDefaultContentServiceHost[] = "content-service.invalid";

// The setting, or the default when it is empty or the daemon cannot be asked.
Nimb::PString VADContentServiceHost();
