// What the tool carries of the online messaging client: its one endpoint,
// the host of the messaging service (a setting) and the tag name
// "duplicate-token". The tool itself never goes online.
#pragma once

#include <string>

#include "online/online_access_client.h"
#include "tags/tag_deps.h"

// The one endpoint, built before the entry point; it is also the endpoint
// the online module hands out, and its completed logins count as page views.
OnlineAccessClientEndpoint& OnlineAccessClient();

// The VELMAR_ONLINE_SERVICE_HOST setting (environment), by default
// "online.velmar.example"; read once before the entry point.
const std::string& OnlineServiceHost();

// The interned tag name "duplicate-token".
const TagName& DuplicateTokenTag();
