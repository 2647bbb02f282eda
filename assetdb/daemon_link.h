// The process-wide link to the asset-database daemon: opening and closing,
// starting the daemon, the handshake, request frames and the listener thread
// that reads everything the daemon sends.
//
// Frames (int32 little-endian; a four-character tag is the int32 whose most
// significant byte is its first character):
//   handshake  'VADC', 370, 57898, mode, n, n path bytes  -> answer 'VADD'
//   request    code, transaction id (0: one-way), length, payload
//   goodbye    a lone 1 where a request code would stand
//   reply      'repl', transaction id, length, payload
//   note       'note', type, length, payload
#pragma once

#include <cstdint>

#include "assetdb/request_codes.h"

class TBuffer;

// Positions in VADOpenOptions::flags; the first two are kept only.
enum VADOpenFlag : int {
    kVADOpenStartDaemon = 2,      // the daemon may be started while opening
    kVADOpenRestartOnRequest = 3  // a request that finds the link down may start it again and retry
};

struct VADOpenOptions {
    VADOpenOptions() = default;
    // Called on the main thread with the value of every type-0 notification.
    void (*callback)(int32_t) = nullptr;
    uint8_t flags[4] = {1, 1, 1, 1};
    uint8_t mode = 1;
    // Called once when the first connection attempt has failed, before
    // opening waits (at most waitMs) for a daemon to answer.
    void (*waiting)(int waitMs) = nullptr;
};

constexpr int32_t VADTag(const char (&t)[5]) {
    return static_cast<int32_t>((uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) |
                                (uint32_t(uint8_t(t[2])) << 8) | uint32_t(uint8_t(t[3])));
}

// The protocol version and build number of this tool: sent in the
// handshake, shown by its version commands, checked in its archives.
constexpr int32_t kVADProtocolVersion = 370;
constexpr int32_t kVADBuildNumber = 57898;
// The largest frame payload accepted from the daemon.
constexpr int32_t kVADMaxPayload = 256 << 20;

bool VADOpenDatabase(const VADOpenOptions& options);
void VADCloseDatabase();
bool VADConnect();
uint32_t VADStartDaemon();
bool VADSendOneWay(int32_t code, TBuffer& body);
// Asks the daemon to shut down and waits until it drops the link; false when
// it has not done so within the time-out (then the link is closed here).
bool VADShutdownDaemon(bool forUninstall);
void VADCloseLink(bool abrupt);

bool VADLinkRead(void* destination, uint32_t n);
bool VADLinkWrite(const void* source, uint32_t n);
bool VADLinkWriteOrClose(const void* source, uint32_t n);
bool VADLinkReadOrClose(void* destination, uint32_t n, bool closeOnFailure);

void PumpMessagesHook();

bool VADIsOpen();
bool VADIsConnected();

// Tests only: the pause between connection attempts (1000 ms), the shutdown
// wait (30000 ms) and the TCP connect time-out (5000 ms).
void VADSetLinkTimingForTest(int retryDelayMs, int shutdownTimeoutMs, int connectTimeoutMs);
// Tests only: how many times VADConnect ran since the last VADOpenDatabase.
int VADConnectAttemptsForTest();
