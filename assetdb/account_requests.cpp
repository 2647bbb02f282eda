// Account requests 240, 241, 243 and 245.
#include "assetdb/account_requests.h"

#include "assetdb/request_codes.h"
#include "assetdb/vad_request.h"

OnlineAccount ReadOnlineAccount() {
    VADBody body, reply;
    if (!VADRequest(kVADReadOnlineAccount, body, reply))
        return {};
    // Reply: string 1..4, int32, string 5, int32; only the first three are used.
    OnlineAccount account;
    std::string unused;
    reply.ReadString(account.profileName);
    reply.ReadString(account.second);
    reply.ReadString(account.token);
    reply.ReadString(unused);
    int32_t number = 0;
    reply.ReadInt32(number, 0);
    reply.ReadString(unused);
    reply.ReadInt32(number, 0);
    if (reply.GetError() != 0)
        return {};
    return account;
}

std::string GetOnlineUsername() {
    std::string name = ReadOnlineAccount().profileName;
    // An empty name becomes "@localhost", whether the request failed or the profile name is empty.
    return name.empty() ? std::string("@localhost") : name;
}

bool RunAccountLoginAttempt() {
    VADBody body, reply;
    return VADRequest(kVADAccountLoginAttempt, body, reply);
}

int32_t GetLocalUserId() {
    VADBody body, reply;
    if (!VADRequest(kVADGetLocalUserId, body, reply))
        return -2;
    int32_t id = -2;
    reply.ReadInt32(id, -2);
    return reply.GetError() != 0 ? -2 : id;
}

void ReportRejectedToken(const std::string& token) {
    VADBody body;
    body.WriteString(token);
    // Posted one-way: the caller learns nothing about whether the report arrived.
    VADPost(kVADReportRejectedToken, body);
}
