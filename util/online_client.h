// What the tool carries of the online messaging client: its process-wide
// endpoint, the default host of the messaging service (a setting) and the
// tag name "duplicate-token". The tool itself never goes online.
#pragma once

#include <cstdint>
#include <string>

#include "tags/tag_deps.h"

class OnlineAccessClientEndpoint {
public:
    OnlineAccessClientEndpoint();
    OnlineAccessClientEndpoint(const OnlineAccessClientEndpoint&) = delete;
    OnlineAccessClientEndpoint& operator=(const OnlineAccessClientEndpoint&) = delete;

    const std::string& ServiceHost() const { return host_; }
    uint16_t ServicePort() const { return kServicePort; }
    bool IsConnected() const { return false; }

    static constexpr uint16_t kServicePort = 5251;

private:
    std::string host_;
};

// The one endpoint, built before the entry point.
OnlineAccessClientEndpoint& OnlineAccessClient();

// The VELMAR_ONLINE_SERVICE_HOST setting (environment), by default
// "online.velmar.example"; read once before the entry point.
const std::string& OnlineServiceHost();

// The interned tag name "duplicate-token".
const TagName& DuplicateTokenTag();
