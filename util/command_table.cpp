// The command table and the commands that need nothing beyond the link's
// request wrappers. A row's handler checks its own arguments; messages go to
// the results log, a few commands print directly on standard output.
#include "util/command_table.h"

#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "assetdb/asset_filter.h"
#include "assetdb/asset_requests.h"
#include "assetdb/daemon_link.h"
#include "assetdb/settings_requests.h"
#include "assetdb/transactions.h"
#include "engine/kernel/ascii.h"
#include "engine/kernel/file.h"
#include "foundation/data/file_utils.h"
#include "foundation/data/kuid.h"
#include "foundation/data/results_log.h"
#include "foundation/diagnostics/tool_flags.h"
#include "platform/crash_signals.h"
#include "platform/file_system.h"
#include "util/asset_commands.h"
#include "util/command_host.h"
#include "util/consist_import.h"
#include "util/content_preparation.h"
#include "util/folder_install.h"
#include "util/process_utils.h"
#include "util/repair_task.h"
#include "util/status_commands.h"
#include "util/tool_context.h"

namespace {

// A null text becomes the empty string before lowering, so a missing argv entry and an empty one
// give the same result; the dispatcher folds entries 1 and 2 through here for matching.
std::string Lower(const char* text) { return Nimb::AsciiLowered(text ? text : ""); }

// Prints the build number on standard output and always returns 0; the handlers that follow
// instead hand their number back as the command's result.
int Version(CommandArgs&) {
    std::printf("Build %d\n", kVADBuildNumber);
    return 0;
}

// Lo keeps bits 0 to 7 and Hi keeps bits 8 to 15, so a value of 4660 (0x1234) gives 52 from Lo and
// 18 from Hi; bits above 15 appear in neither, only in the Full forms.
int VersionLo(CommandArgs&) { return kVADProtocolVersion & 0xFF; }
int VersionHi(CommandArgs&) { return (kVADProtocolVersion >> 8) & 0xFF; }
int BuildLo(CommandArgs&) { return kVADBuildNumber & 0xFF; }
int BuildHi(CommandArgs&) { return (kVADBuildNumber >> 8) & 0xFF; }
int VersionFull(CommandArgs&) { return kVADProtocolVersion; }
int BuildFull(CommandArgs&) { return kVADBuildNumber; }

// Starts at entry 2 because entry 1 is the command word; each entry is printed as typed and
// followed by a space, and a line with no further entries prints only a line end.
int Echo(CommandArgs& a) {
    for (int i = 2; i < a.argc; ++i)
        std::printf("%s ", a.Entry(i));
    std::printf("\n");
    return 0;
}

// When the built-ins query reports non-zero, this prints 0 and returns -1 without searching;
// otherwise the count of assets the three-condition group finds is printed, and the result is 0
// even when nothing is found.
int CountBuiltins(CommandArgs&) {
    if (VADQueryNoBuiltins() != 0) {
        std::printf("0\n");
        return -1;
    }
    VADFilterElementGroup group;
    group.Add(std::make_unique<VADFilterElementBool>(VADFilterElementBool::Local));
    group.Add(std::make_unique<VADFilterElementBool>(VADFilterElementBool::LocallyAvailable));
    group.Add(std::make_unique<VADFilterElementBool>(VADFilterElementBool::Compatible));
    std::vector<KUID> found;
    VADFindAssets(&group, found);
    std::printf("%zu\n", found.size());
    return 0;
}

// The password "-" is read from standard input, so that it need not stand
// on a command line where other users of the machine can see it.
int RegisterAccount(CommandArgs& a) {
    // A null soup means the settings could not be read. When the link failed, the handler returns
    // -1 without an error of its own, since the dispatcher then names the lost link.
    const Nimb::PString soupName("internet");
    Soup settings = VADLoadSettings(soupName);
    if (settings.IsNull())
        return a.LinkFailed() ? -1 : CommandError(a.log, "Unable to read internet settings.");
    // The row asks for at least 4 entries, so entries 2 and 3 exist here; Entry(3) is taken as
    // typed, not lowered like `second`, so the password keeps its letter case.
    std::string password = a.Entry(3);
    if (password == "-") {
        password.clear();
        std::getline(std::cin, password);
        // A line ending in CR LF can leave its CR after getline; dropping it keeps the CR out of
        // the stored password. An empty line stays an empty password.
        if (!password.empty() && password.back() == '\r')
            password.pop_back();
    }
    // The user name is entry 2 as typed; both values replace whatever the soup held before it is
    // saved back.
    settings.SetNamedString(TagName::Intern("username"), TagName::Intern(a.Entry(2)));
    settings.SetNamedString(TagName::Intern("password"), TagName::Intern(password.c_str()));
    if (!VADSaveSettings(soupName, settings))
        return CommandError(a.log, "Unable to write internet settings.");
    return 0;
}

// Both the closevaddaemon and preuninstall rows land here; only the flag passed to the shutdown
// request tells them apart. The result is 0 whether or not any process had to be ended.
int CloseDaemon(CommandArgs& a) {
    VADShutdownDaemon(a.word == "preuninstall");
    // Each row gives a program file in the program folder, how long in milliseconds to wait for it
    // to end, and the warning to log when at least one of its processes was terminated.
    static const struct {
        const char* file;
        int timeoutMs;
        const char* warning;
    } kPrograms[] = {
        {"VADDaemon.exe", 60000, "WARNING: VADDaemon was terminated"},
        {"VADDaemon_d.exe", 60000, "WARNING: VADDaemon_d was terminated"},
        {"VelmarUtil.exe", 10000, "WARNING: VelmarUtil was terminated"},
    };
    for (const auto& p : kPrograms) {
        const std::string path = ProgramFolder() + "/" + p.file;
        if (TerminateProcessesByPath(path.c_str(), p.timeoutMs) > 0)
            a.log.AddMessage(ResultsLog::kWarning, VelmarPropertyRef(), Nimb::String(p.warning));
    }
    return 0;
}

int ListBuilds(CommandArgs& a) {
    if (!a.HasSecond())
        return CommandError(a.log, "Missing path parameter.");
    const Nimb::File::Path path = ResolveArgumentPath(a.Entry(2));
    Nimb::File file;
    // A negative result from Open is a failure. kCreate is passed, so a missing file is made.
    if (file.Open(path.c_str(), Nimb::File::kCreate | Nimb::File::kWritePlain) < 0)
        return CommandError(a.log, "Failed to open output file. \"$(file)\"", "FILE", path.c_str());
    const Nimb::PString builds = VADGetInstalledBuildList();
    const std::string line = builds.c_str();
    // The installer reads this file: a line that did not reach it is a failure.
    const bool written = file.WriteLine(line.c_str()) == line.size() + 2;
    // Close is checked even after a short write, and either failure gives the same error, because
    // an unflushed close can lose the line as well.
    if (file.Close() != 0 || !written)
        return CommandError(a.log, "Failed to write output file. \"$(file)\"", "FILE",
                            path.c_str());
    return 0;
}

// The user id is printed signed, while content id and version are printed unsigned. A default KUID
// is still printed, but the result is then -1.
int GenerateKUID(CommandArgs&) {
    const KUID kuid = VADGenerateKUID();
    std::printf("<KUID2:%d:%u:%u>\n", kuid.userId, static_cast<uint32_t>(kuid.contentId),
                static_cast<uint32_t>(kuid.version));
    return kuid == KUID() ? -1 : 0;
}

// With "-a" as entry 2, the category list comes from entry 3 and the Local condition is left out.
// Otherwise entry 2 is the list and only local assets match. An empty result returns -1 with no
// message.
int SearchByCategory(CommandArgs& a) {
    std::string list;
    VADFilterElementGroup group;
    const bool everywhere = a.second == "-a";
    if (everywhere) {
        list = a.Entry(3);
        if (list.empty())
            return CommandError(a.log, "Missing category parameter.");
    } else {
        list = a.second;
    }
    // `second` was already lowered by the dispatcher while entry 3 may be in any case;
    // upper-casing gives the same list text either way.
    list = Nimb::AsciiUppered(list);
    group.Add(std::make_unique<VADFilterElementString>(VADFilterElementString::CategoryList,
                                                       Nimb::PString(list.c_str())));
    if (!everywhere)
        group.Add(std::make_unique<VADFilterElementBool>(VADFilterElementBool::Local));
    std::vector<KUID> found;
    VADFindAssets(&group, found);
    if (found.empty())
        return -1;
    std::printf("+ %zu : assets matching the specified criteria\n", found.size());
    // The index printed is zero-based, so three matches are listed as #0, #1 and #2 after a count
    // line of 3.
    for (size_t i = 0; i < found.size(); ++i)
        std::printf("+ #%zu : %s\n", i, found[i].GetTagString().c_str());
    return 0;
}

int CommandHost(CommandArgs&) { return CommandVadCommandHost(); }

// Fewer than 3 entries gives -1 with no message. strtol reads 0 from text that is no number, and
// the value is clamped to 0..30: "45" stores 30, "-3" and "abc" store 0, "12" stores 12.
int SetMaxBackupFolders(CommandArgs& a) {
    if (a.argc < 3)
        return -1;
    long value = std::strtol(a.Entry(2), nullptr, 10);
    value = value <= 0 ? 0 : value > 30 ? 30 : value;
    VADSetSettingInt(Nimb::PString("developer"), Nimb::PString("max_backup_folders"),
                     static_cast<int32_t>(value));
    return 0;
}

// DispatchCommand scans these rows in order and runs the first whose word matches and whose
// minimum is met. argc counts the program name, so a minimum of 4 means the word plus two
// arguments. No word appears twice, so a line too short for its row falls through to the
// invalid-argument error.
const CommandRow kCommands[] = {
    {"version", 0, Version},
    {"installedversionlo", 0, VersionLo},
    {"installedversionhi", 0, VersionHi},
    {"installedbuildnumberlo", 0, BuildLo},
    {"installedbuildnumberhi", 0, BuildHi},
    {"echo", 0, Echo},
    {"installedversion", 0, VersionFull},
    {"installedbuildnumber", 0, BuildFull},
    {"countbuiltins", 0, CountBuiltins},
    {"registeraccount", 4, RegisterAccount},
    {"closevaddaemon", 0, CloseDaemon},
    {"preuninstall", 0, CloseDaemon},
    {"installcdp", 0, CommandInstallCDP},
    {"installfrompath", 0, CommandInstallFromPathArgs},
    {"installfromcrp", 0, CommandInstallFromCrateport},
    {"importconsists", 0, CommandImportConsists},
    {"edit", 0, CommandEdit},
    {"printconfig", 0, CommandPrintConfig},
    {"compile", 0, CommandCompile},
    {"vadcommandhost", 0, CommandHost},
    {"encrypt", 0, CommandEncrypt},
    {"listbuilds", 0, ListBuilds},
    {"commit", 0, CommandCommit},
    {"revert", 0, CommandRevert},
    {"delete", 0, CommandDelete},
    {"generatekuid", 0, GenerateKUID},
    {"repairdatabase", 0, CommandRepairDatabase},
    {"compresstexture", 0, CommandCompressTexture},
    {"authors", 0, CommandAuthors},
    {"searchbycategory", 0, SearchByCategory},
    {"status", 0, CommandStatusArgs},
    {"validate", 0, CommandValidateArgs},
    {"createcdp", 0, CommandCreateCDP},
    {"export-package", 4, CommandExportPackage},
    {"crpparse", 0, CommandCrpParseArgs},
    {"crpparsefolder", 0, CommandCrpParseFolderArgs},
    {"crpdeleteall", 0, CommandCrpDeleteAllArgs},
    {"backupkeywords", 0, CommandBackupKeywordsArgs},
    {"importkeywords", 0, CommandImportKeywordsArgs},
    {"setmaxbackupfolders", 0, SetMaxBackupFolders},
};

}  // namespace

// Returning -1 lets a handler end with `return CommandError(...)` in a single statement.
int CommandError(ResultsLog& log, const char* text) {
    log.AddMessage(ResultsLog::kError, VelmarPropertyRef(), Nimb::String(text));
    return -1;
}

// The text refers to the value through the "$(<field>)" placeholder; one field holds the name and
// value that fill it.
int CommandError(ResultsLog& log, const char* text, const char* field, const std::string& value) {
    const std::vector<ResultField> fields{{Nimb::PString(field), Nimb::PString(value.c_str())}};
    log.AddMessage(ResultsLog::kError, VelmarPropertyRef(), Nimb::String(text), &fields);
    return -1;
}

// The message is built as the sentence, a space, the "$(file)" placeholder in double quotes, a
// space and the reason; the path itself goes into the FILE field, not into the text.
int PathError(ResultsLog& log, const char* sentence, const std::string& path, const char* why) {
    const std::string text = std::string(sentence) + " \"$(file)\" " + why;
    return CommandError(log, text.c_str(), "FILE", path);
}

// Existence is tested before type, so a missing path always reports "does not exist."; only an
// existing path that is not a folder gets `otherwise`.
const char* FileProblem(const std::string& path, const char* otherwise) {
    if (!platform::fs::exists(path))
        return "does not exist.";
    if (platform::fs::is_directory(path))
        return "is a folder.";
    return otherwise;
}

bool ReadArgumentKUID(CommandArgs& a, KUID& kuid) {
    if (!a.HasSecond()) {
        CommandError(a.log, "Missing AssetID parameter.");
        return false;
    }
    // The text parsed is `second`, which the dispatcher has lowered; the true argument asks for
    // the strict reading.
    kuid.Parse(a.second.c_str(), true);
    // The parse gives the NULL KUID for text it cannot read as well.
    if (kuid == NULL_KUID && a.second.rfind("<null>", 0) != 0) {
        CommandError(a.log,
                     "Could not read a KUID from \"$(text)\": write it as <kuid:USER:CONTENT> or "
                     "<kuid2:USER:CONTENT:VERSION>.",
                     "TEXT", a.Entry(2));
        return false;
    }
    return true;
}

// Any difference from the count taken when dispatch began counts as a failure during this command,
// whatever the count's direction.
bool CommandArgs::LinkFailed() const { return VADLinkFailureCount() != linkFailures; }

namespace {

// A command whose daemon request failed for want of the link names the lost
// link once, and has not done its work whatever its handler returned.
int ReportLinkFailure(ResultsLog& log, int result) {
    // The scan looks for a message whose text exactly equals the lost-link or not-open text; the
    // last failure text is added only when neither is present, so the link is named once. A 0
    // result becomes -1, and a non-zero result is kept.
    bool named = false;
    for (uint32_t i = 0, n = log.GetMessageCount(); i < n && !named; ++i) {
        const std::string text = log.GetMessage(i).text.Text();
        named = text == kVADTextLost || text == kVADTextNotOpen;
    }
    if (!named)
        CommandError(log, VADLastLinkFailureText());
    return result == 0 ? -1 : result;
}

}  // namespace

// The link failure count is captured before any handler runs, so LinkFailed sees only this
// command's failures. An unknown word, or a known word with too few entries, ends in the
// invalid-argument error with -1; the stored text keeps its trailing line end.
int DispatchCommand(ResultsLog& log, ToolContext&, int argc, char** argv) {
    CommandArgs args{log,
                     argc,
                     argv,
                     Lower(argc > 1 ? argv[1] : ""),
                     Lower(argc > 2 ? argv[2] : ""),
                     VADLinkFailureCount()};
    for (const CommandRow& row : kCommands) {
        if (args.word != row.word || argc < row.minEntries)
            continue;
        const int result = row.handler(args);
        return args.LinkFailed() ? ReportLinkFailure(log, result) : result;
    }
    return CommandError(log,
                        "Invalid argument, please check the help for the list of valid argument\n");
}

namespace {

platform::CrashCallback gPreviousCrashCallback = nullptr;

// A fault while a command runs ends the process as an escaping exception
// does, once whatever handled faults before has had its turn.
void CommandFault(const platform::CrashContext& context) {
    if (gPreviousCrashCallback)
        gPreviousCrashCallback(context);
    if (context.signal != SIGABRT)
        std::_Exit(kExceptionExitCode & 0xFF);
}

// The static flag makes installation happen once per process. The current callback must be read
// before installing, or the saved pointer would be CommandFault itself and the chain would call
// itself.
void GuardFaults() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    gPreviousCrashCallback = platform::CurrentCrashCallback();
    platform::InstallCrashSignals(CommandFault);
}

}  // namespace

// fflush(nullptr) flushes every open C output stream before _Exit, which flushes nothing, so
// output already printed is not lost; the exit code is 156, the low byte of -100.
int RunGuarded(const std::function<int()>& call) {
    GuardFaults();
    try {
        return call();
    } catch (...) {
        std::fflush(nullptr);
        std::_Exit(kExceptionExitCode & 0xFF);
    }
}

// The unattended flag is set before dispatch so that the command already sees it while it runs.
int RunCommandGuarded(ResultsLog& log, ToolContext& context, int argc, char** argv) {
    SetUnattended();
    return RunGuarded([&] { return DispatchCommand(log, context, argc, argv); });
}
