// The command host: the main thread registers with the daemon as its worker
// (one-way request 140), sends a heartbeat and serves the daemon's requests
// until the link drops or a console stop arrives.
//
// Request body (a type-1 notification; little-endian, strings as u32 length
// counting a NUL, then the bytes; KUIDs as u32 content id, u32 version << 25 |
// user id):
//   int32 command id, then
//   0 validate        string database, string asset folder
//   1 texture convert string database, string folder, string target list
//   2 archive save    int32 stamp, string path, int32 n, n KUIDs
//   3 archive install int32 stamp, string path, int32 n, n KUIDs
// Reply (one-way request 141): the results log's stream form, then the
// result: a bool byte (0), int32 (1 and 2), int32 m and m KUIDs not
// installed (3). A request that cannot be read, or an unknown command id,
// gets an empty reply.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/data/kuid.h"

class TBuffer;

enum CommandHostCommand : int32_t {
    kCmdHostValidate = 0,
    kCmdHostTextureConvert = 1,
    kCmdHostArchiveSave = 2,
    kCmdHostArchiveInstall = 3,
};

// One request as read from its body.
struct CommandHostRequest {
    int32_t id = 0;
    std::string database;
    std::string folder;  // the asset folder (0) or the texture folder (1)
    std::string targets;
    int32_t stamp = 0;
    std::string path;
    std::vector<KUID> kuids;
};
// Reads the command id and, for a known command, its arguments; false when
// they cannot be read. A short id reads as 0.
bool ReadCommandHostRequest(TBuffer& body, CommandHostRequest& out);

// Runs the host until it stops; 0.
int CommandVadCommandHost();
// Serves one request.
void CommandHostCallback(TBuffer& request, TBuffer& reply);

// Console control: interrupt, close and shut-down events only ask the host to
// stop; it leaves its loop within about a second.
bool ConsoleCtrlHandler(unsigned type);
void InstallConsoleCtrlHandler();
void ClearConsoleHostRunning();
bool IsConsoleStopRequested();
