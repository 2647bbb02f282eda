// Asset commands of the dispatcher: installing, opening, printing,
// committing, reverting, deleting and packaging assets through the daemon,
// and listing their authors.
#include "util/asset_commands.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "assetdb/archive_requests.h"
#include "assetdb/asset_filter.h"
#include "assetdb/asset_requests.h"
#include "assetdb/content_service.h"
#include "engine/kernel/ascii.h"
#include "foundation/data/file_utils.h"
#include "foundation/data/kuid.h"
#include "foundation/data/kuid_list.h"
#include "foundation/data/property.h"
#include "foundation/data/results_log.h"
#include "foundation/data/user_data_paths.h"
#include "platform/file_system.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/source_file.h"
#include "tags/cdp_archive.h"
#include "tags/cdp_export.h"
#include "tags/cdp_stream.h"
#include "texture/texture_convert.h"
#include "texture/texture_format_list.h"
#include "util/author_name.h"
#include "util/command_table.h"
#include "util/tool_context.h"

namespace {

// Logged by compile and encrypt when no script is named, and by compile when the compiler failed
// and no argument is a non-option.
const char kNoScriptNamed[] = "Invalid file path. No script file was named.";

// Builds an AssetID property for the kuid, logs the text as an error with any fields that fill its
// "$(...)" slots, and returns -1 so that a handler can return the call directly.
int AssetError(CommandArgs& a, const KUID& kuid, const char* text,
               const std::vector<ResultField>* fields = nullptr) {
    VelmarPropertyRef property =
        VelmarPropertyRef::Adopt(new VelmarPropertyAssetID(Nimb::PString("AssetID"), kuid));
    a.log.AddMessage(ResultsLog::kError, property, Nimb::String(text), fields);
    return -1;
}

// Whether a command that failed has said nothing about it: no error since
// the count was taken and no lost link, which the dispatcher names itself.
bool FailedInSilence(CommandArgs& a, int32_t errorsBefore) {
    return !a.LinkFailed() && a.log.GetErrorCount() == errorsBefore;
}

// A regular file that opens for reading; this picks between the "nothing installed" and "unable to
// read" messages when an install failed in silence.
bool IsReadableFile(const std::string& path) {
    if (!platform::fs::is_file(path))
        return false;
    const int fd = platform::fs::open(path, platform::fs::kRead);
    if (fd < 0)
        return false;
    (void)platform::fs::close(fd);  // opened only to try
    return true;
}

// The source file the compiler takes from its arguments: the last one that
// is no option.
std::string CompilerSource(CommandArgs& a) {
    std::string source;
    // Starts at 2 to skip the program name and the command word; the last non-option wins, so
    // "compile -x a.gs b.gs" gives "b.gs".
    for (int i = 2; i < a.argc; ++i)
        if (a.Entry(i)[0] != '-')
            source = a.Entry(i);
    return source;
}

// Adds an asset's package entry from the daemon (request 48) to the package.
// A refused request has put its own message in the log already; an entry
// the package reader would not install is refused here, so that no package
// leaves this tool carrying it.
int AddArchiveEntry(CommandArgs& a, const KUID& kuid, CDPPackageWriter& archive) {
    // Taken before the request, so any error the request logs shows up as a change in the count.
    const int32_t errors = a.log.GetErrorCount();
    CDPAsset entry = VADGetAssetArchive(kuid, &a.log, 3);
    if (a.LinkFailed() || a.log.GetErrorCount() != errors)
        return -1;
    // A null entry, or one whose soup has no Kuid tag, gives NULL_KUID and is refused below.
    const KUID held =
        entry.IsNull() ? NULL_KUID : entry.GetSoup().GetNamedKUID(CDPTags::Kuid, NULL_KUID);
    if (held == NULL_KUID)
        return AssetError(
            a, kuid, "Unable to add content as the asset database sent no readable package entry");
    // FindAsset gives -1 when the package lacks the asset; a hit counts as success, so a repeated
    // AssetID adds one entry.
    if (archive.FindAsset(held) != -1)
        return 0;  // named twice on the command line
    std::string refused;
    // FindRefusedFileName reports a name it rejects in refused, which fills the "$(file)" slot of
    // the message.
    if (FindRefusedFileName(entry.GetFiles(), refused)) {
        const std::vector<ResultField> field{
            {Nimb::PString("FILE"), Nimb::PString(refused.c_str())}};
        return AssetError(
            a, kuid,
            "Unable to add content as its file name \"$(file)\" is not allowed in a package",
            &field);
    }
    // A package that silently lacks an asset it was asked for would pass
    // for a good one.
    const Nimb::PString error = archive.AddAsset(entry);
    // An empty error means the entry went in; any other text becomes the logged message.
    return error.IsEmpty() ? 0 : AssetError(a, kuid, error.c_str());
}

}  // namespace

int CommandInstallCDP(CommandArgs& a) {
    if (!a.HasSecond())
        return CommandError(a.log, "Missing input filepath parameter.");
    const Nimb::File::Path path = ResolveArgumentPath(a.Entry(2));
    const int32_t errors = a.log.GetErrorCount();
    bool ok = false;
    // Only a count above zero is success; the ok flag is not read.
    const int32_t installed = VADInstallArchive(Nimb::String(path.c_str()), &a.log, 2, ok, nullptr);
    if (installed > 0)
        return 0;
    // When the daemon logged an error or the link dropped, the failure is already reported and
    // gets no second message.
    if (!FailedInSilence(a, errors))
        return -1;
    return CommandError(a.log,
                        IsReadableFile(path.c_str()) ? "No asset was installed from \"$(file)\""
                                                     : "Unable to read package file \"$(file)\"",
                        "FILE", path.c_str());
}

int CommandInstallFromCrateport(CommandArgs& a) {
    KUID kuid;
    if (!ReadArgumentKUID(a, kuid))
        return -1;
    // A default KUID means the argument named no asset.
    if (kuid == KUID())
        return CommandError(a.log, "Missing AssetID parameter.");
    // A run that installed nothing is a failure, so that scripts can tell.
    const int32_t errors = a.log.GetErrorCount();
    if (VADInstallFromCrateport(kuid, &a.log))
        return 0;
    if (!FailedInSilence(a, errors))
        return -1;
    // Resolving the latest version lets an already installed newer version report "already local"
    // rather than a plain failure.
    const KUID latest = VADResolveAssetVersion(kuid);
    return AssetError(a, kuid,
                      VADIsAssetLocal(latest) ? "Asset is already local."
                                              : "Nothing was installed from the Crateport.");
}

int CommandEdit(CommandArgs& a) {
    KUID kuid;
    if (!ReadArgumentKUID(a, kuid))
        return -1;
    // An invalid handle is reported as an unknown AssetID unless the link is down. Only the folder
    // is printed, and the handle is released before returning.
    VADAssetAccess handle = VADOpenAsset(kuid, true, &a.log);
    if (!handle.IsValid())
        return a.LinkFailed() ? -1 : AssetError(a, kuid, "Unknown AssetID.");
    Nimb::PString database;
    Nimb::FilePath folder;
    handle.GetPath(database, folder);
    std::printf("+ %s : %s\n", kuid.GetTagString().c_str(), folder.c_str());
    handle.Release();
    return 0;
}

int CommandPrintConfig(CommandArgs& a) {
    KUID kuid;
    if (!ReadArgumentKUID(a, kuid))
        return -1;
    const Soup config = VADGetAssetConfig(kuid);
    if (config.IsNull())
        return a.LinkFailed() ? -1 : AssetError(a, kuid, "Asset is not local.");
    std::printf("+ Start of %s dump\n", kuid.GetTagString().c_str());
    // Flushed so that the start line comes out ahead of the dump PrintAsText writes.
    std::fflush(stdout);
    config.PrintAsText();
    std::printf("+ End of %s dump\n", kuid.GetTagString().c_str());
    return 0;
}

int CommandCompile(CommandArgs& a) {
    UnrestrictedDeleteScope unrestricted;
    // The compiler takes relative paths from where the user started.
    const std::string programFolder = platform::fs::current_directory();
    (void)platform::fs::change_directory(StartDirectory());
    int result = -1;
    if (!a.HasSecond()) {
        CommandError(a.log, kNoScriptNamed);
    } else {
        // Entry 1, the command word, becomes the compiler's ignored entry.
        std::vector<char*> argv(a.argv, a.argv + a.argc);
        char empty[] = "";
        // Entry 1 is blanked so that the script arguments keep their places from entry 2 onwards.
        argv[1] = empty;
        const int errors = ScriptCompilerMain(a.argc, argv.data());
        result = errors == 0 ? 0 : -1;
        // The compiler has printed its lines; the summary counts the failure.
        const std::string source = CompilerSource(a);
        if (errors != 0 && source.empty())
            CommandError(a.log, kNoScriptNamed);
        else if (errors != 0)
            CommandError(a.log, "Failed to compile \"$(file)\"", "FILE",
                         ResolveArgumentPath(source.c_str()).c_str());
    }
    (void)platform::fs::change_directory(programFolder);
    return result;
}

int CommandEncrypt(CommandArgs& a) {
    UnrestrictedDeleteScope unrestricted;
    if (!a.HasSecond())
        return CommandError(a.log, kNoScriptNamed);
    const Nimb::File::Path source = ResolveArgumentPath(a.Entry(2));
    if (!source.IsExt("gs"))
        return PathError(a.log, "Invalid file path.", source.c_str(), "is not a .gs script.");
    std::string output = source.c_str();
    // Only "gs" is cut, so the dot stays: "/x/a.gs" becomes "/x/a.gse".
    output = output.substr(0, output.size() - 2) + "gse";
    GSSourceFile file;
    if (!file.Load(nullptr, source.c_str(), Nimb::PString()))
        return PathError(a.log, "Invalid file path.", source.c_str(),
                         FileProblem(source.c_str(), "could not be read."));
    // The command succeeds once the source loaded, whatever the save does.
    (void)file.Save(nullptr, output);
    return 0;
}

int CommandCommit(CommandArgs& a) {
    KUID kuid;
    if (!ReadArgumentKUID(a, kuid))
        return -1;
    const int32_t errors = a.log.GetErrorCount();
    // The handle is opened without a log; the commit writes its own errors into the command's log,
    // and the second out-flag is not read.
    VADAssetAccess handle = VADOpenAsset(kuid, true, nullptr);
    bool second = false;
    const bool ok = VADCommitAsset(handle, 0, &a.log, second);
    // Read after the commit and before Release, so that the message below can tell an unknown
    // AssetID from a refused commit.
    const bool known = handle.IsValid();
    handle.Release();
    if (ok)
        return 0;
    if (!FailedInSilence(a, errors))
        return -1;
    return AssetError(a, kuid, known ? "Unable to commit asset." : "Unknown AssetID.");
}

int CommandRevert(CommandArgs& a) {
    KUID kuid;
    if (!ReadArgumentKUID(a, kuid))
        return -1;
    const int32_t errors = a.log.GetErrorCount();
    // Neither the open nor the revert logs anything, so a failure is reported only by the message
    // below.
    VADAssetAccess handle = VADOpenAsset(kuid, false, nullptr);
    const bool ok = VADRevertAsset(handle, 0, nullptr);
    const bool known = handle.IsValid();
    handle.Release();
    if (ok)
        return 0;
    if (!FailedInSilence(a, errors))
        return -1;
    return AssetError(a, kuid, known ? "Unable to revert asset." : "Unknown AssetID.");
}

int CommandDelete(CommandArgs& a) {
    KUID kuid;
    if (!ReadArgumentKUID(a, kuid))
        return -1;
    const int32_t errors = a.log.GetErrorCount();
    if (VADDeleteAsset(kuid, true, nullptr))
        return 0;
    if (!FailedInSilence(a, errors))
        return -1;
    // Asked only after a failed delete, to choose between the two messages.
    VADAssetInfo info;
    const bool known = VADGetAssetInfo(kuid, info, kVADInfoAll);
    return AssetError(a, kuid, known ? "Unable to delete asset." : "Unknown AssetID.");
}

int CommandCompressTexture(CommandArgs& a) {
    if (!a.HasSecond())
        return CommandError(a.log, "Missing input path parameter.");
    const Nimb::File::Path folder = ResolveArgumentPath(a.Entry(2));
    const int answer = CompressTextures(Nimb::PString(), folder.c_str(),
                                        TextureFormatList(kDefaultTextureTargets), &a.log);
    // Only an answer of 2 counts as success.
    return answer == 2 ? 0 : -1;
}

int CommandAuthors(CommandArgs&) {
    VADFilterElementGroup group;
    group.Add(std::make_unique<VADFilterElementBool>(VADFilterElementBool::Local));
    group.Add(std::make_unique<VADFilterElementBool>(VADFilterElementBool::LocallyAvailable));
    group.Add(std::make_unique<VADFilterElementBool>(VADFilterElementBool::LocallyEnabled));
    std::vector<KUID> found;
    VADFindAssets(&group, found);
    // Assets without an author name are skipped, and each name is printed once.
    std::set<Nimb::PString> names;  // the engine's string order, duplicates dropped
    for (const KUID& kuid : found) {
        const Nimb::PString name = GetAssetAuthorName(kuid);
        if (!name.IsEmpty())
            names.insert(name);
    }
    for (const Nimb::PString& name : names)
        std::printf("%s\n", name.c_str());
    return 0;
}

int CommandCreateCDP(CommandArgs& a) {
    if (!a.HasSecond())
        return CommandError(a.log, "Missing output path parameter.");
    const Nimb::File::Path output = ResolveArgumentPath(a.Entry(2));
    const char* ext = output.GetExt();
    // Compared in lower case, so ".CDP" is accepted too.
    const std::string lowerExt = Nimb::AsciiLowered(ext ? ext : "");
    if (lowerExt != "cdp")
        return CommandError(a.log, "The output filename must have a .cdp extension.");
    // Written entry by entry: only the entry in hand is held in memory.
    CDPPackageWriter archive;
    (void)archive.Begin(output.c_str());  // a failure is Finish's to report
    // Assets come from entry 3 onwards; with none given, Finish writes a package with no entries.
    for (int i = 3; i < a.argc; ++i) {
        KUID kuid;
        // Any entry that does not parse stops the whole command before Finish runs.
        kuid.Parse(a.Entry(i), false);
        if (kuid == KUID())
            return CommandError(a.log, "Invalid AssetID.");
        VADAssetInfo info;
        // An asset that is not local, or that the daemon cannot describe, stops the command.
        if (!VADGetAssetInfo(kuid, info, kVADInfoAll) || !(info.flagsA & VADAssetInfo::kLocal))
            return a.LinkFailed() ? -1 : AssetError(a, kuid, "Asset is not local.");
        if (AddArchiveEntry(a, kuid, archive) != 0)
            return -1;
    }
    const Nimb::PString error = archive.Finish();
    if (!error.IsEmpty()) {
        // A Finish error goes to standard error rather than into the results log.
        std::fprintf(stderr, "%s\n", error.c_str());
        return -1;
    }
    return 0;
}

int CommandExportPackage(CommandArgs& a) {
    // Entry 2 lists the texture targets, and entry 3 names the package relative to
    // UserData/packages.
    const TextureFormatList devices(a.Entry(2));
    // The daemon writes the package where it is told: the name may hold
    // subfolders but must not lead out of the packages folder.
    if (!IsContentRelativePath(a.Entry(3))) {
        const std::vector<ResultField> field{{Nimb::PString("PACKAGE"), Nimb::PString(a.Entry(3))}};
        a.log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                         Nimb::String("Invalid package path \"$(package)\": a package must stay "
                                      "inside UserData/packages"),
                         &field);
        return -1;
    }
    Nimb::File::Path packagePath = GetUserDataFolderPath(Nimb::PString("packages"));
    packagePath.AddPath(a.Entry(3));
    // Only the last path element is checked: backslashes become slashes and trailing slashes are
    // dropped, so "sub\\pkg/" gives "pkg".
    std::string name = packagePath.c_str();
    for (char& c : name)
        if (c == '\\')
            c = '/';
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const std::string lower = Nimb::AsciiLowered(name);
    const std::vector<ResultField> field{{Nimb::PString("PACKAGE"), Nimb::PString(name.c_str())}};
    if (lower != name) {
        a.log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                         Nimb::String("Invalid uppercase package name \"$(package)\""), &field);
        return -1;
    }
    // A name passes only when it is all lower case and at most 8 bytes long.
    if (name.size() > 8) {
        a.log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                         Nimb::String("Over-long package name \"$(package)\""), &field);
        return -1;
    }
    KUIDList kuids;
    std::vector<Nimb::PString> dependencies;
    // Non-KUID entries before the first KUID are dependency names; once a KUID is seen, a non-KUID
    // is an error. For example, "a b <kuid> c" keeps a and b and then fails on c.
    for (int i = 4; i < a.argc; ++i) {
        KUID kuid;
        kuid.Parse(a.Entry(i), true);
        if (kuid != KUID()) {
            kuids.PushBack(kuid);
        } else if (kuids.Count() == 0) {
            dependencies.emplace_back(a.Entry(i));
        } else {
            const std::vector<ResultField> text{{Nimb::PString("TEXT"), Nimb::PString(a.Entry(i))}};
            a.log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                             Nimb::String("Expected KUID parameter but found \"$(text)\""), &text);
            return -1;
        }
    }
    if (kuids.Count() == 0)
        return CommandError(a.log, "Missing AssetID parameter.");
    const int32_t errors = a.log.GetErrorCount();
    if (VADExportPackage(devices.ToString(), Nimb::String(packagePath.c_str()), dependencies, kuids,
                         &a.log))
        return 0;
    if (!FailedInSilence(a, errors))
        return -1;
    return CommandError(a.log, "The asset database refused to export package \"$(file)\"", "FILE",
                        packagePath.c_str());
}
