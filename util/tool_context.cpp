// Start-up and shutdown of the tool: program folder and start directory, the
// engine with a retry on the null renderer, install and UserData paths, the
// local resource databases and the link to the asset-database daemon.
#include "util/tool_context.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "assetdb/daemon_link.h"
#include "assetdb/http_request.h"
#include "assetdb/install_paths.h"
#include "assetdb/interface_text.h"
#include "assetdb/resource_database_registry.h"
#include "assetdb/settings_requests.h"
#include "engine/kernel/ascii.h"
#include "engine/os.h"
#include "engine/plugin.h"
#include "engine/resource.h"
#include "foundation/data/file_utils.h"
#include "foundation/diagnostics/log.h"
#include "foundation/workers/worker_pool.h"
#include "platform/file_system.h"
#include "validation/data_manager.h"

namespace {

// SetStartDirectory keeps at most one less than this capacity: 4095 characters.
constexpr size_t kStartDirectoryCapacity = 4096;

std::string gStartDirectory;
std::string gProgramFolder;

// The engine's bitmap resource type, held from the end of start-up to
// shutdown.
PluginTypeRef* gBitmapPluginType = nullptr;

// A null argument becomes an empty string. Only ASCII letters are lowered, so switches match
// without regard to case.
std::string Lower(const char* text) { return Nimb::AsciiLowered(text ? text : ""); }

// Flushing makes the line appear before the tool exits with 255.
void ErrorLine(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

// Both retry points in StartEngine print this line, for the OS and for the render kernel.
const char kRetryLine[] = "Unable to load render kernel. Retrying with -NullRender.";

// Whether start-up may start the daemon, for the line said while it waits.
bool gMayStartDaemon = false;

// Said once the first attempt to reach the daemon has failed, while the
// link goes on trying: a silent wait of seconds looks like a hang.
void SayWaitingForDaemon(int waitMs) {
    const std::string userData = GetUserDataPath().c_str();
    const std::string daemon = GetDaemonExePath().c_str();
    // The wait is rounded up to whole seconds: 1500 ms is said as 2 seconds, and 1000 ms as 1.
    const int seconds = (waitMs + 999) / 1000;
    // There are three cases: no daemon may be started; the daemon executable exists and is
    // started; or it is missing, in which case its path is named as absent.
    if (!gMayStartDaemon)
        std::fprintf(stderr,
                     "Waiting up to %d seconds for an asset database daemon serving \"%s\" "
                     "(-nostartvaddaemon: none is started)\n",
                     seconds, userData.c_str());
    else if (!daemon.empty() && platform::fs::is_file(daemon))
        std::fprintf(stderr,
                     "Starting \"%s\" and waiting up to %d seconds for it to serve \"%s\"\n",
                     daemon.c_str(), seconds, userData.c_str());
    else
        std::fprintf(stderr,
                     "Waiting up to %d seconds for an asset database daemon serving \"%s\" "
                     "(there is no \"%s\" to start)\n",
                     seconds, userData.c_str(), daemon.c_str());
    std::fflush(stderr);
}

// Beside the failure line: which folder no daemon answered for.
void NameUnservedFolder() {
    // Names the UserData path that went unserved, printed after the failure line from InitTool.
    const std::string line = std::string("- No asset database daemon answered for \"") +
                             GetUserDataPath().c_str() + "\"";
    ErrorLine(line.c_str());
}

}  // namespace

ToolSwitches ReadToolSwitches(int argc, char** argv) {
    ToolSwitches s;
    // The loop scans all of argv, argv[0] included. Words are compared lowered, so
    // "-NoStartVADDaemon" matches. "norender" and "closevaddaemon" match only without a dash,
    // unknown words are ignored, and repeats change nothing.
    for (int i = 0; i < argc; ++i) {
        const std::string word = Lower(argv[i]);
        if (word == "norender")
            s.noRender = true;
        else if (word == "-nimblog")
            s.nimbLog = true;
        else if (word == "-nostartvaddaemon")
            s.noStartDaemon = true;
        else if (word == "-novadclient")
            s.noVadClient = true;
        else if (word == "closevaddaemon")
            s.closeDaemon = true;
    }
    return s;
}

std::string BuildEngineCommandLine(const ToolSwitches& switches) {
    // Example: with noRender false and nimbLog true, the line is "-render=OpenGL -hidewindow
    // -LogStdOut ".
    std::string line = switches.noRender ? "-NullRender " : "-render=OpenGL -hidewindow ";
    line += switches.nimbLog ? "-LogStdOut " : "-LogFile=/dev/null ";
    return line;
}

const std::string& StartDirectory() { return gStartDirectory; }

void SetStartDirectory(const std::string& folder) {
    // A folder of 5000 characters keeps its first 4095.
    gStartDirectory = folder.size() < kStartDirectoryCapacity
                          ? folder
                          : folder.substr(0, kStartDirectoryCapacity - 1);
}

const std::string& ProgramFolder() { return gProgramFolder; }

Nimb::File::Path ResolveArgumentPath(const char* text) {
    // A null argument is treated as empty. A relative argument is joined below the saved start
    // directory, not below the current directory, which InitTool changes to the program folder.
    const Nimb::File::Path typed(text ? text : "");
    if (IsAbsolutePath(typed))
        return typed;
    Nimb::File::Path path(gStartDirectory.c_str());
    path.AddPath(typed.c_str());
    return path;
}

namespace {

// The folder of the running program, without a trailing slash.
bool FindProgramFolder() {
    Nimb::File::Path program;
    if (!GetModuleFilePath(program)) {
        ErrorLine("- Failed to get executable path");
        return false;
    }
    // The program path is normalised, then its file name and trailing slash are dropped, so
    // "/opt/x/bin/tool" becomes "/opt/x/bin".
    program.Normalize();
    program.DelFileName();
    program.DelSlash();
    gProgramFolder = program.c_str();
    return true;
}

// Creates the engine's OS, resource system and render kernel and starts
// them; a start that fails is tried once more on the null renderer.
bool StartEngine(ToolContext& context, const std::string& commandLine) {
    // All three objects are stored in the context before any Init, so each one that was made can
    // be reached by ShutdownTool's deletes, even after a failed start.
    context.os = new Nimb::OS("VelmarUtil", commandLine.c_str());
    context.resourceSystem = new Nimb::ResourceSystem;
    context.renderKernel = new Nimb::RenderKernel(nullptr, 8.0f);

    // When OS start-up fails, "-NullRender" is added to its options and Init is tried once more; a
    // second failure ends start-up.
    if (!context.os->Init()) {
        ErrorLine(kRetryLine);
        context.os->GetOptions().ProcessRaw("-NullRender");
        if (!context.os->Init()) {
            ErrorLine("- Nimb OS initialisation failed.");
            return false;
        }
    }
    // Logging is routed by the final options, after any retry has changed them.
    RouteProgramLog(context.os->GetOptions().Has("-LogStdOut"));
    // The render kernel gets the same single retry. The null-render option may already be present
    // from the OS retry.
    if (!context.renderKernel->Init(context.os, nullptr)) {
        ErrorLine(kRetryLine);
        context.os->GetOptions().ProcessRaw("-NullRender");
        if (!context.renderKernel->Init(context.os, nullptr)) {
            ErrorLine("- Unable to initialize render system\n");
            return false;
        }
    }
    return true;
}

// What needs the daemon: the interface texts in the language its settings
// name (US when none) and the HTTP service.
void StartLinkedServices() {
    // The language comes from the daemon's "internet" settings, key "language"; an empty answer
    // falls back to "US".
    Nimb::PString language =
        VADGetSettingString(Nimb::PString("internet"), Nimb::PString("language"));
    if (language.IsEmpty())
        language = Nimb::PString("US");
    InterfaceTextDB::SetLanguage(language.c_str());
    InterfaceTextDB::Instance();
    InterfaceTextDB::Invalidate();
    VADCreateHttpService();
}

}  // namespace

int InitTool(ToolContext& context, int argc, char** argv) {
    // ShutdownTool destroys this near its end, after the data manager.
    VETLib::ErrorHandler::CreateInstance();
    if (!FindProgramFolder())
        return 255;

    std::error_code error;
    // The start directory is saved before the working directory changes. The error_code overloads
    // never throw: a failure yields an empty start directory, and the process stays where it was.
    SetStartDirectory(std::filesystem::current_path(error).string());
    std::filesystem::current_path(gProgramFolder, error);

    // The checker's data is read from "VETData/" in the program folder.
    if (!VETLib::DataManager::CreateInstance(gProgramFolder + "/VETData/")) {
        ErrorLine("- VETLib initialisation failed.");
        return 255;
    }

    const ToolSwitches switches = ReadToolSwitches(argc, argv);
    const std::string commandLine = BuildEngineCommandLine(switches);
    if (!StartEngine(context, commandLine))
        return 255;
    Nimb::SetToolRenderKernel(context.renderKernel);
    VETLib::DataManager::Instance().AttachToEngine(context.resourceSystem, context.renderKernel,
                                                   context.os, context.view);
    PreloadCheckerMaterials();

    // The install path is the program folder's parent, so "/opt/x/bin" gives "/opt/x".
    Nimb::File::Path install(gProgramFolder.c_str());
    install.PrevDir();
    install.DelSlash();
    SetInstallPath(install);
    OpenLocalResourceDatabases();

    VADOpenOptions options;
    options.flags[kVADOpenStartDaemon] = switches.noStartDaemon ? 0 : 1;
    options.flags[kVADOpenRestartOnRequest] = 0;
    options.mode = switches.noVadClient ? 0 : 1;
    options.waiting = SayWaitingForDaemon;
    // This must be set before VADOpenDatabase, because SayWaitingForDaemon reads it while the open
    // waits.
    gMayStartDaemon = !switches.noStartDaemon;
    const bool linked = VADOpenDatabase(options);
    // A failed link ends start-up with 255 unless closevaddaemon was given. Without
    // -nostartvaddaemon, the two lines are printed even when start-up then goes on. With
    // -nostartvaddaemon and closevaddaemon, the failure is silent.
    if (!linked) {
        if (!switches.noStartDaemon) {
            ErrorLine("- Failed to open asset database");
            NameUnservedFolder();
            if (!switches.closeDaemon)
                return 255;
        } else if (!switches.closeDaemon) {
            ErrorLine("- Failed to connect to asset database");
            NameUnservedFolder();
            return 255;
        }
    }
    RecordMainThread();
    // Without a link, the interface language and HTTP service are never set up, and ShutdownTool
    // still calls VADDestroyHttpService.
    if (linked)
        StartLinkedServices();
    // The bitmap type is made only on the success path, so BitmapPluginType stays null after a
    // failed start.
    gBitmapPluginType = new PluginTypeRef(Nimb::kResourceTypeKind, "bmp");
    return 0;
}

const PluginTypeRef* BitmapPluginType() { return gBitmapPluginType; }

bool ShutdownTool(ToolContext& context) {
    // Worker threads stop before the bitmap type is deleted and the database link closes; pending
    // callbacks are cancelled after the close.
    VelmarWorker::Instance().StopThreads();
    delete gBitmapPluginType;
    gBitmapPluginType = nullptr;
    VADCloseDatabase();
    VelmarWorker::Instance().CancelCallbacks(nullptr, false);
    VADDestroyHttpService();
    ReleaseCheckerMaterials();
    VETLib::DataManager::DestroyInstance();
    VETLib::ErrorHandler::DestroyInstance();
    CloseLocalResourceDatabases();
    ResourceDatabaseRegistry::Instance().PurgeUnused();
    // The render kernel is detached before its delete. The objects then go in reverse order of
    // creation, and each pointer is nulled, so these deletes do nothing on a second call.
    Nimb::SetToolRenderKernel(nullptr);
    delete context.renderKernel;
    context.renderKernel = nullptr;
    delete context.resourceSystem;
    context.resourceSystem = nullptr;
    delete context.os;
    context.os = nullptr;
    // ShutdownTool returns false on every path, as its declaration states.
    return false;
}
