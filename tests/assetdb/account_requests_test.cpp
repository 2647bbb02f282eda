// The account requests against the daemon test peer: the account reply, the
// login attempt, the local user id and the refused-token report.
#include "assetdb/account_requests.h"

#include <gtest/gtest.h>

#include <string>

#include "assetdb/daemon_link.h"
#include "assetdb/request_codes.h"
#include "tests/assetdb/vad_peer_fixture.h"

namespace {

class AccountRequestsTest : public ::testing::Test {
protected:
    void TearDown() override { VADCloseDatabase(); }
};

// Counts the frames carrying one request code among those peer.Frames(atLeast) returns; each match
// adds the bool true, so the sum is the number of matches.
int CountFrames(const VADPeer& peer, int code, size_t atLeast = 0) {
    int n = 0;
    for (const RecordedFrame& frame : peer.Frames(atLeast))
        n += frame.code == code;
    return n;
}

TEST_F(AccountRequestsTest, AccountAndLoginAttempt) {
    // The first account reply has an empty token and the login account has a token, so the token
    // read after the login attempt shows that the attempt's reply was taken up.
    VADPeer peer(R"({"account": {"name": "alice", "second": "x", "token": ""},
                     "login_account": {"name": "alice", "second": "x", "token": "t0k"},
                     "local_user_id": 4321})");
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    OnlineAccount account = ReadOnlineAccount();
    EXPECT_EQ(account.profileName, "alice");
    EXPECT_EQ(account.second, "x");
    EXPECT_EQ(account.token, "");
    EXPECT_EQ(GetOnlineUsername(), "alice");
    EXPECT_TRUE(RunAccountLoginAttempt());
    EXPECT_EQ(ReadOnlineAccount().token, "t0k");
    EXPECT_EQ(GetLocalUserId(), 4321);
    // The test expects exactly five frames for its five calls, each with an empty body, and only
    // one of them for the login attempt.
    const std::vector<RecordedFrame> frames = peer.Frames(5);
    ASSERT_EQ(frames.size(), 5u);
    for (const RecordedFrame& f : frames)
        EXPECT_EQ(f.payload, "") << f.code << ": every account request has an empty body";
    EXPECT_EQ(CountFrames(peer, kVADAccountLoginAttempt), 1);
}

TEST_F(AccountRequestsTest, NoProfileNameReadsAsLocalhost) {
    VADPeer peer;
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    EXPECT_EQ(GetOnlineUsername(), "@localhost");
}

TEST_F(AccountRequestsTest, RejectedTokenGoesOneWayWithItsLength) {
    VADPeer peer;
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    // The test expects a single frame with id 0, as the test's name calls a one-way report, and
    // with the token and its length in the payload.
    ReportRejectedToken("abc");
    const std::vector<RecordedFrame> frames = peer.Frames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].code, kVADReportRejectedToken);
    EXPECT_EQ(frames[0].id, 0);
    EXPECT_EQ(frames[0].payload, "0400000061626300");
}

// Without a link every request fails to its documented answer.
TEST_F(AccountRequestsTest, FailedRequests) {
    // Closing first puts every call on the no-link path, whose answers are empty account fields,
    // "@localhost", false and -2.
    VADCloseDatabase();
    const OnlineAccount account = ReadOnlineAccount();
    EXPECT_TRUE(account.profileName.empty() && account.second.empty() && account.token.empty());
    EXPECT_EQ(GetOnlineUsername(), "@localhost");
    EXPECT_FALSE(RunAccountLoginAttempt());
    EXPECT_EQ(GetLocalUserId(), -2);
}

// A reply cut short is a failed request: nothing of it is used.
TEST_F(AccountRequestsTest, ShortRepliesAreFailures) {
    // Replies to codes 240 and 243 end before their fields are complete; the test expects the same
    // empty name and -2 that no link gives.
    VADPeer peer(R"({"requests": {"240": [{"reply": "06000000616c69636500"}],
                                  "243": [{"reply": "0102"}]}})");
    ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer));
    EXPECT_EQ(ReadOnlineAccount().profileName, "");
    EXPECT_EQ(GetLocalUserId(), -2);
}

}  // namespace
