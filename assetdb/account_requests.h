// The user's online account as the daemon holds it: reading it, asking the
// daemon to log the account in, the local user id and the report of a token
// the messaging service refused. None of these log what they carry.
#pragma once

#include <cstdint>
#include <string>

// The profile name, a second account string and the account token of the
// account reply; all three empty when the request fails.
struct OnlineAccount {
    std::string profileName;
    std::string second;
    std::string token;
};

// Request 240.
OnlineAccount ReadOnlineAccount();
// The profile name of request 240, or "@localhost" when it is empty.
std::string GetOnlineUsername();
// Request 241: the daemon logs the account in; waits for its answer, which
// carries nothing. False when no answer came.
bool RunAccountLoginAttempt();
// Request 243: the local user's id, or -2 when the request fails.
int32_t GetLocalUserId();
// One-way request 245 with the refused token.
void ReportRejectedToken(const std::string& token);
