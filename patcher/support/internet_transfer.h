// Transfers by URL over HTTP, HTTPS and FTP: URL splitting, retries, FTP
// resume, streaming into a data buffer in 16 KiB pieces, cancellation by the
// caller and remote file sizes. Diagnostic lines go to standard output.
#pragma once

#include "patcher/support/data_buffer.h"

#include <chrono>
#include <cstdint>
#include <string>

class BorinDataBufferCollection;

// Asked before every 16 KiB piece and after every failed attempt; true stops.
class DownloadURLCallback {
public:
    virtual ~DownloadURLCallback() = default;
    virtual bool IsCancelled() = 0;
};

struct UrlParts {
    std::string scheme;
    std::string host;
    int32_t port = 0;  // 0 when the URL holds none
    std::string user;
    std::string password;
    std::string path;  // without its leading "/"
};

// Result codes of this layer (the data buffers' family).
enum : int32_t {
    TRANSFER_OK = 0,
    TRANSFER_NETWORK_ERROR = 3,
    TRANSFER_BAD_URL = 5,
    TRANSFER_NOT_CONNECTED = 7,
    TRANSFER_NO_BUFFER = 9,
    TRANSFER_BAD_SCHEME = 10,
    TRANSFER_CANCELLED = 13,
};

// 0, or 5 for an empty host or a password without a user.
int32_t ParseUrl(const std::string& url, UrlParts& parts);
// Gives an empty scheme one from the port or the host's beginning.
void InferScheme(UrlParts& parts);
// 80, 443 or 21 by scheme when the port is not positive.
void ApplyDefaultPort(UrlParts& parts);
// The URL with any user and password replaced by "user:***@".
std::string RedactUrl(const std::string& url);

enum : uint32_t { DOWNLOAD_BYPASS_CACHE = 1 };

int32_t DownloadUrl(const std::string& url, BorinDataBuffer& buffer, uint32_t flags,
                    DownloadURLCallback* callback);
int32_t GetRemoteFileSize(const std::string& url, uint64_t& size);

// The pause between attempts (1000 ms); tests shorten it.
void SetTransferRetryPause(std::chrono::milliseconds pause);
// A transfer that receives nothing for this long fails (120 s).
void SetTransferStallTimeout(std::chrono::seconds timeout);

// The shared session: the transfer library's global state, set up on first use; null when that
// failed.
void* GetInternetSession();
void CloseInternetSession();
bool IsInternetConnected();

std::string EscapeUrl(const std::string& text);
// The collection's entries as a multipart/form-data body.
[[nodiscard]] BorinResult WriteMultipartBody(BorinDataBufferCollection& entries,
                                             BorinDataBuffer& body);
int32_t PostMultipart(const std::string& url, BorinDataBufferCollection& entries,
                      BorinDataBuffer* response);

class BorinFTP {
public:
    BorinFTP() = default;
    ~BorinFTP();
    BorinFTP(const BorinFTP&) = delete;
    BorinFTP& operator=(const BorinFTP&) = delete;

    // port 0 means 21.
    int32_t Open(const std::string& host, const std::string& user, const std::string& password,
                 bool passive, int32_t port = 0);
    int32_t OpenUrl(const std::string& url);
    int32_t GetFileAtPath(const std::string& path, BorinDataBuffer& buffer,
                          DownloadURLCallback* callback);
    int32_t GetFileSize(const std::string& path, uint64_t& size);
    // Later relative paths are taken inside this folder of the server.
    int32_t SetDirectory(const std::string& path);
    // The name of each match of a pattern ("*" and "?" in its last part),
    // each followed by a line feed: 7 not connected, 9 no buffer, 3 no match.
    int32_t ListFiles(const std::string& pattern, BorinDataBuffer* buffer);
    int32_t CreateDirectory(const std::string& path);
    // A new remote file with the source's bytes from its position on.
    int32_t PutFile(const std::string& path, BorinDataBuffer& source);
    bool IsConnected() const { return m_connection != nullptr; }

private:
    int32_t Reconnect();
    std::string UrlFor(const std::string& path) const;
    void CloseConnection();

    void* m_session = nullptr;
    void* m_connection = nullptr;  // the transfer handle that keeps the control connection
    std::string m_host;
    std::string m_user;
    std::string m_password;
    int32_t m_passive = 0;
    int32_t m_port = 0;
    std::string m_directory;  // "" or a folder ending in "/"
    long m_lastError = 0;
};
