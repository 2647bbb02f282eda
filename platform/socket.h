// IPv4 TCP sockets for the completion-port layer: non-blocking stream
// sockets, addresses in host byte order, every call answering 0 or an errno
// value (a transfer answers the byte count or minus the errno value).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::socket {

constexpr int kInvalid = -1;

// Error values the layer above maps to its own codes.
int ErrorWouldBlock();  // EAGAIN
int ErrorInProgress();  // EINPROGRESS
int ErrorCancelled();   // ECANCELED: an operation ended by a close
int ErrorTimedOut();    // ETIMEDOUT

enum class ErrorClass { None, Network, Aborted, BadAddress, NotOpen, Refused, Other };
ErrorClass Classify(int error);

// A new non-blocking, close-on-exec IPv4 stream socket, or kInvalid (errno in *error).
int CreateTcp(int* error);
void Close(int fd);
// Linger of zero seconds, so that the close resets the connection.
int SetAbortiveLinger(int fd);
// reuse: 0 nothing, 1 exclusive use (Linux's default), 2 SO_REUSEADDR.
int Bind(int fd, uint32_t address, uint16_t port, int reuse);
int Listen(int fd, int backlog);
// 0 when connected at once; ErrorInProgress() while it goes on.
int Connect(int fd, uint32_t address, uint16_t port);
// Dissolves the connection so that the socket may connect again.
int Disconnect(int fd);
// The pending error of a finished non-blocking connect (SO_ERROR).
int PendingError(int fd);
// A new non-blocking socket in *accepted, or an errno value.
int Accept(int listener, int* accepted, uint32_t* address, uint16_t* port);
int LocalAddress(int fd, uint32_t* address, uint16_t* port);
int PeerAddress(int fd, uint32_t* address, uint16_t* port);
// how: 0 receive, 1 send, 2 both.
int Shutdown(int fd, int how);
// Bytes moved (>= 0; 0 from Receive is the peer's orderly close) or -errno.
long Receive(int fd, void* bytes, size_t count);
long Send(int fd, const void* bytes, size_t count);
// Seconds since the connection was made is not kept by Linux; true when connected.
bool IsConnected(int fd);

}  // namespace platform::socket
