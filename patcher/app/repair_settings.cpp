// Repair-mode settings read from the environment.
#include "patcher/app/repair_settings.h"

#include "patcher/support/paths.h"
#include "platform/environment.h"

// An unset or empty variable falls back to the built-in host; any other value is used exactly as
// it is, with no checks.
std::string GetRepairServerHost() {
    auto host = platform::GetEnvironment("VELMAR_REPAIR_HOST");
    return host && !host->empty() ? *host : std::string("repair.velmar.example");
}

uint16_t GetRepairServerPort() {
    auto text = platform::GetEnvironment("VELMAR_REPAIR_PORT");
    // Five characters at most keeps the parse below overflow (99999 fits in uint32_t). Anything
    // else falls back to 6000: "8080" gives 8080, while "70000", "0", "+80" and " 80" all fall
    // back.
    if (!text || text->empty() || text->size() > 5)
        return kRepairServerPort;
    uint32_t port = 0;
    for (char c : *text) {
        if (c < '0' || c > '9')
            return kRepairServerPort;
        port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    return port > 0 && port <= 0xFFFF ? static_cast<uint16_t>(port) : kRepairServerPort;
}

void ConfigureRepairClient(BorinAgentClient& client, const std::u16string& installPath,
                           uint32_t serverAddress) {
    (void)client.SetInstallPath(installPath);
    (void)client.SetSummaryCachePath(BorinUtil::JoinPath(installPath, kRepairCacheName));
    SocketEndpoint server;
    server.address = serverAddress;
    // The address comes from the caller; only the port comes from the environment.
    server.port = GetRepairServerPort();
    (void)client.SetServerAddress(server);
    (void)client.SetExcludedFiles({BorinUtil::JoinPath(installPath, kUninstallerName)});
}
