// VelmarUtil as a child process: help, the command table, batch files, the
// repair, closing the daemon and start-up failures.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/patcher/support/peer_process.h"
#include "tests/util/tool_run.h"

namespace {

// Drives the VelmarUtil program as a child process through ToolInstall, which supplies the start
// folder, the install root and a peer daemon whose received frames tests inspect by code, id and
// hex payload; ToolInstall(false) starts no peer until StartPeerWith is called. Each test runs the
// tool with arguments and compares its exit status and its output, usually with the render retry
// line removed. The helpers here build the exact error and summary lines the tool prints. Coverage
// runs from help and the command table through encrypting and compiling scripts, batch files,
// account saving and repair requests to closing the daemon and starting up without one.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The generic rejection of an unknown or misplaced command word; unlike the command-specific
// errors built by Error, it has a blank line before the summary.
const std::string kInvalid =
    "- <NULL> : Invalid argument, please check the help for the list of valid argument\n\n"
    "OK (1 Errors, 0 Warnings)\n";

// One error line followed directly by a summary counting one error, as a command prints when its
// own argument checks fail.
std::string Error(const std::string& text) {
    return "- <NULL> : " + text + "\nOK (1 Errors, 0 Warnings)\n";
}

const std::string kOk = "OK (0 Errors, 0 Warnings)\n";

// The text printed when an argument is in neither KUID form, for instance "1:2".
std::string Unread(const std::string& text) {
    return "Could not read a KUID from \"" + text +
           "\": write it as <kuid:USER:CONTENT> or <kuid2:USER:CONTENT:VERSION>.";
}

std::string UnknownMode(const std::string& word) {
    return "Unknown parameter. \"" + word +
           "\" is no repair mode: give extended, patcher or base, or none for the standard "
           "repair.";
}

// What start-up says once the daemon has not answered the first attempt.
std::string Waiting(const ToolInstall& install) {
    // The flag in parentheses explains why no daemon is launched during the wait.
    return "Waiting up to 10 seconds for an asset database daemon serving \"" + install.Root() +
           "/install/UserData\" (-nostartvaddaemon: none is started)\n";
}

}  // namespace

TEST(ToolCli, HelpWithoutCommandOrAsCommand) {
    ToolInstall install(false);
    const std::string help = ReadFile(std::string(VELMAR_TEST_DATA) + "/util/help.txt");
    ASSERT_FALSE(help.empty());
    // With no arguments help is printed but the status is 255; the command word "HeLp" prints the
    // same text with status 0, so command words ignore case.
    ToolResult none = install.Run({});
    EXPECT_EQ(none.output, help);
    EXPECT_EQ(none.status, 255);
    // No daemon runs here: help must not start the link (which would wait
    // and then fail start-up).
    ToolResult word = install.Run({"HeLp"});
    EXPECT_EQ(word.output, help);
    EXPECT_EQ(word.status, 0);
}

TEST(ToolCli, CommandTable) {
    ToolInstall install;
    ASSERT_GT(install.port(), 0);
    // Only "Sub Folder" exists, so the row that types "sub folder" shows that paths keep their
    // case while command words do not.
    EXPECT_EQ(platform::fs::make_directory(install.Start() + "/Sub Folder", true), 0);
    // Each row is a fresh run against the same peer. The installed-version rows are checked only
    // by exit status, which holds one byte, so 370 and 57898 are cut to 370 & 255 = 114 and 57898
    // & 255 = 42, the same as the lo variants. "norender" is accepted only after the command word.
    struct Row {
        std::vector<std::string> args;
        std::string output;
        int status;
    } rows[] = {
        {{"version"}, "Build 57898\n" + kOk, 0},
        {{"VERSION"}, "Build 57898\n" + kOk, 0},
        {{"version", "norender"}, "Build 57898\n" + kOk, 0},
        {{"norender", "version"}, kInvalid, 255},
        {{"installedversionlo"}, kOk, 114},
        {{"installedversionhi"}, kOk, 1},
        {{"installedbuildnumberlo"}, kOk, 42},
        {{"installedbuildnumberhi"}, kOk, 226},
        {{"installedversion"}, kOk, 370 & 255},
        {{"installedbuildnumber"}, kOk, 57898 & 255},
        {{"echo", "a", "B c"}, "a B c \n" + kOk, 0},
        {{"nosuchcommand"}, kInvalid, 255},
        {{"registeraccount", "user"}, kInvalid, 255},
        {{"countbuiltins"}, "0\n" + kOk, 255},
        {{"generatekuid"}, "<KUID2:400:12345:0>\n" + kOk, 0},
        {{"installcdp"}, Error("Missing input filepath parameter."), 255},
        {{"installfrompath"}, Error("Missing input path parameter."), 255},
        {{"installfrompath", "sub folder"},
         Error("Invalid input path. \"" + install.Start() + "/sub folder\" does not exist."),
         255},
        {{"installfrompath", "Sub Folder"},
         Error("No asset folder was found in \"" + install.Start() + "/Sub Folder\""),
         255},
        {{"installfromcrp", "1:2"}, Error(Unread("1:2")), 255},
        {{"installfromcrp"}, Error("Missing AssetID parameter."), 255},
        {{"edit"}, Error("Missing AssetID parameter."), 255},
        {{"edit", "12:34"}, Error(Unread("12:34")), 255},
        {{"delete", "<kuid:100:999>"},
         "- <kuid:100:999> : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n",
         255},
        {{"edit", "<kuid:100:999>"},
         "- <kuid:100:999> : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n",
         255},
        {{"printconfig", "<kuid:100:999>"},
         "- <kuid:100:999> : Asset is not local.\nOK (1 Errors, 0 Warnings)\n",
         255},
        {{"commit"}, Error("Missing AssetID parameter."), 255},
        {{"revert"}, Error("Missing AssetID parameter."), 255},
        {{"delete"}, Error("Missing AssetID parameter."), 255},
        {{"compile"}, Error("Invalid file path. No script file was named."), 255},
        {{"compile", "a.gs"},
         "Could not read file " + install.Start() + " : a.gs.\n.. while compiling 'a.gs'\n" +
             Error("Failed to compile \"" + install.Start() + "/a.gs\""),
         255},
        {{"encrypt", "a.txt"},
         Error("Invalid file path. \"" + install.Start() + "/a.txt\" is not a .gs script."),
         255},
        {{"encrypt", "a.gs"},
         Error("Invalid file path. \"" + install.Start() + "/a.gs\" does not exist."),
         255},
        {{"compresstexture"}, Error("Missing input path parameter."), 255},
        {{"validate", "<kuid:1:2>"},
         "- <kuid:1:2> : Unknown AssetID\nOK (1 Errors, 0 Warnings)\n",
         255},
        {{"listbuilds"}, Error("Missing path parameter."), 255},
        {{"repairdatabase", "bogus"}, Error(UnknownMode("bogus")), 255},
        {{"searchbycategory", "-a"}, Error("Missing category parameter."), 255},
        {{"searchbycategory", "cmp"}, kOk, 255},
        {{"createcdp"}, Error("Missing output path parameter."), 255},
        {{"createcdp", "out.txt", "<kuid:1:2>"},
         Error("The output filename must have a .cdp extension."),
         255},
        {{"createcdp", "out.CDP", "junk", "1:2"}, Error("Invalid AssetID."), 255},
        {{"createcdp", "out.cdp", "1:2"},
         "- <kuid:1:2> : Asset is not local.\nOK (1 Errors, 0 Warnings)\n",
         255},
        {{"export-package", "dxt"}, kInvalid, 255},
        {{"export-package", "dxt", "abcdefgh"}, Error("Missing AssetID parameter."), 255},
        {{"export-package", "dxt", "Abcdefghi", "<kuid:1:2>"},
         Error("Invalid uppercase package name \"Abcdefghi\""),
         255},
        {{"export-package", "dxt", "abcdefghi", "<kuid:1:2>"},
         Error("Over-long package name \"abcdefghi\""),
         255},
        {{"export-package", "dxt", "pkg", "dep", "<kuid:1:2>", "other"},
         Error("Expected KUID parameter but found \"other\""),
         255},
        {{"crpparse"}, Error("Missing CDP filepath."), 255},
        {{"crpparsefolder"}, Error("No folder path set"), 255},
        {{"setmaxbackupfolders"}, kOk, 255},
    };
    for (const Row& row : rows) {
        // The bracketed argument list names the failing row and keeps empty and spaced arguments
        // visible.
        std::string name;
        for (const std::string& a : row.args)
            name += "[" + a + "]";
        const ToolResult r = install.Run(row.args);
        // WithoutRetryLine drops the renderer fallback line that runs without norender print.
        EXPECT_EQ(WithoutRetryLine(r.output), row.output) << name;
        EXPECT_EQ(r.status, row.status) << name;
    }

    // The configuration comes in the text tag form between its two lines.
    const ToolResult config = install.Run({"printconfig", "<KUID:100:3>"});
    const std::string out = WithoutRetryLine(config.output);
    // rfind from position 0 is a starts-with check; the KUID is printed in lower case even though
    // the argument was typed in upper case.
    EXPECT_EQ(out.rfind("+ Start of <kuid:100:3> dump\n", 0), 0u) << out;
    EXPECT_NE(out.find("\"scenery\""), std::string::npos) << out;
    const std::string tail = "\n+ End of <kuid:100:3> dump\n" + kOk;
    // Guards the substr below against a short output, which would otherwise throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_EQ(config.status, 0);
}

TEST(ToolCli, EncryptAndCompile) {
    ToolInstall install;
    ASSERT_GT(install.port(), 0);
    ToolInstall::Write(install.Start() + "/T.gs", "class A {};\r\n");
    const ToolResult encrypt = install.Run({"encrypt", "T.gs"});
    EXPECT_EQ(WithoutRetryLine(encrypt.output), kOk);
    EXPECT_EQ(encrypt.status, 0);
    const std::string encoded = ReadFile(install.Start() + "/T.gse");
    ASSERT_GE(encoded.size(), 20u);
    // The encoded file starts with eight fixed bytes, and byte 8 holds the length of what follows
    // the first 16 bytes, so a 20-byte file would store 4 there.
    EXPECT_EQ(encoded.substr(0, 8), std::string("\1\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(encoded[8])), encoded.size() - 16);

    // Relative paths are the start folder's; with the plain file gone the
    // encoded one compiles in its place and the library is written.
    std::remove((install.Start() + "/T.gs").c_str());
    // -bbuild.log names a build log, which stays empty after a successful compile, and T.gsl lands
    // in the start folder.
    const ToolResult compile = install.Run({"compile", "-s", "-bbuild.log", "T.gse"});
    EXPECT_EQ(WithoutRetryLine(compile.output), kOk);
    EXPECT_EQ(compile.status, 0);
    EXPECT_EQ(ReadFile(install.Start() + "/build.log"), "");
    EXPECT_TRUE(std::ifstream(install.Start() + "/T.gsl").good());
    // A failing compile ends with 255 and writes nothing.
    ToolInstall::Write(install.Start() + "/U.gs", "class U { int F() { return x; } };");
    // -pout names an output folder; the script uses an undeclared x, and neither that folder nor
    // the start folder receives U.gsl.
    const ToolResult failed = install.Run({"compile", "-s", "-pout", "U.gs"});
    EXPECT_EQ(failed.status, 255);
    EXPECT_FALSE(std::ifstream(install.Start() + "/out/U.gsl").good());
    EXPECT_FALSE(std::ifstream(install.Start() + "/U.gsl").good());

    // -d after the file prints the language manual ahead of the summary, still with status 0.
    const ToolResult manual = install.Run({"compile", "T.gse", "-d"});
    EXPECT_EQ(WithoutRetryLine(manual.output).rfind("VezeZedove language and compiler manual\n", 0),
              0u);
    EXPECT_EQ(manual.status, 0);
}

TEST(ToolCli, RenderRetryAndSettings) {
    ToolInstall install;
    ASSERT_GT(install.port(), 0);
    // Without "norender" the windowed renderer fails here and start-up
    // retries with the null renderer.
    ToolResult windowed = install.Run({"version"});
    EXPECT_NE(windowed.output.find("Unable to load render kernel. Retrying with -NullRender.\n"),
              std::string::npos);
    ToolResult plain = install.Run({"version", "norender"});
    EXPECT_EQ(plain.output.find("Retrying"), std::string::npos);

    struct {
        const char* value;
        const char* stored;  // little-endian hex of the int sent
    } rows[] = {{"45", "1e000000"}, {"-3", "00000000"}, {"abc", "00000000"}, {"12x", "0c000000"}};
    size_t sent = 0;
    for (const auto& row : rows) {
        EXPECT_EQ(install.Run({"SetMaxBackupFolders", row.value}).status, 0) << row.value;
        // FramesWithCode waits for the given number of frames with that code, so the expected
        // count grows by one per run.
        const auto frames = install.FramesWithCode(105, ++sent);
        ASSERT_EQ(frames.size(), sent) << row.value;
        const std::string& p = frames.back().payload;
        // The last eight hex characters are the four-byte int at the end of the payload.
        EXPECT_EQ(p.substr(p.size() - 8), row.stored) << row.value;
    }
}

TEST(ToolCli, PathsResolveAgainstTheStartDirectoryAsTyped) {
    ToolInstall install;
    // The name keeps its space and capitals and is created in the start folder.
    ToolResult r = install.Run({"listbuilds", "Builds Out.TXT"});
    EXPECT_EQ(WithoutRetryLine(r.output), kOk);
    EXPECT_EQ(r.status, 0);
    // The content is compared byte for byte, including the different line endings of its two
    // lines.
    EXPECT_EQ(ReadFile(install.Start() + "/Builds Out.TXT"), "3.7 (57898)\n4.0 (60000)\r\n");
    // An absolute path is taken as it is.
    const std::string absolute = install.Start() + "/Abs.txt";
    EXPECT_EQ(install.Run({"listbuilds", absolute}).status, 0);
    EXPECT_TRUE(std::filesystem::exists(absolute));
}

TEST(ToolCli, ListBuildsReportsAnOutputFileThatCannotBeWritten) {
    ToolInstall install;
    // Opens, but every write fails: the data never reaches the file.
    ToolResult r = install.Run({"listbuilds", "/dev/full"});
    // The path is quoted as typed, and the failure counts as one error with status 255.
    EXPECT_EQ(WithoutRetryLine(r.output), Error("Failed to write output file. \"/dev/full\""));
    EXPECT_EQ(r.status, 255);
}

TEST(ToolCli, RegisterAccountTakesThePasswordTypedOrFromStandardInput) {
    ToolInstall install;
    // The save is one-way: the n-th save is awaited before it is looked at.
    size_t saves = 0;
    // True when any of the first saves frames with code 101 holds the value's hex encoding; saves
    // must be raised before each check.
    auto saved = [&](const std::string& value) {
        for (const auto& f : install.FramesWithCode(101, saves))
            if (f.payload.find(Hex(value)) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_EQ(install.Run({"registeraccount", "Someone", "Secret1"}).status, 0);
    ++saves;
    // Both the password and the account name appear in the saved frames.
    EXPECT_TRUE(saved("Secret1"));
    EXPECT_TRUE(saved("Someone"));
    // "-" reads the password from standard input (fed here by a small relay,
    // which leads a group so that the tool goes with it).
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    options.searchPath = true;
    options.workingDirectory = install.Start();
    options.ownProcessGroup = true;
    testutil::ScopedProcess relay;
    // The relay runs the tool with norender, feeds it Hidden2 and a newline on standard input,
    // discards its output and exits with the tool's status.
    ASSERT_TRUE(platform::StartProcess(
        {VELMAR_PYTHON, "-c",
         "import subprocess, sys\n"
         "r = subprocess.run(sys.argv[1:], input=b'Hidden2\\n', stdout=subprocess.DEVNULL)\n"
         "sys.exit(r.returncode)",
         install.Program(), "registeraccount", "Other", "-", "norender"},
        options, relay));
    char buffer[256];
    // Reading until the end of output lets the relay finish before it is waited on.
    while (relay.ReadOutput(buffer, sizeof buffer) > 0) {
    }
    platform::ProcessStatus status;
    ASSERT_TRUE(relay.Wait(30000, &status));
    EXPECT_EQ(status.code, 0);
    ++saves;
    EXPECT_TRUE(saved("Hidden2"));
    // The newline that ends the typed input is not part of the saved password.
    EXPECT_FALSE(saved("Hidden2\n"));
}

TEST(ToolCli, BatchFile) {
    ToolInstall install;
    // Relative to the start directory, not to the program's folder.
    ToolInstall::Write(install.Start() + "/Batch File.txt",
                       "version\n"
                       "\n"
                       "echo  a\r\n"
                       "installcdp\n"
                       "\"echo\" \"x y\"\n"
                       "echo \" lost\n");
    // The leading @ makes the rest of the word a batch file path, resolved against the start
    // folder.
    ToolResult r = install.Run({"@Batch File.txt"});
    // Each executed line's output is followed by a blank line, and the empty second line produces
    // nothing. "echo  a" prints " a " because the doubled space gives an empty first argument, and
    // the unterminated quote leaves echo with no arguments.
    EXPECT_EQ(WithoutRetryLine(r.output), "Build 57898\n" + kOk + "\n" + " a \n" + kOk + "\n" +
                                              Error("Missing input filepath parameter.") + "\n" +
                                              "x y \n" + kOk + "\n" + "\n" + kOk + "\n");
    // One failing line makes the whole batch end with 255, while good.txt, with no failures, ends
    // with 0.
    EXPECT_EQ(r.status, 255);

    ToolInstall::Write(install.Start() + "/good.txt", "version\necho ok\n");
    ToolResult good = install.Run({"@good.txt"});
    EXPECT_EQ(good.status, 0);

    ToolResult missing = install.Run({"@nothere.txt"});
    // A missing batch file gets its own message, without the usual summary line.
    EXPECT_EQ(WithoutRetryLine(missing.output),
              "-The file \"nothere.txt\" does not exist, please specify a valid filename\n");
    EXPECT_EQ(missing.status, 255);
}

TEST(ToolCli, RepairForThePatcher) {
    ToolInstall install;
    // The repair mode word ignores case.
    ToolResult r = install.Run({"repairdatabase", "PATCHER"});
    EXPECT_EQ(WithoutRetryLine(r.output), kOk);
    EXPECT_EQ(r.status, 0);
    // Waits until frame 256 has been recorded, since the tool may exit before the peer logs it.
    install.FramesWithCode(256, 1);  // one-way, recorded on the peer's own time
    std::vector<int> codes;
    for (const auto& f : install.Frames())
        if (f.code == 3 || f.code == 4 || f.code == 256) {
            codes.push_back(f.code);
            if (f.code == 3) {
                EXPECT_EQ(f.payload, "32000000");
            }
            if (f.code == 256) {
                EXPECT_EQ(f.id, 0);
            }
        }
    EXPECT_EQ(codes, (std::vector<int>{3, 4, 256}));

    // Without a mode, the standard repair announces itself before the summary.
    ToolResult full = install.Run({"repairdatabase"});
    EXPECT_EQ(WithoutRetryLine(full.output),
              "Repairing asset database (this may take some time)\n" + kOk);
}

TEST(ToolCli, RepairThatLogsAnErrorFails) {
    // The repair request is the second transaction (after the language
    // setting), so its messages come under id 2.
    const std::string text = "Bad asset";
    // The note starts with transaction id 2 in little-endian form and three more fixed fields,
    // followed by the text length and bytes.
    std::string payload =
        "02000000"
        "00000000"
        "01000000"
        "03000000";
    char len[16];
    // The length counts the terminating zero byte: "Bad asset" has 9 characters, so "0a000000" is
    // written.
    std::snprintf(len, sizeof len, "%02x000000", static_cast<unsigned>(text.size() + 1));
    payload += len;
    for (char c : text) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", static_cast<unsigned char>(c));
        payload += h;
    }
    payload +=
        "00"
        "00000000";
    // The peer's script answers request code 3 by sending this note and then an empty reply.
    ToolInstall install(true, R"({"requests": {"3": [[{"note": 3, "payload": ")" + payload +
                                  R"("}, {"reply": ""}]]}})");
    ToolResult r = install.Run({"repairdatabase", "patcher"});
    // The logged text becomes one error, so the repair fails with 255 even though the peer
    // replied.
    EXPECT_EQ(WithoutRetryLine(r.output), Error(text));
    EXPECT_EQ(r.status, 255);
    for (const auto& f : install.Frames()) {
        if (f.code == 3) {
            EXPECT_EQ(f.id, 2);
        }
    }
}

TEST(ToolCli, CloseDaemonSendsTheShutdownAndSurvives) {
    ToolInstall install;
    // The output is exactly the summary: norender suppresses the retry line, and -nostartvaddaemon
    // does not stop the tool from using the daemon already running.
    ToolResult r = install.Run({"closevaddaemon", "-nostartvaddaemon", "norender"});
    EXPECT_EQ(r.output, kOk);
    EXPECT_EQ(r.status, 0);
    bool sent = false;
    for (const auto& f : install.Frames()) {
        if (f.code == 270) {
            sent = true;
            // The shutdown request, code 270, carries a single zero byte.
            EXPECT_EQ(f.payload, "00");
        }
    }
    EXPECT_TRUE(sent);
}

TEST(ToolCli, StartUpWithoutADaemonSaysWhatItWaitedForAndFails) {
    ToolInstall install(false);
    ToolResult r = install.Run({"version", "-nostartvaddaemon", "norender"});
    // With no daemon the tool prints the waiting line and three failure lines, with no summary.
    EXPECT_EQ(r.output, Waiting(install) + "- Failed to connect to asset database\n" +
                            "- No asset database daemon answered for \"" + install.Root() +
                            "/install/UserData\"\n" + "- Init failed\n");
    EXPECT_EQ(r.status, 255);
}

TEST(ToolCli, StartUpSaysWhatItWaitsForWhileItWaits) {
    ToolInstall install(false);
    platform::ProcessStartOptions options;
    options.captureOutput = true;
    options.workingDirectory = install.Start();
    testutil::ScopedProcess tool;
    // Started without -nostartvaddaemon, so the waiting line names the daemon program it could not
    // find.
    ASSERT_TRUE(platform::StartProcess({install.Program(), "version", "norender"}, options, tool));
    // The daemon may be started here, but the install has none to start.
    const std::string waiting = "Waiting up to 10 seconds for an asset database daemon serving \"" +
                                install.Root() + "/install/UserData\" (there is no \"" +
                                install.Bin() + "/VADDaemon.exe\" to start)\n";
    std::string output;
    char buffer[256];
    long n;
    // Reads only until the waiting line is complete, so the peer is started while the tool is
    // still waiting.
    while (output.find(waiting) == std::string::npos &&
           (n = tool.ReadOutput(buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    // Nothing else is printed before a daemon answers.
    ASSERT_EQ(output, waiting);
    // A daemon that comes up during the wait is taken.
    install.StartPeerWith("");
    ASSERT_GT(install.port(), 0);
    while ((n = tool.ReadOutput(buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(n));
    platform::ProcessStatus status;
    // The 60-second limit is longer than the tool's 10-second wait.
    ASSERT_TRUE(tool.Wait(60000, &status));
    EXPECT_EQ(output, waiting + "Build 57898\n" + kOk);
    EXPECT_TRUE(status.exited && status.code == 0);
}

TEST(ToolCli, CloseDaemonGoesOnWithoutALink) {
    ToolInstall install(false);
    ToolResult r = install.Run({"closevaddaemon", "-nostartvaddaemon", "norender"});
    // Closing with no daemon prints only the waiting line and the summary, still with status 0.
    EXPECT_EQ(r.output, Waiting(install) + kOk);
    EXPECT_EQ(r.status, 0);
}
