// The online client's process-wide objects, built by static initialisers.
#include "util/online_client.h"

#include <cstdlib>

#include "util/analytics.h"

namespace {

// A function-local static: the endpoint may be built before this file's
// other objects.
const std::string& HostSetting() {
    static const std::string host = [] {
        const char* text = std::getenv("VELMAR_ONLINE_SERVICE_HOST");
        return std::string(text && *text ? text : "online.velmar.example");
    }();
    return host;
}

void OnlinePageView(const char* section) { SendAnalyticsPageView(section, nullptr); }

struct ToolOnlineClient {
    OnlineAccessClientEndpoint endpoint{HostSetting()};
    ToolOnlineClient() {
        SetOnlineAccessClientInstance(&endpoint);
        SetOnlinePageViewHook(OnlinePageView);
    }
    ~ToolOnlineClient() { SetOnlineAccessClientInstance(nullptr); }
};

ToolOnlineClient gClient;
const TagName gDuplicateToken = TagName::Intern("duplicate-token");

}  // namespace

OnlineAccessClientEndpoint& OnlineAccessClient() { return gClient.endpoint; }

const std::string& OnlineServiceHost() { return HostSetting(); }

const TagName& DuplicateTokenTag() { return gDuplicateToken; }
