// URL transfers over libcurl: one shared library session, HTTP(S) GET with
// status checks and retries, FTP with resume, size queries, multipart posts.
#include "patcher/support/internet_transfer.h"

#include "patcher/support/ascii.h"
#include "patcher/support/named_buffers.h"
#include "patcher/support/os_thread.h"
#include "platform/wildcard.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// The largest single Write into the destination buffer. A 40000-byte chunk from curl goes in as
// 16384, 16384 and 7232 bytes, with a cancel check before each write.
constexpr uint32_t kPiece = 16384;
// Attempts per transfer: the first try plus ten retries, each retry preceded by the retry pause.
constexpr int kDownloadAttempts = 11;
// FTP size queries get fewer attempts. HTTP size queries use kDownloadAttempts.
constexpr int kFtpSizeAttempts = 5;
constexpr long kMaxRedirects = 10;
// Used both in the Content-Type header of PostMultipart and as the part delimiter in
// WriteMultipartBody, so the two always carry the same text.
const char* const kBoundary = "----BorinBoundary";  // 17 characters

// Milliseconds, changed by SetTransferRetryPause. The atomic lets the value change while transfers
// run on other threads.
std::atomic<int64_t> g_retryPauseMs{1000};
// Seconds without progress before OnProgress aborts a transfer. Changed by
// SetTransferStallTimeout.
std::atomic<int64_t> g_stallSeconds{120};

// One diagnostic line on standard output, flushed.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vfprintf(stdout, format, args);
    va_end(args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The stored milliseconds are cut to 32 bits for the sleep call.
void PauseBeforeRetry() { OS::SleepMs(static_cast<uint32_t>(g_retryPauseMs.load())); }

// A null callback never cancels.
bool Cancelled(DownloadURLCallback* callback) { return callback && callback->IsCancelled(); }

using BorinUtil::AsciiLowered;
using BorinUtil::StartsWithIgnoreCaseASCII;

// The request URL for curl: no credentials in it (they go separately).
std::string RequestUrl(const UrlParts& parts) {
    // The port is always written explicitly. ParseUrl stores the path without its leading slash,
    // so one is added back here. Credentials travel through the options set in NewHandle.
    return parts.scheme + "://" + parts.host + ":" + std::to_string(parts.port) + "/" + parts.path;
}

// Accepts and drops every byte. It is installed as the default handler, so a handle whose sink has
// gone out of scope drops data instead of writing through a stale pointer.
size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// Notes when bytes last moved; a transfer that moves nothing for the stall
// time-out is abandoned.
struct StallWatch {
    using Clock = std::chrono::steady_clock;
    // Starts at -1 so the first progress call always counts as movement and starts the clock.
    curl_off_t moved = -1;
    Clock::time_point since = Clock::now();
    bool stalled = false;
};

// curl calls this periodically even when no bytes move. A nonzero return aborts the transfer. With
// the default 120 seconds, a byte total unchanged for 120 seconds sets stalled and aborts. A null
// user, left when no watch is attached, does nothing.
int OnProgress(void* user, curl_off_t downloaded, curl_off_t, curl_off_t uploaded, curl_off_t) {
    if (!user)
        return 0;
    StallWatch& watch = *static_cast<StallWatch*>(user);
    const auto now = StallWatch::Clock::now();
    if (downloaded + uploaded != watch.moved) {
        watch.moved = downloaded + uploaded;
        watch.since = now;
        return 0;
    }
    if (now - watch.since >= std::chrono::seconds(g_stallSeconds.load())) {
        watch.stalled = true;
        return 1;
    }
    return 0;
}

// A handle with the settings every transfer shares.
CURL* NewHandle(const UrlParts& parts, const char* protocols) {
    CURL* curl = curl_easy_init();
    if (!curl)
        return nullptr;
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Borin");
    // Stops curl from using signals for its time-outs. This is required when handles run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // Restricts the handle to the given protocols, so the URL cannot select another one.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    // A peer that goes silent ends the transfer instead of holding it forever.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    // curl may hand OnData up to 256 KiB at once, which it splits into kPiece writes.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 262144L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    // Credentials are set only when present, so an anonymous URL sends none.
    if (!parts.user.empty())
        curl_easy_setopt(curl, CURLOPT_USERNAME, parts.user.c_str());
    if (!parts.password.empty())
        curl_easy_setopt(curl, CURLOPT_PASSWORD, parts.password.c_str());
    return curl;
}

// Cuts the buffer to `to` bytes and puts the position there; the first
// failure, else 0.
BorinResult Rewind(BorinDataBuffer& buffer, uint64_t to) {
    // If SetSize fails, the position is not touched and that error is returned.
    BorinResult r = buffer.SetSize(to);
    return r != BORINRESULT_OK ? r : buffer.SetPosition(to);
}

// Where received bytes go: the buffer, in pieces of at most 16 KiB, with
// the callback asked before each piece.
struct Sink {
    StallWatch stall;
    BorinDataBuffer* buffer = nullptr;
    DownloadURLCallback* callback = nullptr;
    CURL* curl = nullptr;
    // False for FTP transfers, where OnHeader passes every line through untouched.
    bool http = false;
    bool sizeOnly = false;    // stop after the headers
    // Non-zero only while a ranged request is outstanding. OnHeader checks the server's answer
    // against it.
    uint64_t resumeFrom = 0;  // HTTP: the range asked for
    bool headersDone = false;
    bool sawLocation = false;
    long status = 0;
    // Set when the final response is not 2xx. OnHeader then aborts before any body byte reaches
    // the buffer.
    bool statusRejected = false;
    bool cancelled = false;
    // Zero means no buffer failure. Otherwise it holds the first BorinResult that stopped the
    // transfer.
    BorinResult writeError = 0;
    bool rangeIgnored = false;
    bool rangeMismatch = false;
    std::string contentLength;
    std::string contentRange;

    // Records the cancel, so the result reports TRANSFER_CANCELLED rather than curl's abort code.
    bool AskCancel() {
        if (Cancelled(callback)) {
            cancelled = true;
            return true;
        }
        return false;
    }
};

// Called once per header line, including the status line of every response in a redirect chain.
// Returning 0 makes curl abort the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    const size_t length = size * count;
    std::string line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (!sink.http)
        return length;
    // A status line opens a new response. Per-response state is reset so that a redirect's
    // Location or lengths do not carry over to the next hop.
    if (StartsWithIgnoreCaseASCII(line, "http/")) {
        sink.sawLocation = false;
        sink.contentLength.clear();
        sink.contentRange.clear();
        return length;
    }
    if (StartsWithIgnoreCaseASCII(line, "location:"))
        sink.sawLocation = true;
    // substr(15) skips exactly "content-length:". The leading space stays, and ParseLength trims
    // it.
    if (StartsWithIgnoreCaseASCII(line, "content-length:"))
        sink.contentLength = line.substr(15);
    if (StartsWithIgnoreCaseASCII(line, "content-range:"))
        sink.contentRange = line.substr(14);
    if (!line.empty())
        return length;
    // The end of one response's headers.
    long status = 0;
    curl_easy_getinfo(sink.curl, CURLINFO_RESPONSE_CODE, &status);
    // 1xx answers and redirects that carry a Location keep waiting for the next response's
    // headers. A 3xx without Location is final and is rejected below.
    if (status / 100 == 1 || (status / 100 == 3 && sink.sawLocation))
        return length;  // an interim answer or a redirect being followed
    sink.status = status;
    sink.headersDone = true;
    if (status / 100 != 2) {
        sink.statusRejected = true;
        return 0;
    }
    // A size-only request aborts once the final headers are in. HttpResult then reads
    // contentLength and ignores curl's abort code.
    if (sink.sizeOnly)
        return 0;
    if (sink.resumeFrom > 0) {
        // A 200 answer to a range request carries the whole resource. The buffer is emptied so the
        // body is written from byte 0.
        if (status == 200) {
            // The server sends the whole resource: start over.
            sink.rangeIgnored = true;
            if (BorinResult r = Rewind(*sink.buffer, 0)) {
                sink.writeError = r;
                return 0;
            }
        } else {
            // Any other 2xx must carry a Content-Range starting exactly at resumeFrom. With
            // resumeFrom 5000, " bytes 5000-9999/10000" passes, while " bytes 0-9999/10000" sets
            // rangeMismatch and aborts.
            unsigned long long first = 0;
            if (std::sscanf(sink.contentRange.c_str(), " bytes %llu-", &first) != 1 ||
                first != sink.resumeFrom) {
                sink.rangeMismatch = true;
                return 0;
            }
        }
    }
    // The callback is asked once before the body starts, even when no body byte ever follows.
    if (sink.AskCancel())
        return 0;
    return length;
}

// Returning less than length, as 0 here, makes curl fail the transfer with a write error. Each
// piece moves the buffer's position forward.
size_t OnData(char* data, size_t size, size_t count, void* user) {
    Sink& sink = *static_cast<Sink*>(user);
    const size_t length = size * count;
    size_t done = 0;
    while (done < length) {
        if (sink.AskCancel())
            return 0;
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(kPiece, length - done));
        BorinResult rc = sink.buffer->Write(data + done, piece);
        if (rc != BORINRESULT_OK) {
            sink.writeError = rc;
            return 0;
        }
        done += piece;
    }
    return length;
}

// Parses a Content-Length value: decimal digits only, at most 63 characters.
bool ParseLength(const std::string& text, uint64_t& value) {
    // Spaces and tabs are trimmed from both ends. A missing header leaves the text empty, and the
    // value is rejected.
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return false;
    size_t end = text.find_last_not_of(" \t");
    std::string digits = text.substr(begin, end - begin + 1);
    // At most 19 digits is accepted, so the value always fits in 64 bits. Signs, spaces inside the
    // number and other characters are rejected.
    if (digits.empty() || digits.size() > 19 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::strtoull(digits.c_str(), nullptr, 10);
    return true;
}

// Connection-phase failures. This only selects which diagnostic line HttpResult prints.
bool IsConnectError(CURLcode code) {
    return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_CONNECT ||
           code == CURLE_COULDNT_RESOLVE_PROXY || code == CURLE_SSL_CONNECT_ERROR ||
           code == CURLE_PEER_FAILED_VERIFICATION;
}

// The request's extra headers; the caller frees the list.
curl_slist* RequestHeaders(uint32_t flags) {
    curl_slist* headers = nullptr;
    // DOWNLOAD_BYPASS_CACHE adds both the HTTP/1.1 and HTTP/1.0 no-cache headers. Accept is always
    // sent.
    if (flags & DOWNLOAD_BYPASS_CACHE) {
        headers = curl_slist_append(headers, "Cache-Control: no-cache");
        headers = curl_slist_append(headers, "Pragma: no-cache");
    }
    headers = curl_slist_append(headers, "Accept: */*");
    return headers;
}

// Points the handle at the request and its headers, redirects limited to
// HTTP(S), with everything received going to the sink.
void SetHttpOptions(CURL* curl, const std::string& request, curl_slist* headers, Sink& sink) {
    // curl keeps these pointers, so request and headers must outlive curl_easy_perform.
    // HttpAttempt holds both until after cleanup.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_URL, request.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Redirects may move only between HTTP and HTTPS.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink.stall);
}

// Runs the GET, resuming behind what the buffer holds; a resume the server
// refuses with 416 is tried once more from the start.
CURLcode PerformGet(CURL* curl, BorinDataBuffer* buffer, Sink& sink) {
    // A buffer that already holds data resumes behind it, as FTP does.
    std::string range;
    // A buffer holding 5000 bytes asks for "5000-" and appends behind them. The range string lives
    // to the end of this function, past both performs.
    if (buffer && buffer->GetSize() > 0) {
        sink.resumeFrom = buffer->GetSize();
        sink.writeError = buffer->SetPosition(sink.resumeFrom);
        range = std::to_string(sink.resumeFrom) + "-";
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    }
    // If the position cannot be set, the request is never sent and the buffer error is reported.
    CURLcode code = sink.writeError ? CURLE_WRITE_ERROR : curl_easy_perform(curl);
    // A 416 answer to a resume, for example when the buffer already holds the whole file, empties
    // the buffer and fetches everything once more without a range.
    if (code != CURLE_OK && sink.resumeFrom > 0 && sink.statusRejected && sink.status == 416) {
        // Nothing lies behind what the buffer holds, or the server disagrees: fetch it all.
        sink.writeError = Rewind(*buffer, 0);
        sink.resumeFrom = 0;
        sink.statusRejected = false;
        sink.headersDone = false;
        // A fresh stall watch and cleared flags make the second request judged on its own.
        // HttpResult sees only its outcome.
        sink.stall = StallWatch{};
        curl_easy_setopt(curl, CURLOPT_RANGE, nullptr);
        if (!sink.writeError)
            code = curl_easy_perform(curl);
    }
    return code;
}

// The attempt's result from what the sink saw and curl's code, with the
// diagnostic line for a failure; the size when only the size was asked.
int32_t HttpResult(CURL* curl, CURLcode code, const Sink& sink, const std::string& shown,
                   uint64_t* size) {
    // The order of the checks decides which failure is reported: cancel, then buffer error, then
    // rejected status, then range mismatch, then a size-only result, then curl's code.
    int32_t result = TRANSFER_OK;
    if (sink.cancelled) {
        result = TRANSFER_CANCELLED;
    } else if (sink.writeError) {
        Line("WriteData returned %u", sink.writeError);
        result = static_cast<int32_t>(sink.writeError);
    } else if (sink.statusRejected) {
        Line("HttpSendRequest returned status %ld for url %s", sink.status, shown.c_str());
        result = TRANSFER_NETWORK_ERROR;
    } else if (sink.rangeMismatch) {
        Line("HttpSendRequest returned a range other than the one asked for url %s", shown.c_str());
        result = TRANSFER_NETWORK_ERROR;
    } else if (size && sink.headersDone) {
        uint64_t value = 0;
        if (ParseLength(sink.contentLength, value)) {
            *size = value;
        } else {
            Line("HttpQueryInfo returned %d", static_cast<int>(CURLE_HTTP_RETURNED_ERROR));
            result = TRANSFER_NETWORK_ERROR;
        }
    } else if (code != CURLE_OK) {
        if (IsConnectError(code)) {
            Line("InternetConnect returned %d for url %s", static_cast<int>(code), shown.c_str());
        } else if (!sink.headersDone) {
            Line("HttpSendRequest returned %d", static_cast<int>(code));
        } else {
            // Headers arrived but the body broke off. The byte count curl received is logged.
            curl_off_t got = 0;
            curl_easy_getinfo(curl, CURLINFO_SIZE_DOWNLOAD_T, &got);
            Line("InternetReadFile returned %d with actualByteCount=%lld", static_cast<int>(code),
                 static_cast<long long>(got));
        }
        result = TRANSFER_NETWORK_ERROR;
    }
    return result;
}

// One HTTP GET: the body into the buffer (or only the size).
int32_t HttpAttempt(const std::string& url, BorinDataBuffer* buffer, uint32_t flags,
                    DownloadURLCallback* callback, uint64_t* size) {
    // The logged form of the URL, with any credentials masked.
    const std::string shown = RedactUrl(url);
    UrlParts parts;
    // Parse errors are returned unchanged, and ParseUrl's code goes straight to the caller.
    if (int32_t rc = ParseUrl(url, parts))
        return rc;
    InferScheme(parts);
    ApplyDefaultPort(parts);
    if (!GetInternetSession()) {
        Line("InternetConnect returned %d for url %s", static_cast<int>(CURLE_FAILED_INIT),
             shown.c_str());
        return TRANSFER_NETWORK_ERROR;
    }
    CURL* curl = NewHandle(parts, "http,https");
    if (!curl) {
        Line("InternetConnect returned %d for url %s", static_cast<int>(CURLE_FAILED_INIT),
             shown.c_str());
        return TRANSFER_NETWORK_ERROR;
    }
    Sink sink;
    sink.buffer = buffer;
    sink.callback = callback;
    sink.curl = curl;
    sink.http = true;
    // A non-null size pointer turns the request into a headers-only query.
    sink.sizeOnly = size != nullptr;
    curl_slist* headers = RequestHeaders(flags);
    const std::string request = RequestUrl(parts);
    SetHttpOptions(curl, request, headers, sink);
    const CURLcode code = PerformGet(curl, buffer, sink);
    const int32_t result = HttpResult(curl, code, sink, shown, size);
    // Cleanup comes after HttpResult, which still reads curl's info from the handle.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace

// ---- URLs ----

int32_t ParseUrl(const std::string& url, UrlParts& parts) {
    parts = UrlParts{};
    std::string rest;
    // Without "://" the scheme stays empty for InferScheme to fill.
    size_t at = url.find("://");
    if (at == std::string::npos) {
        rest = url;
    } else {
        parts.scheme = url.substr(0, at);
        rest = url.substr(at + 3);
    }
    std::string userPart, hostPart;
    at = rest.find('@');
    if (at == std::string::npos) {
        hostPart = rest;
    } else {
        userPart = rest.substr(0, at);
        hostPart = rest.substr(at + 1);
    }
    // User and password split at the first ':'. Without one, the whole part is the user.
    at = userPart.find(':');
    if (at == std::string::npos) {
        parts.user = userPart;
    } else {
        parts.user = userPart.substr(0, at);
        parts.password = userPart.substr(at + 1);
    }
    std::string hostAndPort;
    // The path keeps no leading slash, which RequestUrl and UrlFor add back.
    at = hostPart.find('/');
    if (at == std::string::npos) {
        hostAndPort = hostPart;
    } else {
        hostAndPort = hostPart.substr(0, at);
        parts.path = hostPart.substr(at + 1);
    }
    std::string portText;
    at = hostAndPort.find(':');
    if (at == std::string::npos) {
        parts.host = hostAndPort;
    } else {
        parts.host = hostAndPort.substr(0, at);
        portText = hostAndPort.substr(at + 1);
    }
    // Leading decimal digits, as atoi reads them; out of range counts as none.
    long long port = 0;
    size_t i = 0;
    // Reads leading digits only: "8080x" gives 8080. Reading stops once the value passes 65535, so
    // "70000" ends as port 0. An empty port is 0, for ApplyDefaultPort to fill.
    while (i < portText.size() && std::isdigit(static_cast<unsigned char>(portText[i])) &&
           port <= 0xFFFF)
        port = port * 10 + (portText[i++] - '0');
    parts.port = port <= 0xFFFF ? static_cast<int32_t>(port) : 0;
    // Lowered so "HTTP" matches the scheme comparisons elsewhere.
    parts.scheme = AsciiLowered(parts.scheme);
    // A missing host, or a password with no user, is a bad URL.
    if (parts.host.empty() || (!parts.password.empty() && parts.user.empty()))
        return TRANSFER_BAD_URL;
    return TRANSFER_OK;
}

void InferScheme(UrlParts& parts) {
    if (!parts.scheme.empty())
        return;
    // The port is checked before the host name, so "files:443" becomes https. A host starting with
    // "ftp" and no known port becomes ftp, and anything else falls back to http.
    if (parts.port == 21)
        parts.scheme = "ftp";
    else if (parts.port == 80)
        parts.scheme = "http";
    else if (parts.port == 443)
        parts.scheme = "https";
    else if (StartsWithIgnoreCaseASCII(parts.host, "ftp"))
        parts.scheme = "ftp";
    else if (StartsWithIgnoreCaseASCII(parts.host, "https"))
        parts.scheme = "https";
    else
        parts.scheme = "http";
}

void ApplyDefaultPort(UrlParts& parts) {
    // Only a port of 0 is filled. An unknown scheme keeps port 0.
    if (parts.port > 0)
        return;
    if (parts.scheme == "http")
        parts.port = 80;
    else if (parts.scheme == "https")
        parts.port = 443;
    else if (parts.scheme == "ftp")
        parts.port = 21;
}

std::string RedactUrl(const std::string& url) {
    size_t start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    size_t at = url.find('@', start);
    if (at == std::string::npos)
        return url;
    return url.substr(0, start) + "user:***@" + url.substr(at + 1);
}

void SetTransferRetryPause(std::chrono::milliseconds pause) { g_retryPauseMs.store(pause.count()); }
void SetTransferStallTimeout(std::chrono::seconds timeout) {
    g_stallSeconds.store(timeout.count());
}

// ---- session ----

namespace {
// Guards the two globals below across threads.
std::mutex g_sessionLock;
bool g_sessionOpen = false;
// Its address serves as the non-null session handle. Its value is never read.
int g_sessionToken = 0;
}  // namespace

void* GetInternetSession() {
    std::lock_guard<std::mutex> hold(g_sessionLock);
    if (!g_sessionOpen) {
        // Library initialisation runs only while no session is open. A failure leaves it closed,
        // so the next call tries again.
        CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) {
            Line("BorinInetInternal::CreateInternetSession> InternetOpen failed with error %d",
                 static_cast<int>(code));
            return nullptr;
        }
        g_sessionOpen = true;
        // Registered each time a session opens, so a session closed and reopened has one more exit
        // handler. The flag keeps the extra calls harmless.
        std::atexit(CloseInternetSession);
    }
    return &g_sessionToken;
}

// Later transfers reopen the session through GetInternetSession.
void CloseInternetSession() {
    std::lock_guard<std::mutex> hold(g_sessionLock);
    if (g_sessionOpen) {
        curl_global_cleanup();
        g_sessionOpen = false;
    }
}

// Reports only whether library initialisation succeeded, not whether any host is reachable.
bool IsInternetConnected() { return GetInternetSession() != nullptr; }

// ---- downloads ----

namespace {

// Runs an attempt up to 'attempts' times, pausing before each retry, until
// the attempt sets 'stop'; the result is the last attempt's.
template <typename Attempt>
int32_t WithRetries(int attempts, Attempt attempt) {
    // With zero attempts, nothing runs and the result is TRANSFER_NETWORK_ERROR.
    int32_t result = TRANSFER_NETWORK_ERROR;
    bool stop = false;
    for (int i = 0; i < attempts && !stop; ++i) {
        if (i > 0)
            PauseBeforeRetry();
        result = attempt(stop);
    }
    return result;
}

}  // namespace

int32_t DownloadUrl(const std::string& url, BorinDataBuffer& buffer, uint32_t flags,
                    DownloadURLCallback* callback) {
    UrlParts parts;
    if (int32_t rc = ParseUrl(url, parts))
        return rc;
    InferScheme(parts);
    // ApplyDefaultPort is not called here. For FTP, port 0 becomes 21 in UrlFor, and the HTTP
    // attempt parses the URL again itself.
    if (parts.scheme == "ftp") {
        // One object across all attempts. Each Open closes the previous handle first.
        BorinFTP ftp;
        return WithRetries(kDownloadAttempts, [&](bool& stop) {
            int32_t result = ftp.Open(parts.host, parts.user, parts.password, true, parts.port);
            // A failed login does not set stop, so it is retried after the pause.
            if (result != TRANSFER_OK)
                return result;
            // What arrived stays: the next attempt resumes behind it.
            result = ftp.GetFileAtPath(parts.path, buffer, callback);
            stop = result == TRANSFER_OK || Cancelled(callback);
            return result;
        });
    }
    if (parts.scheme == "http" || parts.scheme == "https") {
        return WithRetries(kDownloadAttempts, [&](bool& stop) {
            // Taken before each attempt, so a failure can put the buffer back exactly.
            const uint64_t sizeBefore = buffer.GetSize();
            const uint64_t positionBefore = buffer.GetPosition();
            const int32_t result = HttpAttempt(url, &buffer, flags, callback, nullptr);
            stop = result == TRANSFER_OK || result == TRANSFER_CANCELLED;
            if (stop)
                return result;
            // Part of a body must not stay in front of the next attempt's.
            BorinResult undone =
                buffer.GetSize() != sizeBefore ? buffer.SetSize(sizeBefore) : BORINRESULT_OK;
            if (undone == BORINRESULT_OK)
                undone = buffer.SetPosition(positionBefore);
            // If the buffer cannot be restored, retrying ends and the buffer's error is returned.
            if (undone != BORINRESULT_OK) {
                stop = true;
                return static_cast<int32_t>(undone);
            }
            // A cancel seen between attempts ends the retries with the network error.
            stop = Cancelled(callback);
            return result;
        });
    }
    return TRANSFER_BAD_SCHEME;
}

int32_t GetRemoteFileSize(const std::string& url, uint64_t& size) {
    size = 0;
    UrlParts parts;
    if (int32_t rc = ParseUrl(url, parts))
        return rc;
    InferScheme(parts);
    if (parts.scheme == "ftp") {
        BorinFTP ftp;
        return WithRetries(kFtpSizeAttempts, [&](bool& stop) {
            int32_t result = ftp.Open(parts.host, parts.user, parts.password, true, parts.port);
            if (result == TRANSFER_OK)
                result = ftp.GetFileSize(parts.path, size);
            stop = result == TRANSFER_OK;
            return result;
        });
    }
    if (parts.scheme == "http" || parts.scheme == "https") {
        return WithRetries(kDownloadAttempts, [&](bool& stop) {
            // No buffer is given. OnHeader aborts at the final headers, so OnData never writes
            // into one.
            const int32_t result = HttpAttempt(url, nullptr, 0, nullptr, &size);
            stop = result == TRANSFER_OK;
            return result;
        });
    }
    return TRANSFER_BAD_SCHEME;
}

// ---- FTP ----

BorinFTP::~BorinFTP() { CloseConnection(); }

// Can be called repeatedly, because the pointer is cleared after cleanup.
void BorinFTP::CloseConnection() {
    if (m_connection)
        curl_easy_cleanup(static_cast<CURL*>(m_connection));
    m_connection = nullptr;
}

std::string BorinFTP::UrlFor(const std::string& path) const {
    const bool absolute = !path.empty() && path[0] == '/';
    return "ftp://" + m_host + ":" + std::to_string(m_port > 0 ? m_port : 21) + "/" +
           (absolute ? "%2F" + path.substr(1) : m_directory + path);
}

int32_t BorinFTP::Open(const std::string& host, const std::string& user,
                       const std::string& password, bool passive, int32_t port) {
    // Stored before connecting, so Reconnect can repeat the login even after a failure.
    m_host = host;
    m_user = user;
    m_password = password;
    m_passive = passive ? 1 : 0;
    m_port = port;
    CloseConnection();
    m_session = GetInternetSession();
    UrlParts parts;
    parts.user = user;
    parts.password = password;
    CURL* curl = m_session ? NewHandle(parts, "ftp") : nullptr;
    CURLcode code = CURLE_FAILED_INIT;
    if (curl) {
        // Active mode, with curl choosing the local address.
        if (!passive)
            curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
        // Log in and stop: the handle keeps the control connection for the transfers.
        const std::string root = UrlFor("");
        curl_easy_setopt(curl, CURLOPT_URL, root.c_str());
        // Connects and logs in without a transfer. The handle keeps the control connection for
        // later calls.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        StallWatch watch;
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
        code = curl_easy_perform(curl);
        // Detached because the watch lives on this stack frame.
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    }
    // The old handle was closed above, so after a failure m_connection stays null until the next
    // Open succeeds.
    if (code != CURLE_OK) {
        if (curl)
            curl_easy_cleanup(curl);
        m_lastError = code;
        Line("BorinFTP::Open> Connection to \"%s\" failed with error %d", host.c_str(),
             static_cast<int>(code));
        return TRANSFER_NETWORK_ERROR;
    }
    m_connection = curl;
    return TRANSFER_OK;
}

int32_t BorinFTP::OpenUrl(const std::string& url) {
    UrlParts parts;
    if (ParseUrl(url, parts) != TRANSFER_OK || parts.scheme != "ftp")
        return TRANSFER_BAD_URL;
    // A URL without credentials logs in as "anonymous" with an empty password.
    if (parts.user.empty()) {
        parts.user = "anonymous";
        parts.password.clear();
    }
    return Open(parts.host, parts.user, parts.password, true, parts.port);
}

int32_t BorinFTP::Reconnect() {
    // Only lost-connection errors reconnect. Any other error leaves the current handle. The return
    // value is the same in every case, so callers check m_connection instead.
    if (m_lastError == CURLE_RECV_ERROR || m_lastError == CURLE_SEND_ERROR ||
        m_lastError == CURLE_GOT_NOTHING)
        Open(m_host, m_user, m_password, m_passive != 0, m_port);
    return TRANSFER_NETWORK_ERROR;
}

int32_t BorinFTP::GetFileAtPath(const std::string& path, BorinDataBuffer& buffer,
                                DownloadURLCallback* callback) {
    if (!m_connection)
        return TRANSFER_NOT_CONNECTED;
    CURL* curl = static_cast<CURL*>(m_connection);
    // The resume offset is what the buffer already holds. Writing continues at its end.
    uint64_t offset = buffer.GetSize();
    if (offset > 0) {
        Line("BorinFTP::GetFileAtPath> resuming download of \"%s\" at byte %llu.", path.c_str(),
             static_cast<unsigned long long>(offset));
        if (BorinResult r = buffer.SetPosition(offset))
            return static_cast<int32_t>(r);
    }
    Sink sink;
    sink.buffer = &buffer;
    sink.callback = callback;
    sink.curl = curl;
    const std::string url = UrlFor(path);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink.stall);
    CURLcode code = CURLE_OK;
    // At most two transfers: one retry, either after a refused resume or after a lost connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Set on each pass because a refused resume changes the offset to 0.
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(offset));
        code = curl_easy_perform(curl);
        m_lastError = code;
        // The server cannot resume. The buffer is emptied and the file restarts from byte 0.
        if (code == CURLE_FTP_COULDNT_USE_REST || code == CURLE_BAD_DOWNLOAD_RESUME) {
            Line("BorinFTP::GetFileAtPath> unable to resume download of \"%s\" (error %d).",
                 path.c_str(), static_cast<int>(code));
            if ((sink.writeError = Rewind(buffer, 0)) != BORINRESULT_OK)
                break;
            offset = 0;
            continue;
        }
        if (code == CURLE_OK || sink.cancelled || sink.writeError)
            break;
        if (code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR) {
            // The connection went away: start the file again on a new one.
            if ((sink.writeError = Rewind(buffer, offset)) != BORINRESULT_OK)
                break;
            Reconnect();
            if (!m_connection)
                break;
            // The new handle from Open has only the shared settings, so the URL and sink are
            // attached again.
            curl = static_cast<CURL*>(m_connection);
            sink.curl = curl;
            curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink.stall);
            continue;
        }
        break;
    }
    // Detaches the stack-local sink, so later operations on this handle start at offset 0 and drop
    // their data.
    if (m_connection) {
        // The sink lives on this call's stack.
        curl = static_cast<CURL*>(m_connection);
        curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    }
    // A cancel takes priority over a buffer error, and a buffer error over curl's code.
    if (sink.cancelled)
        return TRANSFER_CANCELLED;
    if (sink.writeError) {
        Line("WriteData returned %u", sink.writeError);
        return static_cast<int32_t>(sink.writeError);
    }
    if (code != CURLE_OK) {
        Line("FtpOpenFile returned %d.", static_cast<int>(code));
        return TRANSFER_NETWORK_ERROR;
    }
    return TRANSFER_OK;
}

int32_t BorinFTP::GetFileSize(const std::string& path, uint64_t& size) {
    size = 0;
    if (!m_connection)
        return TRANSFER_NOT_CONNECTED;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The second pass reconnects if the first failed from a lost connection. Otherwise it
        // retries on the same handle.
        if (attempt > 0)
            Reconnect();
        CURL* curl = static_cast<CURL*>(m_connection);
        if (!curl)
            break;
        const std::string url = UrlFor(path);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        StallWatch watch;
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
        CURLcode code = curl_easy_perform(curl);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
        m_lastError = code;
        // Stays -1 when the server does not report a size. That counts as failure.
        curl_off_t length = -1;
        if (code == CURLE_OK &&
            curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
            length >= 0) {
            size = static_cast<uint64_t>(length);
            return TRANSFER_OK;
        }
    }
    return TRANSFER_NETWORK_ERROR;
}

// ---- escaping and multipart posts ----

std::string EscapeUrl(const std::string& text) {
    static const char* const kSpecial = "\"<>%\\^[]`+$,@:;/!#?=&";
    std::string out;
    for (unsigned char c : text) {
        // Bytes below 33 or above 122 and the listed specials become "%XX": a space gives "%20",
        // and '{' (123) gives "%7B". The hex buffer fits "%XX" and its terminator.
        if (c < 33 || c > 122 || std::strchr(kSpecial, c)) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

BorinResult WriteMultipartBody(BorinDataBufferCollection& entries, BorinDataBuffer& body) {
    auto put = [&body](const std::string& text) {
        return body.Write(text.data(), static_cast<uint32_t>(text.size()));
    };
    for (size_t i = 0; i < entries.Count(); ++i) {
        const std::string name = entries.NameAt(i);
        // Each part is headed by the boundary, with the entry's name as both field name and file
        // name. A blank line then separates the head from the data.
        std::string head = std::string("--") + kBoundary +
                           "\r\ncontent-disposition: form-data; name=\"" + name +
                           "\"; filename=\"" + name + "\"\r\n\r\n";
        if (BorinResult rc = put(head))
            return rc;
        // The entry's bytes are copied into the body after its head. The first failure ends the
        // body.
        if (BorinResult rc = entries.CopyByName(name, body))
            return rc;
        if (BorinResult rc = put("\r\n"))
            return rc;
    }
    // The closing delimiter adds "--" after the boundary.
    return put(std::string("--") + kBoundary + "--\r\n");
}

int32_t PostMultipart(const std::string& url, BorinDataBufferCollection& entries,
                      BorinDataBuffer* response) {
    const std::string shown = RedactUrl(url);
    UrlParts parts;
    if (int32_t rc = ParseUrl(url, parts))
        return rc;
    InferScheme(parts);
    ApplyDefaultPort(parts);
    if (parts.scheme != "http" && parts.scheme != "https")
        return TRANSFER_BAD_SCHEME;
    // The whole body is built in memory before any connection. A failure here returns without
    // network use.
    BorinDataBufferMemoryDynamic body;
    if (BorinResult rc = WriteMultipartBody(entries, body))
        return static_cast<int32_t>(rc);
    CURL* curl = GetInternetSession() ? NewHandle(parts, "http,https") : nullptr;
    if (!curl) {
        Line("InternetConnect returned %d for url %s", static_cast<int>(CURLE_FAILED_INIT),
             shown.c_str());
        return TRANSFER_NETWORK_ERROR;
    }
    BorinDataBufferMemoryDynamic discard;
    Sink sink;
    // Without a response buffer, the body goes to a local buffer that is thrown away.
    sink.buffer = response ? response : &discard;
    sink.curl = curl;
    sink.http = true;
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Accept: */*");
    headers = curl_slist_append(
        headers, (std::string("Content-Type: multipart/form-data; boundary=") + kBoundary).c_str());
    const std::string request = RequestUrl(parts);
    curl_easy_setopt(curl, CURLOPT_URL, request.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // curl reads the body in place, without copying it. The body lives until this function
    // returns, past the perform.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body.Data()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.GetSize()));
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink.stall);
    CURLcode code = curl_easy_perform(curl);
    int32_t result = TRANSFER_OK;
    // No callback is set, so a post cannot be cancelled. A rejected status is reported ahead of a
    // buffer error.
    if (sink.statusRejected) {
        Line("HttpSendRequest returned status %ld for url %s", sink.status, shown.c_str());
        result = TRANSFER_NETWORK_ERROR;
    } else if (sink.writeError) {
        Line("WriteData returned %u", sink.writeError);
        result = static_cast<int32_t>(sink.writeError);
    } else if (code != CURLE_OK) {
        Line("HttpSendRequest returned %d", static_cast<int>(code));
        result = TRANSFER_NETWORK_ERROR;
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

// ---- further FTP operations ----

namespace {

size_t CollectText(char* data, size_t size, size_t count, void* user) {
    std::string& text = *static_cast<std::string*>(user);
    const size_t length = size * count;
    constexpr size_t kMaxListing = 64u << 20;
    // Listings are capped at 64 MiB. Returning 0 past the cap makes curl fail, and ListFiles
    // reports a network error.
    if (text.size() + length > kMaxListing)
        return 0;
    text.append(data, length);
    return length;
}

struct UploadSource {
    BorinDataBuffer* buffer;
    uint64_t left;
    BorinResult readError = 0;
};

size_t ReadUpload(char* data, size_t size, size_t count, void* user) {
    UploadSource& source = *static_cast<UploadSource*>(user);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(source.left, size * count));
    // Returning 0 tells curl the upload is complete. A read failure aborts it instead.
    if (want == 0)
        return 0;
    BorinResult rc = source.buffer->Read(data, static_cast<uint32_t>(want));
    if (rc != BORINRESULT_OK) {
        source.readError = rc;
        return CURL_READFUNC_ABORT;
    }
    // The remaining count falls by each piece until it reaches 0.
    source.left -= want;
    return want;
}

}  // namespace

int32_t BorinFTP::SetDirectory(const std::string& path) {
    if (!m_connection)
        return TRANSFER_NOT_CONNECTED;
    std::string folder = path;
    // A trailing slash makes curl treat the path as a directory to change into.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    CURL* curl = static_cast<CURL*>(m_connection);
    const std::string url = UrlFor(folder);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    CURLcode code = curl_easy_perform(curl);
    m_lastError = code;
    if (code != CURLE_OK)
        return TRANSFER_NETWORK_ERROR;
    // An absolute path replaces the stored directory, and a relative one is appended. With "a/",
    // SetDirectory("b") gives "a/b/", while "/x" gives "%2Fx/". The directory is stored only after
    // the server accepts it.
    if (!folder.empty() && folder[0] == '/')
        m_directory = "%2F" + folder.substr(1);
    else
        m_directory += folder;
    return TRANSFER_OK;
}

int32_t BorinFTP::ListFiles(const std::string& pattern, BorinDataBuffer* buffer) {
    if (!m_connection)
        return TRANSFER_NOT_CONNECTED;
    if (!buffer)
        return TRANSFER_NO_BUFFER;
    const size_t slash = pattern.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
    const std::string mask = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    CURL* curl = static_cast<CURL*>(m_connection);
    std::string listing;
    const std::string url = UrlFor(folder);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    // Asks the server for names only, one per line.
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectText);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &listing);
    CURLcode code = curl_easy_perform(curl);
    m_lastError = code;
    // Restored because the handle is reused by later operations.
    curl_easy_setopt(curl, CURLOPT_DIRLISTONLY, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (code != CURLE_OK)
        return TRANSFER_NETWORK_ERROR;
    bool found = false;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string name = listing.substr(start, end - start);
        start = end + 1;
        if (!name.empty() && name.back() == '\r')
            name.pop_back();
        // Any path prefix the server puts on a name is stripped before matching.
        const size_t cut = name.rfind('/');
        if (cut != std::string::npos)
            name = name.substr(cut + 1);
        // Matching is case-sensitive. An empty mask matches everything.
        if (name.empty() || !platform::WildcardMatch(mask.empty() ? "*" : mask.c_str(),
                                                     name.c_str(), platform::WildcardCase::kExact))
            continue;
        // Matching names go into the buffer one per line, each ending in '\n'.
        name += '\n';
        if (BorinResult rc = buffer->Write(name.data(), static_cast<uint32_t>(name.size())))
            return static_cast<int32_t>(rc);
        found = true;
    }
    // No matching name counts as failure, even when the listing itself succeeded.
    return found ? TRANSFER_OK : TRANSFER_NETWORK_ERROR;
}

int32_t BorinFTP::CreateDirectory(const std::string& path) {
    if (!m_connection)
        return TRANSFER_NOT_CONNECTED;
    CURL* curl = static_cast<CURL*>(m_connection);
    const std::string command = "MKD " + path;
    // MKD is sent as a raw command around an empty transfer at the current directory. If the
    // server rejects it, curl returns an error.
    curl_slist* commands = curl_slist_append(nullptr, command.c_str());
    const std::string url = UrlFor("");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_QUOTE, commands);
    CURLcode code = curl_easy_perform(curl);
    m_lastError = code;
    curl_easy_setopt(curl, CURLOPT_QUOTE, nullptr);
    curl_slist_free_all(commands);
    if (code != CURLE_OK) {
        Line("FtpCreateDirectory returned %d", static_cast<int>(code));
        return TRANSFER_NETWORK_ERROR;
    }
    return TRANSFER_OK;
}

int32_t BorinFTP::PutFile(const std::string& path, BorinDataBuffer& source) {
    if (!m_connection)
        return TRANSFER_NOT_CONNECTED;
    CURL* curl = static_cast<CURL*>(m_connection);
    const uint64_t size = source.GetSize();
    const uint64_t position = source.GetPosition();
    // Uploads from the buffer's current position to its end. A position at or past the end uploads
    // 0 bytes.
    UploadSource upload{&source, size > position ? size - position : 0};
    const std::string url = UrlFor(path);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    // The exact length is given in advance, so curl sends only that many bytes.
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.left));
    CURLcode code = curl_easy_perform(curl);
    m_lastError = code;
    // Upload mode is switched off again, so later transfers on the shared handle download.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(curl, CURLOPT_READDATA, nullptr);
    // A buffer read failure is reported ahead of curl's abort code.
    if (upload.readError) {
        Line("ReadData returned %u", upload.readError);
        return static_cast<int32_t>(upload.readError);
    }
    if (code != CURLE_OK) {
        Line("InternetWriteFile failed with error %d", static_cast<int>(code));
        return TRANSFER_NETWORK_ERROR;
    }
    return TRANSFER_OK;
}
