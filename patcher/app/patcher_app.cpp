// The application object's start-up, relaunch, onexit program and exit.
#include "patcher/app/patcher_app.h"

#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "patcher/app/gui_thread.h"
#include "patcher/app/install_path.h"
#include "patcher/app/interface_texts.h"
#include "patcher/app/main_frame.h"
#include "patcher/app/patch_engine.h"
#include "patcher/app/patch_thread.h"
#include "patcher/app/patcher_settings.h"
#include "patcher/app/progress.h"
#include "patcher/app/write_access.h"
#include "patcher/support/completion_port.h"
#include "patcher/support/crash_handler.h"
#include "patcher/support/log.h"
#include "platform/codepage.h"
#include "platform/elevator.h"
#include "platform/environment.h"
#include "platform/executable_path.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_info.h"

namespace BorinPatch {
namespace {

// Shows text 132 under caption 134 with only an OK button and ignores the answer; used both when
// an elevated instance still lacks write access and when the elevated relaunch cannot be started.
void ShowNoAccessBox() { (void)ShowMessageBox(LoadText(132), LoadText(134), wxOK); }

// With VELMAR_TEST_MESSAGE_BOXES naming a file, message boxes are written
// there ("caption|text", line feeds as "\n") and answered by their default
// button instead of shown: the test suite's way to run the program unattended.
void UseTestMessageBoxes() {
    // An unset or empty variable leaves every message box shown as usual.
    std::optional<std::string> log = platform::GetEnvironment("VELMAR_TEST_MESSAGE_BOXES");
    if (!log || log->empty())
        return;
    SetMessageBoxHandler(
        [path = *log](const std::u16string& text, const std::u16string& caption, long style) {
            // Each box becomes one line, the caption, "|", then the text with each line feed
            // written as backslash-n; caption "Error" with text "a", line feed, "b" gives
            // "Error|a\nb" and one real line feed.
            std::string line = platform::Utf16ToUtf8(caption) + "|";
            for (char c : platform::Utf16ToUtf8(text))
                line += c == '\n' ? std::string("\\n") : std::string(1, c);
            line += "\n";
            // The file is opened in append mode and closed again for every box, so the lines of
            // successive boxes pile up; a failed open only skips the record, and the box is still
            // answered.
            int fd = platform::fs::open(
                path, platform::fs::kWrite | platform::fs::kCreate | platform::fs::kAppend);
            if (fd >= 0) {
                (void)platform::fs::write(fd, line.data(), line.size());
                (void)platform::fs::close(fd);
            }
            // A Yes/No box is answered No only when it asks for No as its default; every other
            // box, the OK/Cancel retry question included, is answered OK.
            if (style & wxYES_NO)
                return (style & wxNO_DEFAULT) ? wxID_NO : wxID_YES;
            return wxID_OK;
        });
}

}  // namespace

bool OstikPatcherApp::OnInit() {
    // The sockets library of the original needs no start-up here.
    InstallCrashHandlers(true);
    (void)AcquireSocketManager(1);
    SetMiniDumpName(u"patcher");
    // Fatal exceptions are routed to OnFatalException only when no debugger is attached, so a
    // debugger still sees the original fault.
    if (!platform::IsDebuggerAttached())
        wxHandleFatalExceptions(true);
    // Hooked before anything below can show a box.
    UseTestMessageBoxes();

    std::vector<std::u16string> arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(platform::Utf8ToUtf16(argv[i].utf8_string()));
    // The arguments are repaired before parsing; the parse result is not used here, and
    // line_.parsed decides the later message instead.
    RepairArguments(arguments);
    (void)ParseCommandLine(arguments);

    PatcherSettings* settings = GetPatcherSettings();
    // Settings are null only when their allocation failed, and start-up then ends.
    if (!settings)
        return false;
    // An install folder from the command line wins; only without one is it looked up.
    if (settings->installPath.empty())
        settings->installPath = FindInstallPath(u"VelmarSimulator", u"Velmar");

    // The working folder becomes the executable's folder, with its trailing slash kept by slash +
    // 1; without a '/' in the path it is left unchanged.
    std::string program = platform::ExecutablePath();
    std::size_t slash = program.rfind('/');
    if (slash != std::string::npos)
        (void)platform::fs::change_directory(program.substr(0, slash + 1));

    // Both are deliberate ends without OnExit: the exit hook must not take
    // them for a crash and leave a report.
    if (line_.admin) {
        // The elevated instance is told by the admin flag not to relaunch again; if it still
        // cannot write, it tells the user and ends.
        if (!CheckInstallWriteAccess(settings->installPath)) {
            ShowNoAccessBox();
            AllowProcessExit();
            return false;
        }
    } else if (RelaunchElevated()) {
        AllowProcessExit();
        return false;
    }

    (void)SetPatcherCallbacks(BeginProgress, StepProgress, PostPatcherMessage);
    // The engine's retry question returns true, meaning try again, only when OK is chosen.
    SetRetryCancelHandler([](const std::u16string& text, const std::u16string& caption) {
        return ShowMessageBox(text, caption, wxOK | wxCANCEL | wxICON_EXCLAMATION) == wxID_OK;
    });

    InstallPatchThreadStarter();
    auto* frame = new PatchMainFrame();
    frame->Show();
    SetTopWindow(frame);
    frame->SetVerbose(line_.debug);
    // The parse set these aside; the rest of the line was used.
    for (const std::u16string& option : line_.unknownOptions)
        PostPatcherMessage(PATCHER_MESSAGE_ERROR, u"Unknown option ignored: " + option);
    if (!line_.parsed)
        PostPatcherMessage(PATCHER_MESSAGE_ERROR,
                           u"The command line could not be read, so none of its options and "
                           u"folders was used (--help lists them).");
    if (settings->installPath.empty())
        PostPatcherMessage(PATCHER_MESSAGE_ERROR,
                           u"Unable to determine Velmar installation path. Please manually "
                           u"specify the patch location.\n");
    frame->ShowInstallPath();
    // The thread is told whether there are no patch servers and no repair was asked for.
    StartPatchThread(settings->patchServers.empty() && !settings->repair);
    return true;
}

bool OstikPatcherApp::ParseCommandLine(const std::vector<std::u16string>& arguments) {
    bool result = ParsePatcherCommandLine(arguments, true, line_);
    // Unknown options and the usage text go to wx's message output here; OnInit posts the unknown
    // options again once the window exists.
    for (const std::u16string& option : line_.unknownOptions)
        wxMessageOutput::Get()->Printf(
            "%s", wxString::FromUTF8("Unknown option ignored: " + platform::Utf16ToUtf8(option)));
    if (line_.help)
        wxMessageOutput::Get()->Printf("%s",
                                       wxString::FromUTF8(platform::Utf16ToUtf8(line_.usage)));
    PatcherSettings* settings = GetPatcherSettings();
    if (!settings)
        return false;
    // The repair switch is stored even when the line has no positional parameter.
    settings->repair = line_.repair;
    // With no positional parameter the install path, builds and servers stay untouched, so
    // OnInit's search for the install folder still applies.
    if (line_.positionals == 0)
        return false;
    if (!line_.currentBuild.empty()) {
        auto& builds = settings->installedBuilds;
        // The build is appended only when not listed yet, so it becomes the first, current build
        // only when the list was empty.
        if (std::find(builds.begin(), builds.end(), line_.currentBuild) == builds.end())
            builds.push_back(line_.currentBuild);
    }
    // Used as given: a Windows-1252 round trip would turn other scripts into "?".
    settings->installPath = line_.installPath;
    // Servers are appended to any already in the settings.
    for (const std::u16string& server : line_.servers)
        settings->patchServers.push_back(server);
    if (line_.listFailed)
        PostPatcherMessage(PATCHER_MESSAGE_ERROR, LoadText(136) + line_.listFile);
    return result;
}

bool OstikPatcherApp::RelaunchElevated() {
    PatcherSettings* settings = GetPatcherSettings();
    // No relaunch is needed when the settings are missing or the install folder is already
    // writable.
    if (!settings || CheckInstallWriteAccess(settings->installPath))
        return false;
    // The first installed build is passed on as the current build, or empty text when none is
    // known.
    std::string current =
        settings->installedBuilds.empty() ? std::string() : settings->installedBuilds.front();
    std::vector<std::string> relaunch =
        BuildRelaunchArguments(line_, settings->patchServers, current, settings->installPath);
    LogPrintf("parm: %s", RelaunchArgumentText(relaunch).c_str());
    // Whether or not the elevated start worked, the onexit program is run and true is returned, so
    // this instance ends either way.
    if (!platform::RunElevated(platform::ExecutablePath(), relaunch))
        ShowNoAccessBox();
    (void)RunOnExitProgram();
    return true;
}

bool OstikPatcherApp::RunOnExitProgram() {
    // onexitRan_ is set before the start is tried, so a program that failed to start is not tried
    // again from OnExit.
    if (onexitRan_ || !line_.onexitGiven || line_.onexit.empty())
        return false;
    onexitRan_ = true;
    std::vector<std::string> command =
        platform::SplitCommandLine(platform::Utf16ToUtf8(line_.onexit));
    platform::ProcessStartOptions options;
    // Lets a bare program name be found on the search path.
    options.searchPath = true;
    platform::Process process;
    int error = 0;
    // An empty command leaves the error at 0, so the line on stderr is text 138 followed by "0".
    if (command.empty() || !platform::StartProcess(command, options, process, &error)) {
        std::string line = platform::Utf16ToUtf8(LoadText(138)) + std::to_string(error) + "\n";
        std::fputs(line.c_str(), stderr);
        return false;
    }
    // Waits at most 1000 ms; a program still running after that is released and left to run on.
    bool ended = process.Wait(1000);
    if (!ended)
        process.Release();  // it runs on after Mendwell
    return ended;
}

int OstikPatcherApp::OnExit() {
    (void)RunOnExitProgram();
    AllowProcessExit();
    ReleaseSocketManager();
    return 0;
}

void OstikPatcherApp::OnFatalException() {
    WriteMiniDump();
    (void)ShowMessageBox(u"Unhandled Exception", u"Fatal Error", wxOK);
    // std::_Exit ends with code 255 without running destructors or exit handlers.
    std::_Exit(255);
}

}  // namespace BorinPatch
