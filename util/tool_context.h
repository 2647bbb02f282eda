// The tool's start-up record, its start directory, and start-up and shutdown
// around one run of a command or batch file.
#pragma once

#include <string>

#include "engine/kernel/file.h"
#include "engine/kernel/path.h"

class PluginTypeRef;

namespace Nimb {
class OS;
class RenderKernel;
class ResourceSystem;
}  // namespace Nimb

struct ToolContext {
    Nimb::ResourceSystem* resourceSystem = nullptr;
    Nimb::RenderKernel* renderKernel = nullptr;
    void* reserved[2] = {nullptr, nullptr};
    Nimb::OS* os = nullptr;
    void* view = nullptr;  // no window in this program
};

// The start-up switches as read from the whole argument vector.
struct ToolSwitches {
    bool noRender = false;
    bool nimbLog = false;
    bool noStartDaemon = false;
    bool noVadClient = false;
    bool closeDaemon = false;
};
ToolSwitches ReadToolSwitches(int argc, char** argv);
// "-NullRender " or "-render=OpenGL -hidewindow ", then "-LogStdOut " or
// "-LogFile=/dev/null ".
std::string BuildEngineCommandLine(const ToolSwitches& switches);

// The working directory at start (the process then works in its program
// folder). Empty before InitTool has saved it.
const std::string& StartDirectory();
// Tests and InitTool only.
void SetStartDirectory(const std::string& folder);
// The program folder ("bin" of the install), set by InitTool.
const std::string& ProgramFolder();

// A command argument as a path: as typed when absolute, else below the start
// directory. Never changes the letter case.
Nimb::File::Path ResolveArgumentPath(const char* text);

// 0 on success, 255 after printing the failure's line on standard error.
int InitTool(ToolContext& context, int argc, char** argv);
// The engine's "bmp" resource type as start-up found it (holding nothing
// when the engine lacks it); null outside start-up to shutdown.
const PluginTypeRef* BitmapPluginType();
// Undoes InitTool in reverse order; skips what was never made. Returns false.
bool ShutdownTool(ToolContext& context);
