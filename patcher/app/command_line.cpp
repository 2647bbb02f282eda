// The command-line parse over the toolkit's parser, the server-list file and
// the relaunch arguments.
#include "patcher/app/command_line.h"

#include <wx/cmdline.h>
#include <wx/textfile.h>

#include <utility>

#include "patcher/app/interface_texts.h"
#include "platform/codepage.h"
#include "platform/file_system.h"

namespace {

wxString ToWx(const std::u16string& text) {
    return wxString::FromUTF8(platform::Utf16ToUtf8(text));
}

std::u16string FromWx(const wxString& text) { return platform::Utf8ToUtf16(text.utf8_string()); }

struct OptionRow {
    wxCmdLineEntryType kind;
    const char* shortName;
    const char* longName;
    int helpText;  // interface-text id, 0 for none
    int flags;
};

// help carries no parser help flag: the program tests it itself.
constexpr OptionRow kOptions[] = {
    {wxCMD_LINE_SWITCH, "h", "help", 121, 0},
    {wxCMD_LINE_SWITCH, "a", "admin", 122, 0},
    {wxCMD_LINE_PARAM, "c", "current", 123, wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_OPTION, "l", "list", 124, 0},
    {wxCMD_LINE_OPTION, "s", "server", 125, 0},
    {wxCMD_LINE_OPTION, "f", "final", 126, 0},
    {wxCMD_LINE_PARAM, "t", "target", 127, wxCMD_LINE_PARAM_OPTIONAL},
    {wxCMD_LINE_SWITCH, "r", "repair", 129, 0},
    {wxCMD_LINE_OPTION, "o", "onexit", 130, 0},
    {wxCMD_LINE_SWITCH, "d", "debug", 0, 0},
};

void AddOptions(wxCmdLineParser& parser) {
    for (const OptionRow& row : kOptions) {
        wxString help = row.helpText ? ToWx(LoadText(row.helpText)) : wxString();
        switch (row.kind) {
        case wxCMD_LINE_SWITCH:
            parser.AddSwitch(row.shortName, row.longName, help, row.flags);
            break;
        case wxCMD_LINE_OPTION:
            parser.AddOption(row.shortName, row.longName, help, wxCMD_LINE_VAL_STRING, row.flags);
            break;
        default:
            // A parameter is named in the usage by its help text.
            parser.AddParam(help, wxCMD_LINE_VAL_STRING, row.flags);
            break;
        }
    }
}

// "scheme://user:password@host" → "scheme://user:***@host".
std::string MaskPassword(std::string text) {
    std::size_t scheme = text.find("://");
    while (scheme != std::string::npos) {
        std::size_t start = scheme + 3;
        std::size_t end = text.find_first_of("/;", start);
        std::size_t at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
        if (at != std::string::npos && at > start) {
            std::size_t colon = text.find(':', start);
            if (colon != std::string::npos && colon < at)
                text.replace(colon + 1, at - colon - 1, "***");
        }
        scheme = text.find("://", start);
    }
    return text;
}

// Whether the argument names an option of the table; values that follow an
// option on their own are skipped by the caller.
bool KnownOption(const std::u16string& argument, bool& takesNextValue) {
    takesNextValue = false;
    const std::string text = platform::Utf16ToUtf8(argument);
    for (const OptionRow& row : kOptions) {
        if (row.kind == wxCMD_LINE_PARAM)
            continue;
        const bool option = row.kind == wxCMD_LINE_OPTION;
        const std::string longName = std::string("--") + row.longName;
        if (text == longName || (option && text.starts_with(longName + "="))) {
            takesNextValue = option && text == longName;
            return true;
        }
        // A short option may carry its value ("-sURL"); a short switch is
        // alone ("-ad" is no switch the parser takes).
        if (text.size() >= 2 && text[0] == '-' && text[1] == row.shortName[0] &&
            (option || text.size() == 2)) {
            takesNextValue = option && text.size() == 2;
            return true;
        }
    }
    return false;
}

// Takes the arguments that look like options but name none out of the
// list, so that one mistyped option does not cost every other option.
std::vector<std::u16string> TakeUnknownOptions(std::vector<std::u16string>& arguments) {
    std::vector<std::u16string> unknown, kept;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::u16string& argument = arguments[i];
        if (i > 0 && argument == u"--") {  // the rest are parameters
            kept.insert(kept.end(), arguments.begin() + static_cast<std::ptrdiff_t>(i),
                        arguments.end());
            break;
        }
        bool takesNextValue = false;
        if (i == 0 || argument.size() < 2 || argument[0] != u'-' ||
            KnownOption(argument, takesNextValue)) {
            kept.push_back(argument);
            if (takesNextValue && i + 1 < arguments.size())
                kept.push_back(arguments[++i]);
        } else {
            unknown.push_back(argument);
        }
    }
    arguments = std::move(kept);
    return unknown;
}

}  // namespace

void RepairArguments(std::vector<std::u16string>& arguments) {
    for (std::u16string& argument : arguments) {
        std::size_t n = argument.size();
        if (n >= 2 && argument[n - 2] == u'\\' && argument[n - 1] == u'"')
            argument.pop_back();
    }
}

bool ReadServerListFile(const std::u16string& path, std::u16string& server) {
    // A folder or a device is no list: the toolkit would read it as a file of
    // unknown, huge length.
    if (!platform::fs::is_file(platform::Utf16ToUtf8(path)))
        return false;
    wxTextFile file;
    if (!file.Open(ToWx(path)))
        return false;
    for (std::size_t i = 0; i < file.GetLineCount(); ++i) {
        wxString line = file.GetLine(i);
        line.Trim(true).Trim(false);
        if (!line.empty()) {
            server = FromWx(line);
            return true;
        }
    }
    return false;
}

bool ParsePatcherCommandLine(const std::vector<std::u16string>& given, bool showUsage,
                             PatcherCommandLine& out) {
    std::vector<std::u16string> arguments = given;
    out.unknownOptions = TakeUnknownOptions(arguments);
    std::vector<wxString> wide;
    for (const std::u16string& argument : arguments)
        wide.push_back(ToWx(argument));
    std::vector<wxChar*> argv;
    for (wxString& argument : wide)
        argv.push_back(const_cast<wxChar*>(argument.wc_str()));
    argv.push_back(nullptr);

    wxCmdLineParser parser;
    parser.SetCmdLine(static_cast<int>(wide.size()), argv.data());
    AddOptions(parser);
    out.usage = FromWx(parser.GetUsageString());
    if (parser.Parse(showUsage) != 0)
        return false;
    out.parsed = true;

    out.help = parser.Found("help");
    wxString value;
    if (parser.Found("onexit", &value)) {
        out.onexitGiven = true;
        out.onexit = FromWx(value);
    }
    out.debug = parser.Found("debug");
    out.repair = parser.Found("repair");

    out.positionals = static_cast<int>(parser.GetParamCount());
    if (out.positionals == 0)
        return false;
    if (out.positionals == 1) {
        out.installPath = FromWx(parser.GetParam(0));
    } else {
        out.currentBuild = platform::Utf16ToCp1252(FromWx(parser.GetParam(0)));
        out.installPath = FromWx(parser.GetParam(1));
    }
    if (parser.Found("server", &value))
        out.servers.push_back(FromWx(value));
    if (parser.Found("list", &value)) {
        out.listFile = FromWx(value);
        std::u16string server;
        if (ReadServerListFile(out.listFile, server))
            out.servers.push_back(server);
        else
            out.listFailed = true;
    }
    out.admin = parser.Found("admin");
    return true;
}

std::vector<std::string> BuildRelaunchArguments(const PatcherCommandLine& line,
                                                const std::vector<std::u16string>& servers,
                                                const std::string& currentBuild,
                                                const std::u16string& installPath) {
    std::vector<std::string> arguments{"--admin"};
    if (line.repair)
        arguments.push_back("--repair");
    if (line.debug)
        arguments.push_back("--debug");
    if (!servers.empty()) {
        std::string joined;
        for (const std::u16string& server : servers)
            joined += (joined.empty() ? "" : ";") + platform::Utf16ToUtf8(server);
        arguments.push_back("--server=" + joined);
    }
    std::string path = platform::Utf16ToUtf8(installPath);
    // The parser would take a build or folder that starts with "-" for an option.
    if (currentBuild.starts_with('-') || path.starts_with('-'))
        arguments.push_back("--");
    if (!currentBuild.empty())
        arguments.push_back(currentBuild);
    arguments.push_back(std::move(path));
    return arguments;
}

std::string RelaunchArgumentText(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        if (!text.empty())
            text += ' ';
        std::string shown = MaskPassword(argument);
        if (shown.empty() || shown.find_first_of(" \t\"") != std::string::npos) {
            std::string quoted = "\"";
            for (char c : shown)
                quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
            shown = quoted + "\"";
        }
        text += shown;
    }
    return text;
}
