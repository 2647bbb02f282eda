// HTTP transfers through the daemon against the test peer: start, status by
// reply, notification and query, close, refusal, link loss and the bounded wait.
#include "assetdb/http_request.h"

#include <chrono>
#include <memory>

#include "tests/assetdb/peer_fixture.h"

using namespace wire;
using peer::Frame;

namespace {

class HttpRequestTest : public peer::PeerTest {
protected:
    void TearDown() override {
        std::vector<std::string> errors = Errors();
        EXPECT_TRUE(errors.empty()) << errors.front();
        PeerTest::TearDown();
    }
    static std::unique_ptr<VADHttpRequest> Start(const char* text, int32_t mode = 2,
                                                 int32_t limit = -1) {
        ParsedURL url;
        url.Parse(text);
        return std::unique_ptr<VADHttpRequest>(VADHttpRequest::Start(url, mode, limit));
    }
};

TEST_F(HttpRequestTest, StartSendsTheURLAndReadsTheStatus) {
    auto request = Start("https://ann@example.org:8080/get?x=1", 0, -1);
    ASSERT_NE(request->Id(), -1);
    Bytes body;
    Put8(body, 0);
    PutText(body, "https://ann@example.org:8080/get?x=1");
    Put32(body, 0);
    Put32(body, uint32_t(-1));
    for (char c : std::string("OCS$"))
        body.push_back(uint8_t(c));
    Put32(body, 1);
    Put32(body, 0);
    Put32(body, 0);
    EXPECT_EQ(FramesWithCode(230).back().payload, Hex(body));

    EXPECT_TRUE(request->IsDone());
    Nimb::FilePath path;
    Nimb::PString text;
    EXPECT_TRUE(request->GetResult(path, text));
    EXPECT_EQ(std::string(path.c_str()), "/tmp/download-" + std::to_string(request->Id()));
    VADHttpRequest::Status status;
    request->GetStatus(status);
    EXPECT_EQ(status.state, 4);
    EXPECT_EQ(status.valueA, 200);
    // The start's reply was a final status: nothing more is asked.
    EXPECT_TRUE(FramesWithCode(232).empty());

    const int64_t id = request->Id();
    request->Close(false);
    EXPECT_EQ(request->Id(), -1);
    request->Close(true);  // a second close sends nothing
    // A late status for the closed id reaches nothing.
    Buffer late;
    late->WriteBool(false);
    late->WriteInt32(0);
    late->WriteInt32(1);
    late->Rewind();
    VADHttpStatusNotification(id, *late);
    request->GetStatus(status);
    EXPECT_TRUE(status.done);
    EXPECT_EQ(status.state, 4);
    Barrier();
    std::vector<Frame> closes = FramesWithCode(231);
    ASSERT_EQ(closes.size(), 1u);
    Bytes close;
    Put64(close, uint64_t(id));
    Put8(close, 0);
    EXPECT_EQ(closes[0].payload, Hex(close));
    EXPECT_EQ(closes[0].id, 0);
}

TEST_F(HttpRequestTest, StatusArrivesByNotification) {
    auto request = Start("http://example.org/slow");
    EXPECT_FALSE(request->WaitUntilDone(0));
    ASSERT_TRUE(request->WaitUntilDone(5000));
    Nimb::FilePath path;
    Nimb::PString text;
    EXPECT_TRUE(request->GetResult(path, text));
    // A status arrived with the start, so no query was needed.
    EXPECT_TRUE(FramesWithCode(232).empty());
    request->Release(true);
    request.release();
}

TEST_F(HttpRequestTest, RefusedStartIsDoneAndFailedAtOnce) {
    auto request = Start("http://example.org/refuse");
    EXPECT_EQ(request->Id(), -1);
    EXPECT_TRUE(request->IsDone());
    EXPECT_TRUE(request->WaitUntilDone(0));
    Nimb::FilePath path;
    Nimb::PString text;
    EXPECT_FALSE(request->GetResult(path, text));
    VADHttpRequest::Status status;
    request->GetStatus(status);
    EXPECT_EQ(status.state, VADHttpRequest::kStateFailed);
    request.reset();
    Barrier();
    EXPECT_TRUE(FramesWithCode(232).empty());
    EXPECT_TRUE(FramesWithCode(231).empty());

    // Without a link the start fails the same way.
    VADCloseDatabase();
    auto lost = Start("http://example.org/any");
    EXPECT_TRUE(lost->IsDone());
    EXPECT_FALSE(lost->GetResult(path, text));
}

TEST_F(HttpRequestTest, WaitIsBounded) {
    VADSetHttpWaitTimeoutMs(150);
    EXPECT_EQ(VADHttpWaitTimeoutMs(), 150);
    auto request = Start("http://example.org/never");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(request->WaitUntilDone());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::milliseconds(10000));
    Nimb::FilePath path;
    Nimb::PString text;
    EXPECT_FALSE(request->GetResult(path, text));
    VADSetHttpWaitTimeoutMs(kVADDefaultHttpWaitMs);

    // A status that is not final is asked for again, with the request id.
    VADHttpRequest::Status status;
    request->GetStatus(status);
    EXPECT_FALSE(status.done);
    EXPECT_EQ(status.state, 1);
    std::vector<Frame> queries = FramesWithCode(232);
    ASSERT_EQ(queries.size(), 1u);
    Bytes query;
    Put64(query, uint64_t(request->Id()));
    EXPECT_EQ(queries[0].payload, Hex(query));
}

TEST_F(HttpRequestTest, LinkLossFailsPendingTransfers) {
    auto request = Start("http://example.org/drop");
    ASSERT_NE(request->Id(), -1);
    ASSERT_TRUE(request->WaitUntilDone(5000));
    VADHttpRequest::Status status;
    request->GetStatus(status);
    EXPECT_EQ(status.state, VADHttpRequest::kStateFailed);
    EXPECT_EQ(request->Id(), -1);
    Nimb::FilePath path;
    Nimb::PString text;
    EXPECT_FALSE(request->GetResult(path, text));
}

// The daemon may report the end of a transfer, or lose the link, straight
// after its reply to the start: the request is in the table by then. Each
// case runs several times, since the listener races the start.
TEST_F(HttpRequestTest, StatusOrLinkLossRightAfterTheStartIsKept) {
    for (int i = 0; i < 10; ++i) {
        auto request = Start("http://example.org/eager");
        ASSERT_NE(request->Id(), -1);
        ASSERT_TRUE(request->WaitUntilDone(10000)) << i;
        Nimb::FilePath path;
        Nimb::PString text;
        EXPECT_TRUE(request->GetResult(path, text)) << i;
    }
    EXPECT_TRUE(FramesWithCode(232).empty());

    for (int i = 0; i < 5; ++i) {
        auto request = Start("http://example.org/hangup");
        ASSERT_TRUE(request->WaitUntilDone(10000)) << i;
        VADHttpRequest::Status status;
        request->GetStatus(status);
        EXPECT_EQ(status.state, VADHttpRequest::kStateFailed) << i;
        EXPECT_EQ(request->Id(), -1) << i;
    }
}

TEST_F(HttpRequestTest, NotificationsNeedTheServiceObject) {
    VADDestroyHttpService();
    auto request = Start("http://example.org/slow");
    // Without the service object the note is dropped, and the status the
    // start gave (not done) is not asked again.
    EXPECT_FALSE(request->WaitUntilDone(400));
    EXPECT_FALSE(request->IsDone());
    VADCreateHttpService();
}

}  // namespace
