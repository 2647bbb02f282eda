// The daemon link and transactions against the test peer.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "assetdb/daemon_link.h"
#include "assetdb/transactions.h"
#include "assetdb/visitor_id.h"
#include "foundation/cx/cx_stream_memory.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tbuffer.h"
#include "foundation/diagnostics/log.h"
#include "foundation/workers/worker_pool.h"
#include "vad_peer_fixture.h"

namespace {

// Looks for a message with exactly this text and severity; the severity is an error unless another
// is given.
bool Has(ResultsLog& log, const std::string& text, int32_t severity = ResultsLog::kError) {
    for (uint32_t i = 0; i < log.GetMessageCount(); ++i) {
        const ResultsLog::Message m = log.GetMessage(i);
        if (m.severity == severity && text == static_cast<const char*>(m.text))
            return true;
    }
    return false;
}

// A string record: u32 length with the NUL, the text, the NUL.
std::string HexString(const std::string& text) {
    // The length counts the NUL, so "" gives 1 followed by the single byte 00.
    std::string out = HexInts({static_cast<int32_t>(text.size() + 1)});
    static const char digits[] = "0123456789abcdef";
    // Appending '\0' writes the terminator as the last byte pair, high nibble first.
    for (char c : text + '\0') {
        out += digits[static_cast<uint8_t>(c) >> 4];
        out += digits[static_cast<uint8_t>(c) & 15];
    }
    return out;
}

struct Buffers {
    // The storage members come first because members are built in declaration order and each
    // TBuffer takes its storage's address.
    Nimb::DynamicBuffer requestStorage{0, 512}, replyStorage{0, 512};
    TBuffer request{&requestStorage, false}, reply{&replyStorage, false};
    // Lowercase hex of the reply bytes, the form the peer's scripts and recordings use.
    std::string ReplyHex() {
        static const char digits[] = "0123456789abcdef";
        std::string out;
        for (uint32_t i = 0; i < replyStorage.GetLength(); ++i) {
            out += digits[replyStorage.GetData()[i] >> 4];
            out += digits[replyStorage.GetData()[i] & 15];
        }
        return out;
    }
};

// With both flags cleared, an open only connects to a running peer and never launches the daemon.
VADOpenOptions NoStart() {
    VADOpenOptions options;
    options.flags[kVADOpenStartDaemon] = 0;
    options.flags[kVADOpenRestartOnRequest] = 0;
    return options;
}

class DaemonLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitialiseApplication("test_assetdb");
        // The first value is the gap between connection attempts in milliseconds, so failing opens
        // finish quickly here.
        VADSetLinkTimingForTest(1, 30000, 5000);
    }
    void TearDown() override {
        // After closing, it waits up to 30 s for question threads to end, so none runs on into the
        // next test.
        VADCloseDatabase();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (VADRunningQuestionThreads() > 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

TEST_F(DaemonLinkTest, HandshakeRequestsAndGoodbyeOnTheWire) {
    VADPeer peer;
    ASSERT_GT(peer.port(), 0);
    VADOpenOptions options = NoStart();
    // mode 0 appears in the handshake line checked below.
    options.mode = 0;
    ASSERT_TRUE(VADOpenDatabase(options));
    EXPECT_TRUE(VADOpenDatabase(VADOpenOptions())) << "a second open keeps the first options";
    // Ids start at 1, so the two requests carry 1 and 2.
    VADSetNextTransactionIdForTest(1);
    for (int i = 0; i < 2; ++i) {
        Buffers b;
        b.request.WriteInt32(0x11223344);
        // Rewinding makes the written int the payload; it goes out in little-endian byte order, as
        // 44332211.
        b.request.Rewind();
        EXPECT_TRUE(VADTransact(7, b.request, b.reply, nullptr, nullptr, false));
    }
    Buffers b;
    b.request.WriteInt32(5);
    b.request.WriteInt32(6);
    b.request.Seek(4, TStream::kFromStart);  // the payload starts at the body's position
    EXPECT_TRUE(VADSendOneWay(9, b.request));
    VADCloseDatabase();

    // Three frames are expected: the two requests and the one-way request.
    const auto frames = peer.Frames(3);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].code, 7);
    EXPECT_EQ(frames[0].id, 1);
    EXPECT_EQ(frames[0].payload, "44332211");
    EXPECT_EQ(frames[1].id, 2);
    EXPECT_EQ(frames[2].code, 9);
    EXPECT_EQ(frames[2].id, 0) << "one-way requests carry id 0";
    EXPECT_EQ(frames[2].payload, HexInts({6}));

    const auto lines = peer.Lines();
    ASSERT_FALSE(lines.empty());
    // The handshake carries the magic, the version, the build, the open mode and the database path
    // under the peer's user data folder. Closing sends goodbye last.
    const std::string expected = "{\"handshake\": {\"magic\": " + std::to_string(0x56414443) +
                                 ", \"version\": 370, \"build\": 57898, \"mode\": 0, \"path\": \"" +
                                 peer.userData() + "/assets.vdx\"}}";
    EXPECT_EQ(lines.front(), expected);
    EXPECT_EQ(lines.back(), "{\"goodbye\": true}");
}

TEST_F(DaemonLinkTest, OpeningGivesUpAfterElevenAttempts) {
    struct Case {
        const char* name;
        const char* script;
        bool peer;
    } cases[] = {
        {"no daemon", "", false},
        {"wrong answer", R"({"handshake": "VADX"})", true},
    };
    // The program log goes to stdout, so the captured output holds the connection failure.
    RouteProgramLog(true);
    for (const Case& c : cases) {
        std::unique_ptr<VADPeer> peer;
        if (c.peer)
            peer = std::make_unique<VADPeer>(c.script);
        else
            StoreInstallPath(Nimb::File::Path("/tmp/velmar-vad-nobody"));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(VADOpenDatabase(NoStart())) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        // A wrong handshake answer is retried like a missing daemon, eleven attempts in all.
        EXPECT_EQ(VADConnectAttemptsForTest(), 11) << c.name;
        EXPECT_NE(out.find("VADOpenDatabase> unable to connect to VADDaemon"), std::string::npos)
            << c.name;
        if (peer) {
            EXPECT_EQ(peer->Lines().size(), 11u)
                << c.name << ": each attempt makes a fresh handshake";
        }
    }
    RouteProgramLog(false);
}

TEST_F(DaemonLinkTest, IdsSkipZeroWhenTheyWrap) {
    VADPeer peer;
    ASSERT_TRUE(VADOpenDatabase(NoStart()));
    VADSetNextTransactionIdForTest(2147483647);
    for (int i = 0; i < 3; ++i) {
        Buffers b;
        EXPECT_TRUE(VADTransact(2, b.request, b.reply, nullptr, nullptr, false));
    }
    VADSetNextTransactionIdForTest(-1);
    for (int i = 0; i < 2; ++i) {
        Buffers b;
        EXPECT_TRUE(VADTransact(2, b.request, b.reply, nullptr, nullptr, false));
    }
    const auto frames = peer.Frames(5);
    ASSERT_EQ(frames.size(), 5u);
    // Past 2147483647 the id wraps to the most negative int and counts on up. From -1 it skips 0,
    // which one-way requests use, and goes to 1.
    const int expected[] = {2147483647, -2147483647 - 1, -2147483647, -1, 1};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(frames[i].id, expected[i]);
}

TEST_F(DaemonLinkTest, RepliesNotesAndQuestions) {
    // A results record of three ints, the string "converted" and a closing 0. It forms the note's
    // payload after the transaction id.
    const std::string results = HexInts({0, 1, 2}) + HexString("converted") + HexInts({0});
    const std::string script = R"({"requests": {
        "20": [[{"reply_id": 999, "reply": "aa"}, {"reply": "bbcc"}]],
        "21": [[{"note": 3, "payload": "@ID@)" +
                               results + R"("},
               {"reply": "01"}]],
        "22": [[{"question": "overwrite?", "kuid": [1, 2]}, {"wait_for": 150}, {"reply": ""}]],
        "23": [[{"question": "overwrite?"}, {"wait_for": 150}, {"reply": ""}]],
        "24": [[{"question": "who?", "id": 12345}, {"wait_for": 150}, {"reply": ""}]]
    }})";
    // The results note names the transaction that carries the log.
    std::string patched = script;
    // @ID@ becomes the hex of 50, the id given to the next transaction below.
    patched.replace(patched.find("@ID@"), 4, HexInts({50}));
    VADPeer peer(patched);
    ASSERT_TRUE(VADOpenDatabase(NoStart()));

    RouteProgramLog(true);
    testing::internal::CaptureStdout();
    Buffers unknown;
    // Request 20 first gets a reply tagged 999, which the client logs and skips before taking the
    // real reply.
    EXPECT_TRUE(VADTransact(20, unknown.request, unknown.reply, nullptr, nullptr, false));
    const std::string out = testing::internal::GetCapturedStdout();
    RouteProgramLog(false);
    EXPECT_EQ(unknown.ReplyHex(), "bbcc") << "a reply for an unknown id is skipped whole";
    EXPECT_NE(out.find("received reply for unknown clientTransactionID=999"), std::string::npos);

    VADSetNextTransactionIdForTest(50);
    ResultsLog log;
    Buffers withNote;
    // The note is sent before the reply and names id 50, which this request carries.
    EXPECT_TRUE(VADTransact(21, withNote.request, withNote.reply, nullptr, &log, false));
    EXPECT_TRUE(Has(log, "converted", ResultsLog::kWarning))
        << "results that arrive before the reply land in the caller's log";
    EXPECT_EQ(withNote.ReplyHex(), "01");

    // The handler records the question and answers 7, which the peer then receives.
    struct Handler : VADPromptHandler {
        int32_t Question(const Nimb::String& q, Nimb::String&, const KUID&, int32_t) override {
            asked = static_cast<const char*>(q);
            return 7;
        }
        std::string asked;
    } handler;
    // Each waits on the main thread; the peer replies only once the answer came.
    VADSetNextTransactionIdForTest(60);
    Buffers asked;
    EXPECT_TRUE(VADTransact(22, asked.request, asked.reply, &handler, nullptr, false));
    EXPECT_EQ(handler.asked, "overwrite?");
    Buffers noHandler;
    EXPECT_TRUE(VADTransact(23, noHandler.request, noHandler.reply, nullptr, nullptr, false));
    Buffers stranger;
    EXPECT_TRUE(VADTransact(24, stranger.request, stranger.reply, nullptr, nullptr, false));

    // Answers go out as frames with code 150 and id 0, each payload holding a transaction id and
    // the answer. Request 60 gets the handler's 7, request 61 gets 2 with no handler, and the
    // question carrying its own id 12345 gets 4.
    std::vector<std::string> answers;
    for (const RecordedFrame& f : peer.Frames(8))
        if (f.code == 150) {
            EXPECT_EQ(f.id, 0);
            answers.push_back(f.payload);
        }
    const std::vector<std::string> expected = {HexInts({60, 7}), HexInts({61, 2}),
                                               HexInts({12345, 4})};
    EXPECT_EQ(answers, expected);
}

TEST_F(DaemonLinkTest, LostAndClosedLinks) {
    // 30 drops the connection and 31 announces a reply of 2147483647 bytes. 32 announces a note of
    // 1073741824 bytes of type 5, then replies 50 ms later.
    const std::string script = R"({"requests": {
        "30": [{"disconnect": true}],
        "31": [{"reply_length": 2147483647}],
        "32": [[{"note_length": 1073741824, "note_type": 5}, {"sleep_ms": 50}, {"reply": ""}]]
    }})";
    for (int code : {30, 31, 32}) {
        VADPeer peer(script);
        ASSERT_TRUE(VADOpenDatabase(NoStart()));
        ResultsLog log;
        Buffers b;
        EXPECT_FALSE(VADTransact(code, b.request, b.reply, nullptr, &log, false)) << code;
        EXPECT_TRUE(Has(log, kVADTextLost)) << code;
        // Each failure leaves the reply buffer empty and logs the lost-link text.
        EXPECT_EQ(b.replyStorage.GetLength(), 0u) << code;
        // A stream the listener dropped fails the next request once, which
        // removes it; one the caller closed is gone and the next request
        // connects afresh.
        const bool stale = code != 31;
        ResultsLog again;
        Buffers next;
        // stale is true for codes 30 and 32 and false for 31.
        EXPECT_EQ(VADTransact(2, next.request, next.reply, nullptr, &again, false), !stale) << code;
        EXPECT_EQ(Has(again, kVADTextLost), stale) << code;
        VADCloseDatabase();
    }
    // After the loop's close, requests fail with the not-open text instead.
    ResultsLog closed;
    Buffers b;
    EXPECT_FALSE(VADTransact(2, b.request, b.reply, nullptr, &closed, false));
    EXPECT_TRUE(Has(closed, kVADTextNotOpen));
}

TEST_F(DaemonLinkTest, MainThreadNotificationsRunInOrder) {
    // static lets the captureless callback lambda reach it; clearing it resets it for repeated
    // runs in one process.
    static std::vector<int32_t> seen;
    seen.clear();
    // Two notes of type 0 carry 42 and 43 for the callback; the type 5 note between them never
    // reaches it.
    const std::string script = R"({"requests": {"40": [[{"note": 0, "payload": ")" + HexInts({42}) +
                               R"("}, {"note": 5, "payload": "00"}, {"note": 0, "payload": ")" +
                               HexInts({43}) + R"("}, {"reply": ""}]]}})";
    VADPeer peer(script);
    VADOpenOptions options = NoStart();
    options.callback = [](int32_t value) { seen.push_back(value); };
    ASSERT_TRUE(VADOpenDatabase(options));
    Buffers b;
    EXPECT_TRUE(VADTransact(40, b.request, b.reply, nullptr, nullptr, false));
    EXPECT_TRUE(seen.empty()) << "they wait for the main thread's queue";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Pumping the main thread runs the queued callbacks in the order the notes arrived; the loop
    // gives up after 30 s.
    while (seen.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        PumpMainThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{42, 43}));
}

TEST_F(DaemonLinkTest, ShutdownWaitsForTheDaemonButNotForever) {
    {
        VADPeer peer;
        ASSERT_TRUE(VADOpenDatabase(NoStart()));
        // Shutting down with waiting sends request 270 with payload 01 and leaves the link
        // disconnected.
        EXPECT_TRUE(VADShutdownDaemon(true));
        EXPECT_FALSE(VADIsConnected());
        const auto frames = peer.Frames(1);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].code, 270);
        EXPECT_EQ(frames[0].payload, "01");
        VADCloseDatabase();
    }
    // A shutdown_drop_ms of -1 makes the peer keep the connection. The call must still give up
    // with false within 5 s and disconnect.
    VADPeer stubborn(R"({"shutdown_drop_ms": -1})");
    VADSetLinkTimingForTest(1, 200, 5000);
    ASSERT_TRUE(VADOpenDatabase(NoStart()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(VADShutdownDaemon(false));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(VADIsConnected());
}

// A fake clock for the visitor id. It is a global so the captureless lambda below can read it.
uint64_t gNow = 0;

TEST_F(DaemonLinkTest, VisitorIdIsAskedAtMostOnceInFiveSeconds) {
    const std::string script = R"({"requests": {"310": [{"reply": ")" + HexString("visitor-1") +
                               R"("}, {"reply": ")" + HexString("") + R"("}]}})";
    VADPeer peer(script);
    gNow = 100000;
    VADSetVisitorIdClockForTest([] { return gNow; });
    EXPECT_STREQ(VADGetAnalyticsVisitorId().Text(), "") << "no link yet";
    ASSERT_TRUE(VADOpenDatabase(NoStart()));
    // At 100000 and 100100 nothing reaches the daemon, since the first try was less than 5000
    // before. At 105000 the daemon answers visitor-1 and at 105100 that id is reused. At 110100
    // the second answer, which is empty, replaces it.
    gNow += 100;
    EXPECT_STREQ(VADGetAnalyticsVisitorId().Text(), "") << "the failed ask still counts";
    gNow += 4900;
    EXPECT_STREQ(VADGetAnalyticsVisitorId().Text(), "visitor-1");
    gNow += 100;
    EXPECT_STREQ(VADGetAnalyticsVisitorId().Text(), "visitor-1");
    gNow += 5000;
    EXPECT_STREQ(VADGetAnalyticsVisitorId().Text(), "") << "an empty answer replaces the id";
    // Only the asks at 105000 and 110100 reach the peer.
    EXPECT_EQ(peer.Frames(2).size(), 2u);
    // Restoring the real clock keeps the fake one from reaching later tests.
    VADSetVisitorIdClockForTest(nullptr);
}

}  // namespace

namespace {

TEST_F(DaemonLinkTest, StartsTheInstalledDaemonWhenAllowed) {
    // A fake install is built: the daemon executable is the Python peer script copied in and made
    // executable. peer.args passes it the real peer's script, folders, recording file and this
    // process's id.
    const std::string base =
        "/tmp/velmar-vad-start-" + std::to_string(platform::CurrentProcessId());
    const std::string bin = base + "/install/bin";
    (void)platform::fs::remove_tree(base);  // scratch clean-up
    EXPECT_EQ(platform::fs::make_directory(base + "/install/UserData", true), 0);
    EXPECT_EQ(platform::fs::make_directory(bin, true), 0);
    {
        std::ifstream in(std::string(VELMAR_TEST_DATA) + "/../peers/fake_vaddaemon.py");
        std::ofstream(bin + "/VADDaemon.exe") << in.rdbuf();
    }
    EXPECT_EQ(platform::fs::set_permissions(bin + "/VADDaemon.exe", 0755), 0);
    // The peer ends when asked to shut down, and with this test at the latest.
    std::ofstream(base + "/script.json") << R"({"exit_on_shutdown": true})";
    std::ofstream(bin + "/peer.args") << std::string(VELMAR_TEST_DATA) + "/../peers/vad_peer.py\n"
                                      << "--userdata\n"
                                      << base + "/install/userdata\n"
                                      << "--record\n"
                                      << base + "/record.jsonl\n"
                                      << "--script\n"
                                      << base + "/script.json\n"
                                      << "--end-with\n"
                                      << platform::CurrentProcessId() << "\n";
    // The client derives the database path from this install path, as the recorded handshake with
    // install/UserData shows.
    StoreInstallPath(Nimb::File::Path((base + "/install").c_str()));
    // Ten attempts 3 s apart: starting two interpreters can take longer than
    // the usual ten seconds on a loaded machine.
    VADSetLinkTimingForTest(3000, 30000, 5000);

    VADOpenOptions options;
    // Only the restart flag is cleared, so the open may launch the installed daemon.
    options.flags[kVADOpenRestartOnRequest] = 0;
    EXPECT_TRUE(VADOpenDatabase(options));
    EXPECT_GT(VADConnectAttemptsForTest(), 1)
        << "the first attempt finds no port and starts the daemon";
    EXPECT_TRUE(VADShutdownDaemon(false));
    VADCloseDatabase();
    // The first recorded line is the handshake, whose path must lie under the install folder.
    std::ifstream record(base + "/record.jsonl");
    std::string first;
    std::getline(record, first);
    EXPECT_NE(first.find("\"path\": \"" + base + "/install/UserData/assets.vdx\""),
              std::string::npos)
        << first;
    (void)platform::fs::remove_tree(base);  // scratch clean-up
}

}  // namespace

// A payload of several pieces lands after what the buffer holds; a stream
// that ends early fails without leaving unread bytes behind.
TEST(VADPayload, ReadsPiecesStraightIntoTheBuffer) {
    // 2621440 bytes is 2.5 MiB, plus 7 more. The pattern changes every 4096 bytes, so a piece
    // landing at the wrong offset shows in the comparison.
    std::string payload(2621440 + 7, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 31 + i / 4096);
    Nimb::DynamicBuffer storage(0, 512);
    TBuffer into(&storage, false);
    // Four bytes already in the buffer show that the payload is appended after them, not written
    // from the start.
    into.WriteInt32(42);
    CXStreamStaticBuffer source(payload.data(), payload.size(), payload.size(), false, true);
    ASSERT_EQ(VADReadPayload(source, into, static_cast<uint32_t>(payload.size())),
              VADPayloadResult::Ok);
    ASSERT_EQ(storage.GetLength(), 4 + payload.size());
    EXPECT_EQ(std::memcmp(storage.GetData() + 4, payload.data(), payload.size()), 0);

    Nimb::DynamicBuffer shortStorage(0, 512);
    TBuffer shortInto(&shortStorage, false);
    // Asking for the full size while this source ends early must give StreamFailed.
    CXStreamStaticBuffer shortSource(payload.data(), payload.size(), 1500000, false, true);
    EXPECT_EQ(VADReadPayload(shortSource, shortInto, static_cast<uint32_t>(payload.size())),
              VADPayloadResult::StreamFailed);
    for (uint32_t i = 1500000; i < shortStorage.GetLength(); ++i)
        ASSERT_EQ(shortStorage.GetData()[i], 0) << i;
}
