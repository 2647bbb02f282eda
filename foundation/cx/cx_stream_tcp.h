// CXStreamTCP: a blocking IPv4 TCP socket behind a CXStream; the window is
// always empty, so every transfer is a virtual call.
#pragma once

#include "foundation/cx/cx_stream.h"

struct CXSocketAddress {
    uint32_t host = 0;  // host byte order
    uint16_t port = 0;
};

// 127.0.0.1 at the port.
CXSocketAddress MakeLoopbackAddress(uint16_t port);

class CXStreamTCP : public CXStream {
public:
    CXStreamTCP() { flags_ = 0x03; }
    ~CXStreamTCP() override;

    // Success leaves the open flag set and error 0; failure error -3 and no socket.
    void Connect(const CXSocketAddress& remote);
    // A time-out below the usual 5 s; tests only.
    void SetConnectTimeoutForTest(int ms) { connectTimeoutMs_ = ms; }

    void SetFlags(const uint32_t& value, const uint32_t& mask) override;
    void Close() override;
    uint64_t Write(const void* data, uint64_t length) override;
    uint64_t Read(void* data, uint64_t length) override;

    // Shuts both directions down without closing, so a thread blocked in a
    // read on this stream returns; the owner still closes the stream.
    void Interrupt();
    bool HasSocket() const { return socket_ >= 0; }
    const CXSocketAddress& Local() const { return local_; }
    const CXSocketAddress& Remote() const { return remote_; }

private:
    bool Refuse(uint64_t length);

    CXSocketAddress local_;
    CXSocketAddress remote_;
    int socket_ = -1;
    int connectTimeoutMs_ = 5000;
};
