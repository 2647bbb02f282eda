// What the tool carries of the online messaging client: its process-wide
// endpoint, the default host of the messaging service (a setting) and the
// tag name "duplicate-token". The tool itself never goes online.
#pragma once

#include <cstdint>
#include <string>

#include "online/tme_endpoint.h"
#include "online/udp_transport.h"
#include "tags/tag_deps.h"

// The client's reliable link to the service: its UDP socket, the server peer
// and the TME endpoint over them. The messages of the service are not read
// yet: a delivered packet counts as a page view and is dropped.
class OnlineAccessClientEndpoint : public online::TMEEndpoint {
public:
    OnlineAccessClientEndpoint();
    ~OnlineAccessClientEndpoint() override;

    const std::string& ServiceHost() const { return host_; }
    uint16_t ServicePort() const { return kServicePort; }
    bool IsConnected() const { return IsAttached(); }

    void HandlePacket(online::TMEPacket& packet) override;

    static constexpr uint16_t kServicePort = 5251;

private:
    std::string host_;
    // Declared before the peer: the peer leaves the socket as it goes.
    online::UDPSocket socket_;
    online::UDPPeer peer_;
};

// The one endpoint, built before the entry point.
OnlineAccessClientEndpoint& OnlineAccessClient();

// The VELMAR_ONLINE_SERVICE_HOST setting (environment), by default
// "online.velmar.example"; read once before the entry point.
const std::string& OnlineServiceHost();

// The interned tag name "duplicate-token".
const TagName& DuplicateTokenTag();
