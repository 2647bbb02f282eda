// The child-output pipe: a parent that wants to capture a child's log lines
// creates the FIFO "$TMPDIR/velmar-pipe-<pid>-cout" (TMPDIR defaults to /tmp)
// for the child's process id and keeps it open for reading before the child
// starts; the child opens it at start-up and writes its lines there.
#pragma once

#include <cstddef>
#include <string>

namespace platform {

std::string ChildOutputPipePath(int pid);

// Opens this process's output pipe for writing when it exists as a FIFO of
// this user with a reader on the other end; otherwise -1.
int OpenOwnOutputPipe();

// Descriptor of the inherited standard output.
int StandardOutputHandle();

// Writes all bytes; false on failure. A reader that went away makes the write
// fail instead of raising SIGPIPE.
bool WriteHandle(int handle, const void* bytes, size_t count);

void CloseHandle(int handle);

}  // namespace platform
