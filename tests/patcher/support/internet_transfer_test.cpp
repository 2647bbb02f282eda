// URL transfers against the HTTP and FTP test peers and a scripted
// in-process HTTP responder for the failure cases.
#include "patcher/support/internet_transfer.h"

#include "patcher/support/named_buffers.h"
#include "peer_process.h"
#include "platform/socket.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

namespace {

std::string Pattern(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

std::string Contents(BorinDataBufferMemoryDynamic& buffer) {
    return std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.GetSize());
}

void Fill(BorinDataBufferMemoryDynamic& buffer, const std::string& bytes) {
    ASSERT_EQ(buffer.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), BORINRESULT_OK);
}

struct CancelAlways : DownloadURLCallback {
    int asked = 0;
    bool IsCancelled() override {
        ++asked;
        return true;
    }
};

// The peers serve one folder for the whole suite.
class Transfer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SetTransferRetryPause(std::chrono::milliseconds(1));
        scratch_ = new testutil::ScratchDir();
        std::filesystem::create_directories(scratch_->path() / "root" / "dir");
        file_ = Pattern(300000, 7);
        testutil::WriteFile(scratch_->path() / "root" / "data.bin", file_);
        testutil::WriteFile(scratch_->path() / "root" / "dir" / "patches.txt", "one\ntwo\n");
        const std::string root = scratch_->str("root");
        http_ = new testutil::PeerProcess(VELMAR_PYTHON, "http_peer.py",
                                          {"--root", root, "--status", "broken.bin=500"});
        ftp_ = new testutil::PeerProcess("/usr/bin/python3", "ftp_peer.py",
                                         {"--root", root, "--user", "mel", "--password", "pw9"});
    }
    static void TearDownTestSuite() {
        delete http_;
        delete ftp_;
        delete scratch_;
        SetTransferRetryPause(std::chrono::milliseconds(1000));
    }
    static std::string HttpUrl(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(http_->port()) + "/" + path;
    }
    static std::string FtpUrl(const std::string& path) {
        return "ftp://mel:pw9@127.0.0.1:" + std::to_string(ftp_->port()) + "/" + path;
    }
    static std::string HttpLog() {
        return testutil::ReadFile(scratch_->path() / "http_requests.log");
    }
    static std::string FtpLog() {
        return testutil::ReadFile(scratch_->path() / "ftp_commands.log");
    }

    static testutil::ScratchDir* scratch_;
    static testutil::PeerProcess* http_;
    static testutil::PeerProcess* ftp_;
    static std::string file_;
};
testutil::ScratchDir* Transfer::scratch_;
testutil::PeerProcess* Transfer::http_;
testutil::PeerProcess* Transfer::ftp_;
std::string Transfer::file_;

TEST(TransferUrl, SplitsIntoItsParts) {
    struct Case {
        const char* url;
        int32_t result;
        const char* scheme;
        const char* host;
        int32_t port;
        const char* user;
        const char* password;
        const char* path;
    } cases[] = {
        {"http://patch.example/dir/patches.txt", 0, "http", "patch.example", 0, "", "",
         "dir/patches.txt"},
        {"FTP://anna:secret@files.example:2121/a/b.zip", 0, "ftp", "files.example", 2121, "anna",
         "secret", "a/b.zip"},
        {"host.example", 0, "", "host.example", 0, "", "", ""},
        {"http://u@h:80x/p@q", 0, "http", "h", 80, "u", "", "p@q"},
        {"http://:pw@host/x", 5, "http", "host", 0, "", "pw", "x"},
        {"http:///path", 5, "http", "", 0, "", "", "path"},
        {"http://host:99999999999/x", 0, "http", "host", 0, "", "", "x"},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        EXPECT_EQ(ParseUrl(c.url, parts), c.result) << c.url;
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.host, c.host) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
        EXPECT_EQ(parts.user, c.user) << c.url;
        EXPECT_EQ(parts.password, c.password) << c.url;
        EXPECT_EQ(parts.path, c.path) << c.url;
    }
}

TEST(TransferUrl, InfersTheSchemeAndDefaultPort) {
    struct Case {
        const char* url;
        const char* scheme;
        int32_t port;
    } cases[] = {
        {"files.example/x", "http", 80},
        {"FTPhost.example/x", "ftp", 21},
        {"www.example:21/x", "ftp", 21},
        {"h:443/x", "https", 443},
        {"https.example/x", "https", 443},
        {"httpd.example:8080/x", "http", 8080},
        {"h:80/x", "http", 80},
        {"gopher://h/x", "gopher", 0},
    };
    for (const Case& c : cases) {
        UrlParts parts;
        ASSERT_EQ(ParseUrl(c.url, parts), 0) << c.url;
        InferScheme(parts);
        ApplyDefaultPort(parts);
        EXPECT_EQ(parts.scheme, c.scheme) << c.url;
        EXPECT_EQ(parts.port, c.port) << c.url;
    }
}

TEST(TransferUrl, HidesCredentialsAndEscapes) {
    EXPECT_EQ(RedactUrl("ftp://anna:secret@h:21/p"), "ftp://user:***@h:21/p");
    EXPECT_EQ(RedactUrl("http://h/p"), "http://h/p");
    EXPECT_EQ(EscapeUrl("a b/c?d=e&f~{"), "a%20b%2Fc%3Fd%3De%26f%7E%7B");
}

TEST_F(Transfer, HttpDownloadGivesTheServedFileAndItsSize) {
    BorinDataBufferMemoryDynamic buffer;
    EXPECT_EQ(DownloadUrl(HttpUrl("data.bin"), buffer, DOWNLOAD_BYPASS_CACHE, nullptr), 0);
    EXPECT_TRUE(Contents(buffer) == file_);
    uint64_t size = 1;
    EXPECT_EQ(GetRemoteFileSize(HttpUrl("data.bin"), size), 0);
    EXPECT_EQ(size, file_.size());
    // Without a scheme, the port 80 rule does not apply and the host gives http.
    BorinDataBufferMemoryDynamic text;
    EXPECT_EQ(DownloadUrl("127.0.0.1:" + std::to_string(http_->port()) + "/dir/patches.txt", text,
                          0, nullptr),
              0);
    EXPECT_EQ(Contents(text), "one\ntwo\n");
}

TEST_F(Transfer, UnknownSchemeMovesNothing) {
    const std::string before = HttpLog();
    BorinDataBufferMemoryDynamic buffer;
    EXPECT_EQ(DownloadUrl("gopher://127.0.0.1:" + std::to_string(http_->port()) + "/data.bin",
                          buffer, 0, nullptr),
              10);
    uint64_t size = 0;
    EXPECT_EQ(GetRemoteFileSize("gopher://127.0.0.1:" + std::to_string(http_->port()) + "/data.bin",
                                size),
              10);
    EXPECT_EQ(DownloadUrl("http://:pw@127.0.0.1/x", buffer, 0, nullptr), 5);
    EXPECT_EQ(HttpLog(), before);
    EXPECT_EQ(buffer.GetSize(), 0u);
}

TEST_F(Transfer, ErrorStatusIsAFailedTransferAndTheLogHidesCredentials) {
    BorinDataBufferMemoryDynamic buffer;
    const std::string url =
        "http://anna:topsecret@127.0.0.1:" + std::to_string(http_->port()) + "/broken.bin";
    testing::internal::CaptureStdout();
    const int32_t result = DownloadUrl(url, buffer, 0, nullptr);
    uint64_t size = 5;
    const int32_t sizeResult = GetRemoteFileSize(url, size);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 3);
    EXPECT_EQ(buffer.GetSize(), 0u) << "the error page must not become the file";
    EXPECT_EQ(sizeResult, 3);
    EXPECT_EQ(size, 0u);
    EXPECT_NE(out.find("status 500 for url http://user:***@127.0.0.1"), std::string::npos) << out;
    EXPECT_EQ(out.find("topsecret"), std::string::npos) << out;
    EXPECT_EQ(out.find("anna"), std::string::npos) << out;
    // One line per failed attempt: 11 for the download, 11 for the size.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 22) << out;
}

TEST_F(Transfer, CallbackAnsweringTrueCancelsBeforeAnyByte) {
    BorinDataBufferMemoryDynamic buffer;
    CancelAlways cancel;
    EXPECT_EQ(DownloadUrl(HttpUrl("data.bin"), buffer, 0, &cancel), 13);
    EXPECT_EQ(buffer.GetSize(), 0u);
    EXPECT_EQ(cancel.asked, 1);
    BorinDataBufferMemoryDynamic ftpBuffer;
    EXPECT_EQ(DownloadUrl(FtpUrl("data.bin"), ftpBuffer, 0, &cancel), 13);
    EXPECT_EQ(ftpBuffer.GetSize(), 0u);
}

TEST_F(Transfer, FtpResumesBehindTheBufferOnTheUrlsPort) {
    BorinDataBufferMemoryDynamic buffer;
    Fill(buffer, file_.substr(0, 1000));
    testing::internal::CaptureStdout();
    EXPECT_EQ(DownloadUrl(FtpUrl("data.bin"), buffer, 0, nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contents(buffer) == file_);
    EXPECT_NE(FtpLog().find("REST 1000\n"), std::string::npos) << FtpLog();
    EXPECT_NE(FtpLog().find("USER mel\n"), std::string::npos);
    EXPECT_NE(out.find("resuming download of \"data.bin\" at byte 1000."), std::string::npos)
        << out;

    uint64_t size = 0;
    EXPECT_EQ(GetRemoteFileSize(FtpUrl("data.bin"), size), 0);
    EXPECT_EQ(size, file_.size());
    BorinFTP ftp;
    BorinDataBufferMemoryDynamic missing;
    EXPECT_EQ(ftp.GetFileAtPath("data.bin", missing, nullptr), 7);
    ASSERT_EQ(ftp.Open("127.0.0.1", "mel", "pw9", true, ftp_->port()), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ftp.GetFileAtPath("nothing.bin", missing, nullptr), 3);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("FtpOpenFile returned"),
              std::string::npos);
    EXPECT_EQ(missing.GetSize(), 0u);
}

TEST_F(Transfer, FtpListsFoldersAndReportsRefusedChanges) {
    BorinFTP ftp;
    BorinDataBufferMemoryDynamic listing;
    EXPECT_EQ(ftp.ListFiles("*", &listing), 7);
    ASSERT_EQ(ftp.OpenUrl(FtpUrl("")), 0);
    EXPECT_EQ(ftp.ListFiles("*", nullptr), 9);
    EXPECT_EQ(ftp.ListFiles("d?ta.*", &listing), 0);
    EXPECT_EQ(Contents(listing), "data.bin\n");
    BorinDataBufferMemoryDynamic none;
    EXPECT_EQ(ftp.ListFiles("*.zip", &none), 3);
    EXPECT_EQ(none.GetSize(), 0u);

    ASSERT_EQ(ftp.SetDirectory("dir"), 0);
    BorinDataBufferMemoryDynamic inside;
    EXPECT_EQ(ftp.ListFiles("*.txt", &inside), 0);
    EXPECT_EQ(Contents(inside), "patches.txt\n");
    BorinDataBufferMemoryDynamic text;
    EXPECT_EQ(ftp.GetFileAtPath("patches.txt", text, nullptr), 0);
    EXPECT_EQ(Contents(text), "one\ntwo\n");

    // The peer is read-only: both changes are refused with a line each.
    testing::internal::CaptureStdout();
    EXPECT_EQ(ftp.CreateDirectory("new"), 3);
    BorinDataBufferMemoryDynamic upload;
    Fill(upload, "abc");
    EXPECT_EQ(upload.SetPosition(0), BORINRESULT_OK);
    EXPECT_EQ(ftp.PutFile("up.bin", upload), 3);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("FtpCreateDirectory returned"), std::string::npos) << out;
    EXPECT_NE(out.find("InternetWriteFile failed with error"), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(scratch_->path() / "root" / "dir" / "up.bin"));
}

TEST(TransferMultipart, BodyCarriesEachEntryBetweenBoundaries) {
    BorinDataBufferCollection entries;
    ASSERT_EQ(entries.AddText("report.txt", "hello"), BORINRESULT_OK);
    ASSERT_EQ(entries.AddText("b", ""), BORINRESULT_OK);
    BorinDataBufferMemoryDynamic body;
    ASSERT_EQ(WriteMultipartBody(entries, body), BORINRESULT_OK);
    const std::string text = Contents(body);
    EXPECT_EQ(text,
              "------BorinBoundary\r\ncontent-disposition: form-data; name=\"report.txt\"; "
              "filename=\"report.txt\"\r\n"
              "\r\nhello\r\n"
              "------BorinBoundary\r\ncontent-disposition: form-data; name=\"b\"; "
              "filename=\"b\"\r\n\r\n\r\n"
              "------BorinBoundary--\r\n");
}

TEST_F(Transfer, HttpResumesBehindTheBufferWithARange) {
    BorinDataBufferMemoryDynamic buffer;
    Fill(buffer, file_.substr(0, 1000));
    EXPECT_EQ(DownloadUrl(HttpUrl("data.bin"), buffer, 0, nullptr), 0);
    EXPECT_TRUE(Contents(buffer) == file_);
    EXPECT_NE(HttpLog().find("/data.bin bytes=1000-\n"), std::string::npos) << HttpLog();
    // Nothing lies behind a complete file: the server refuses the range and
    // the whole file comes again instead of an error page.
    EXPECT_EQ(DownloadUrl(HttpUrl("data.bin"), buffer, 0, nullptr), 0);
    EXPECT_TRUE(Contents(buffer) == file_);
}

// A loopback HTTP responder whose first answer is broken: it ignores any
// Range and sends the whole body (200); in `truncate` mode the first
// connection ends halfway through the body, in `stall` mode it stops sending.
class FlakyResponder {
public:
    enum Mode { Whole, Truncate, Stall };
    FlakyResponder(Mode mode, std::string body) : mode_(mode), body_(std::move(body)) {
        int error = 0;
        listener_ = platform::socket::CreateTcp(&error);
        uint32_t address = 0;
        if (listener_ < 0 || platform::socket::Bind(listener_, 0x7F000001, 0, 0) != 0 ||
            platform::socket::Listen(listener_, 8) != 0 ||
            platform::socket::LocalAddress(listener_, &address, &port_) != 0)
            ADD_FAILURE() << "no listener";
        thread_ = std::thread([this] { Run(); });
    }
    ~FlakyResponder() {
        stop_ = true;
        thread_.join();
        for (int fd : held_)
            platform::socket::Close(fd);
        platform::socket::Close(listener_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/file"; }
    int requests() const { return requests_; }

private:
    static void Nap() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    bool SendAll(int fd, const char* bytes, size_t count) {
        while (count > 0 && !stop_) {
            long n = platform::socket::Send(fd, bytes, count);
            if (n > 0) {
                bytes += n;
                count -= static_cast<size_t>(n);
            } else if (n == -platform::socket::ErrorWouldBlock()) {
                Nap();
            } else {
                return false;
            }
        }
        return count == 0;
    }
    void Run() {
        while (!stop_) {
            int fd = -1;
            if (platform::socket::Accept(listener_, &fd, nullptr, nullptr) != 0) {
                Nap();
                continue;
            }
            std::string request;
            char chunk[4096];
            while (!stop_ && request.find("\r\n\r\n") == std::string::npos) {
                long n = platform::socket::Receive(fd, chunk, sizeof chunk);
                if (n > 0)
                    request.append(chunk, static_cast<size_t>(n));
                else if (n == -platform::socket::ErrorWouldBlock())
                    Nap();
                else
                    break;
            }
            const bool first = requests_++ == 0;
            std::string head =
                "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                "\r\nConnection: close\r\n\r\n";
            SendAll(fd, head.data(), head.size());
            if (first && mode_ != Whole) {
                SendAll(fd, body_.data(), body_.size() / 2);
                if (mode_ == Stall) {
                    held_.push_back(fd);
                    continue;
                }
            } else {
                SendAll(fd, body_.data(), body_.size());
                platform::socket::Shutdown(fd, 1);
            }
            platform::socket::Close(fd);
        }
    }

    Mode mode_;
    std::string body_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::vector<int> held_;
    std::thread thread_;
};

TEST(TransferRetry, ServerIgnoringTheRangeRestartsFromZero) {
    const std::string body = Pattern(50000, 3);
    FlakyResponder server(FlakyResponder::Whole, body);
    BorinDataBufferMemoryDynamic buffer;
    Fill(buffer, std::string(1000, 'x'));
    EXPECT_EQ(DownloadUrl(server.Url(), buffer, 0, nullptr), 0);
    EXPECT_TRUE(Contents(buffer) == body);
}

TEST(TransferRetry, FailedAttemptLeavesNoPartialBodyInFrontOfTheRetry) {
    SetTransferRetryPause(std::chrono::milliseconds(1));
    const std::string body = Pattern(200000, 5);
    FlakyResponder server(FlakyResponder::Truncate, body);
    BorinDataBufferMemoryDynamic buffer;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DownloadUrl(server.Url(), buffer, 0, nullptr), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server.requests(), 2);
    EXPECT_EQ(buffer.GetSize(), body.size());
    EXPECT_TRUE(Contents(buffer) == body);
    EXPECT_NE(out.find("InternetReadFile returned"), std::string::npos) << out;
    SetTransferRetryPause(std::chrono::milliseconds(1000));
}

TEST(TransferRetry, StalledPeerEndsTheAttemptAfterTheTimeout) {
    SetTransferRetryPause(std::chrono::milliseconds(1));
    SetTransferStallTimeout(std::chrono::seconds(1));
    const std::string body = Pattern(100000, 9);
    FlakyResponder server(FlakyResponder::Stall, body);
    BorinDataBufferMemoryDynamic buffer;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DownloadUrl(server.Url(), buffer, 0, nullptr), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(server.requests(), 2);
    EXPECT_TRUE(Contents(buffer) == body);
    SetTransferStallTimeout(std::chrono::seconds(120));
    SetTransferRetryPause(std::chrono::milliseconds(1000));
}

}  // namespace
