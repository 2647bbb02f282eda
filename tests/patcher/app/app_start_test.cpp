// Mendwell's start-up pieces without a window: interface texts, the command
// line, the relaunch arguments, the install-folder lookup and the
// write-access check.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "patcher/app/command_line.h"
#include "patcher/app/install_path.h"
#include "patcher/app/interface_texts.h"
#include "patcher/app/write_access.h"
#include "platform/codepage.h"
#include "tests/patcher/app/patch_fixture.h"

namespace fs = std::filesystem;

namespace {

// Compares in UTF-8 so that failure messages print readable text.
std::string U8(const std::u16string& s) { return platform::Utf16ToUtf8(s); }

// A scratch folder with its own registry file; the environment is restored.
class StartTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in place, so pattern holds the created folder afterwards. The
    // registry variable points at a file that does not exist yet; tests that need it write it
    // under reg.
    void SetUp() override {
        char pattern[] = "/tmp/mendwell-start-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        setenv("VELMAR_REGISTRY", (dir_ / "reg" / "registry.ini").c_str(), 1);
        tmp_.emplace((dir_ / "tmp").string());
    }
    // tmp_ is released before dir_, which contains it, is removed. The language variables the
    // tests set are unset. Owner permissions are added back so that remove_all can enter the
    // folder. The error_code overloads keep TearDown from throwing.
    void TearDown() override {
        tmp_.reset();
        unsetenv("VELMAR_REGISTRY");
        for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
            unsetenv(name);
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    // Parent folders are created first. Binary mode writes the text byte for byte.
    void WriteFile(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    fs::path dir_;
    std::optional<fixture::ScopedTempDir> tmp_;
};

}  // namespace

// Each row sets LANG and loads one id. An empty LANG gives English. pt_BR has no texts of its own
// and falls back to English. Ids 128 and 133 give an empty string even in German. Id 151 keeps its
// printf placeholders.
TEST_F(StartTest, TextsFollowTheUserLanguageUntilEnglishIsChosen) {
    struct Row {
        const char* lang;
        int id;
        std::u16string expected;
    } rows[] = {
        {"", 134, u"Requires Administrator Privileges"},
        {"de_DE.UTF-8", 134, u"Administratorrechte erforderlich"},
        {"fr_FR.UTF-8", 173, u"Réparer"},
        {"ru_RU.UTF-8", 171, u"Обновляемая установка:"},
        {"pt_BR.UTF-8", 171, u"Patching install:"},
        {"de_DE.UTF-8", 128, u""},
        {"de_DE.UTF-8", 133, u""},
        {"", 151, u"Patching from %s to %s...\n"},
    };
    for (const Row& row : rows) {
        setenv("LANG", row.lang, 1);
        // The language and id are streamed so that a failing row can be identified.
        EXPECT_EQ(U8(LoadText(row.id)), U8(row.expected)) << row.lang << " " << row.id;
    }
    // LC_MESSAGES outranks LANG.
    setenv("LANG", "de_DE.UTF-8", 1);
    setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
    EXPECT_EQ(CurrentTextLanguage(), TEXT_LANGUAGE_FRENCH);

    // The buffer form of LoadText returns the number of units it wrote, the same as the string
    // form's size. It also ends the text with a zero, which std::u16string(buffer) relies on.
    char16_t buffer[kTextBufferUnits];
    EXPECT_EQ(LoadText(132, buffer), LoadText(132).size());
    EXPECT_EQ(std::u16string(buffer), LoadText(132));
    // An id with no text gives 0 units and an empty, zero-terminated buffer.
    EXPECT_EQ(LoadText(128, buffer), 0u);
    EXPECT_EQ(buffer[0], 0);
}

// Checks each id in four locales. The text must not be empty and must be strictly shorter than
// kTextBufferUnits, which leaves room for the terminating zero.
TEST_F(StartTest, EveryTextExistsInEveryLanguageAndFitsTheBuffer) {
    const int ids[] = {121, 122, 123, 124, 125, 126, 127, 129, 130, 132, 134, 136,
                       138, 141, 143, 144, 145, 146, 147, 148, 149, 150, 151, 152,
                       154, 157, 158, 159, 162, 163, 171, 172, 173, 178, 181, 184,
                       185, 187, 188, 240, 241, 242, 244, 245, 246, 255};
    for (const char* lang : {"en_GB", "de_DE", "fr_FR", "ru_RU"}) {
        setenv("LANG", lang, 1);
        for (int id : ids) {
            std::u16string text = LoadText(id);
            EXPECT_FALSE(text.empty()) << lang << " " << id;
            EXPECT_LT(text.size(), kTextBufferUnits) << lang << " " << id;
        }
    }
}

// The server list begins with an empty line and a line of spaces, so the first non-blank line is
// the first URL. A second file holds one line and has no line break.
TEST_F(StartTest, CommandLineTable) {
    std::u16string list = platform::Utf8ToUtf16((dir_ / "servers.txt").string());
    WriteFile(dir_ / "servers.txt", "\n  \nftp://one.example\nftp://two.example\n");
    std::u16string oneLine = platform::Utf8ToUtf16((dir_ / "one.txt").string());
    WriteFile(dir_ / "one.txt", "ftp://only.example");

    // Each row gives the arguments (the first one standing for the program), the expected result
    // and every field expected afterwards.
    struct Row {
        const char* name;
        std::vector<std::u16string> args;
        bool result;
        bool admin, debug, repair, help;
        std::string current;
        std::u16string install;
        std::vector<std::u16string> servers;
    } rows[] = {
        {"nothing", {u"m"}, false, false, false, false, false, "", u"", {}},
        {"one positional is the install",
         {u"m", u"/games/v"},
         true,
         false,
         false,
         false,
         false,
         "",
         u"/games/v",
         {}},
        {"two are build and install",
         {u"m", u"1234", u"/games/v"},
         true,
         false,
         false,
         false,
         false,
         "1234",
         u"/games/v",
         {}},
        {"a third is ignored",
         {u"m", u"1234", u"/games/v", u"x"},
         false,
         false,
         false,
         false,
         false,
         "",
         u"",
         {}},
        {"server with ; is one entry",
         {u"m", u"--server=a;b", u"--admin", u"/g"},
         true,
         true,
         false,
         false,
         false,
         "",
         u"/g",
         {u"a;b"}},
        {"short forms",
         {u"m", u"-s", u"srv", u"-a", u"-d", u"-r", u"/g"},
         true,
         true,
         true,
         true,
         false,
         "",
         u"/g",
         {u"srv"}},
        {"server, list and admin need a positional",
         {u"m", u"--server=a", u"--admin", u"--list=" + list, u"--debug", u"--repair"},
         false,
         false,
         true,
         true,
         false,
         "",
         u"",
         {}},
        {"list gives its first non-blank line",
         {u"m", u"--list=" + list, u"/g"},
         true,
         false,
         false,
         false,
         false,
         "",
         u"/g",
         {u"ftp://one.example"}},
        {"a one-line list gives its line",
         {u"m", u"-l", oneLine, u"/g"},
         true,
         false,
         false,
         false,
         false,
         "",
         u"/g",
         {u"ftp://only.example"}},
        {"server before list",
         {u"m", u"--list=" + list, u"--server=s", u"/g"},
         true,
         false,
         false,
         false,
         false,
         "",
         u"/g",
         {u"s", u"ftp://one.example"}},
        {"help is a plain switch",
         {u"m", u"--help"},
         false,
         false,
         false,
         false,
         true,
         "",
         u"",
         {}},
        {"final is accepted",
         {u"m", u"--final=9", u"/g"},
         true,
         false,
         false,
         false,
         false,
         "",
         u"/g",
         {}},
        {"unknown options are set aside, the rest counts",
         {u"m", u"--bogus", u"-x", u"--admin", u"--server", u"-v", u"/g"},
         true,
         true,
         false,
         false,
         false,
         "",
         u"/g",
         {u"-v"}},
        {"a switch's letter with more after it is no switch",
         {u"m", u"-debug", u"-ax", u"--admin", u"/g"},
         true,
         true,
         false,
         false,
         false,
         "",
         u"/g",
         {}},
        {"after -- nothing is an option",
         {u"m", u"--", u"--bogus"},
         true,
         false,
         false,
         false,
         false,
         "",
         u"--bogus",
         {}},
        {"Cyrillic install path kept",
         {u"m", u"/игры/v"},
         true,
         false,
         false,
         false,
         false,
         "",
         u"/игры/v",
         {}},
    };
    // Every field is checked even when the parse fails, so a failed parse must leave the fields at
    // the values in the row.
    for (const Row& row : rows) {
        PatcherCommandLine line;
        EXPECT_EQ(ParsePatcherCommandLine(row.args, false, line), row.result) << row.name;
        EXPECT_EQ(line.admin, row.admin) << row.name;
        EXPECT_EQ(line.debug, row.debug) << row.name;
        EXPECT_EQ(line.repair, row.repair) << row.name;
        EXPECT_EQ(line.help, row.help) << row.name;
        EXPECT_EQ(line.currentBuild, row.current) << row.name;
        EXPECT_EQ(U8(line.installPath), U8(row.install)) << row.name;
        EXPECT_EQ(line.servers, row.servers) << row.name;
    }

    // Unknown options, values included, are kept in order. -s takes the next argument as its
    // value, even though -y looks like an option.
    PatcherCommandLine unknown;
    EXPECT_TRUE(
        ParsePatcherCommandLine({u"m", u"--bogus=1", u"-x", u"-s", u"-y", u"/g"}, false, unknown));
    EXPECT_EQ(unknown.unknownOptions, (std::vector<std::u16string>{u"--bogus=1", u"-x"}));
    EXPECT_EQ(unknown.servers, std::vector<std::u16string>{u"-y"});

    // A list that cannot be read does not fail the parse. It sets listFailed and gives no servers.
    PatcherCommandLine missing;
    EXPECT_TRUE(ParsePatcherCommandLine({u"m", u"--list=/no/such/file", u"/g"}, false, missing));
    EXPECT_TRUE(missing.listFailed);
    // A folder or a device named as the list gives no server either.
    for (const char16_t* option : {u"--list=/", u"--list=//", u"--list=/dev/zero"}) {
        PatcherCommandLine odd;
        EXPECT_TRUE(ParsePatcherCommandLine({u"m", option, u"/g"}, false, odd));
        EXPECT_TRUE(odd.listFailed);
        EXPECT_TRUE(odd.servers.empty());
    }
    EXPECT_TRUE(missing.servers.empty());

    PatcherCommandLine onexit;
    (void)ParsePatcherCommandLine({u"m", u"--onexit=run \"a b\""}, false, onexit);
    EXPECT_TRUE(onexit.onexitGiven);
    EXPECT_EQ(U8(onexit.onexit), "run \"a b\"");
    EXPECT_NE(onexit.usage.find(u"--server"), std::u16string::npos);
}

// A closing quote is dropped only when a backslash comes right before it. A lone quote, a quote
// after a letter and a lone backslash stay as they are.
TEST_F(StartTest, TrailingBackslashQuoteLosesTheQuote) {
    std::vector<std::u16string> args{u"m", u"C:\\Games\\Velmar\\\"", u"\"", u"\\\"", u"a\"", u"\\"};
    RepairArguments(args);
    EXPECT_EQ(args, (std::vector<std::u16string>{u"m", u"C:\\Games\\Velmar\\", u"\"", u"\\", u"a\"",
                                                 u"\\"}));
}

// --admin always comes first, then --repair and --debug as set. All servers are joined with ';'
// into one --server= argument, so an embedded quote and " --onexit=evil" stay inside it rather
// than becoming an option. The build and the path follow as separate elements.
TEST_F(StartTest, RelaunchArgumentsAreSeparateAndPasswordsHidden) {
    PatcherCommandLine line;
    line.repair = true;
    line.debug = true;
    std::vector<std::string> args = BuildRelaunchArguments(
        line, {u"ftp://user:secret@h1/x", u"h2\" --onexit=evil"}, "1234", u"/games/my v");
    EXPECT_EQ(args, (std::vector<std::string>{"--admin", "--repair", "--debug",
                                              "--server=ftp://user:secret@h1/x;h2\" --onexit=evil",
                                              "1234", "/games/my v"}));
    // For the text form, the password after "user:" becomes ***. Arguments that contain a space
    // are quoted, with inner quotes escaped by backslashes; the others are left bare.
    EXPECT_EQ(RelaunchArgumentText(args),
              "--admin --repair --debug \"--server=ftp://user:***@h1/x;h2\\\" --onexit=evil\" "
              "1234 \"/games/my v\"");

    PatcherCommandLine plain;
    // With no servers and no build, only --admin and the path remain.
    EXPECT_EQ(BuildRelaunchArguments(plain, {}, "", u"/g"),
              (std::vector<std::string>{"--admin", "/g"}));
}

// The elevated instance reads back what the first one parsed, also a build
// or folder that looks like an option (given after "--").
TEST_F(StartTest, RelaunchArgumentsParseBackToTheSameLine) {
    // Each line is parsed, rebuilt with BuildRelaunchArguments and parsed again. The rebuilt list
    // must keep values that begin with '-' (such as the "-g" folder or the "--server=x" folder)
    // from being read as options.
    const std::vector<std::vector<std::u16string>> lines = {
        {u"m", u"--", u"--debug", u"-g"},
        {u"m", u"--debug", u"--", u"-r"},
        {u"m", u"--repair", u"--server=h", u"100", u"--", u"--server=x"},
        {u"m", u"--", u"-1", u"/g"},
        {u"m", u"--", u"-", u"--"},
        {u"m", u"--repair", u"7", u"/games/v"},
    };
    for (const std::vector<std::u16string>& arguments : lines) {
        // The last argument names the case in failure messages.
        const std::string name = U8(arguments.back());
        PatcherCommandLine first;
        ASSERT_TRUE(ParsePatcherCommandLine(arguments, false, first)) << name;
        std::vector<std::u16string> again{u"m"};
        for (const std::string& argument :
             BuildRelaunchArguments(first, first.servers, first.currentBuild, first.installPath))
            again.push_back(platform::Utf8ToUtf16(argument));
        PatcherCommandLine second;
        ASSERT_TRUE(ParsePatcherCommandLine(again, false, second)) << name;
        // The rebuilt line always carries --admin, whatever the first line had.
        EXPECT_TRUE(second.admin) << name;
        EXPECT_EQ(second.repair, first.repair) << name;
        EXPECT_EQ(second.debug, first.debug) << name;
        EXPECT_EQ(second.currentBuild, first.currentBuild) << name;
        EXPECT_EQ(U8(second.installPath), U8(first.installPath)) << name;
        EXPECT_EQ(second.servers, first.servers) << name;
    }
}

// Four products sit under VelmarSimulator. The class is matched without regard to case (velmar,
// VELMAR and Velmar all count). A's /first is overridden by C's /second, while D's empty path is
// not taken. B is the only "Other" product.
TEST_F(StartTest, InstallPathIsTheLastMatchingProduct) {
    WriteFile(dir_ / "reg" / "registry.ini",
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostik\\Products\\VelmarSimulator\\A]\n"
              "ProductClass=velmar\nProductInstallPath=/first\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostik\\Products\\VelmarSimulator\\B]\n"
              "ProductClass=Other\nProductInstallPath=/other\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostik\\Products\\VelmarSimulator\\C]\n"
              "ProductClass=VELMAR\nProductInstallPath=/second\n"
              "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostik\\Products\\VelmarSimulator\\D]\n"
              "ProductClass=Velmar\nProductInstallPath=\n");
    EXPECT_EQ(U8(FindInstallPath(u"VelmarSimulator", u"Velmar")), "/second");
    EXPECT_EQ(U8(FindInstallPath(u"VelmarSimulator", u"Other")), "/other");
    // An unknown or empty product name gives an empty path, and so does a missing registry file.
    EXPECT_EQ(U8(FindInstallPath(u"OtherProduct", u"Velmar")), "");
    EXPECT_EQ(U8(FindInstallPath(u"", u"Velmar")), "");
    fs::remove(dir_ / "reg" / "registry.ini");
    EXPECT_EQ(U8(FindInstallPath(u"VelmarSimulator", u"Velmar")), "");
}

// With no program in bin, the check passes and a temporary folder is found.
TEST_F(StartTest, WriteAccessProbesChangeNothing) {
    fs::path install = dir_ / "install";
    fs::create_directories(install / "bin");
    std::u16string path = platform::Utf8ToUtf16(install.string());
    // No program: the registry and temporary-folder probes decide.
    EXPECT_TRUE(CheckInstallWriteAccess(path));
    EXPECT_FALSE(PatcherTempFolder().empty());

    fs::path program = install / "bin" / "Velmar.exe";
    WriteFile(program, "program bytes");
    auto before = fs::last_write_time(program);
    // With the program present, the check passes but leaves its time stamp and contents as they
    // were.
    EXPECT_TRUE(CheckInstallWriteAccess(path));
    EXPECT_EQ(fs::last_write_time(program), before);
    std::ifstream in(program);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "program bytes");

    // Once the program is read-only the check fails. Owner write is then given back.
    fs::permissions(program, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_FALSE(CheckInstallWriteAccess(path));
    fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);

    // A registry whose folder cannot be made fails the check.
    WriteFile(dir_ / "blocker", "file");
    // The registry's folder would have to be made inside a plain file, which cannot be done, so
    // the check fails.
    setenv("VELMAR_REGISTRY", (dir_ / "blocker" / "registry.ini").c_str(), 1);
    EXPECT_FALSE(CheckInstallWriteAccess(path));
}

// German gives "Reparieren" for id 173. After UseEnglishTexts, both a thread started later and the
// main thread load English, while LANG is still German.
TEST_F(StartTest, AfterUseEnglishTextsEveryThreadLoadsEnglish) {
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(U8(LoadText(173)), "Reparieren");
    UseEnglishTexts();
    std::u16string fromThread;
    std::thread([&] { fromThread = LoadText(173); }).join();
    EXPECT_EQ(U8(fromThread), "Repair");
    EXPECT_EQ(U8(LoadText(134)), "Requires Administrator Privileges");
}
