// Mendwell as a program: an install this user cannot write makes it relaunch
// itself through the elevator, or say why it cannot, and run the onexit
// program once. Message boxes are recorded, not shown.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class RelaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/mendwell-relaunch-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        install_ = dir_ / "install";
        fs::create_directories(install_ / "bin");
        std::ofstream(install_ / "bin" / "Velmar.exe") << "program";
        // Read-only: the write probe fails even for root.
        fs::permissions(install_ / "bin" / "Velmar.exe", fs::perms::owner_read);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Recorder(const std::string& log) {
        return std::string(VELMAR_PYTHON) + " " + VELMAR_PEERS + "/arg_recorder.py " +
               (dir_ / log).string();
    }
    // Runs Mendwell with the environment settings and arguments; returns its
    // standard output and error. Its per-user temporary folder is made in the
    // test's folder, and goes with it.
    std::string RunMendwell(const std::vector<std::string>& environment,
                            const std::vector<std::string>& arguments,
                            const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> command = prefix;
        std::vector<std::string> env{
            "/usr/bin/env",
            "-u",
            "VELMAR_ELEVATOR",
            "NO_AT_BRIDGE=1",
            "TMPDIR=" + dir_.string(),
            "VELMAR_REGISTRY=" + (dir_ / "reg" / "r.ini").string(),
            "VELMAR_TEST_MESSAGE_BOXES=" + (dir_ / "boxes").string(),
            "LSAN_OPTIONS=fast_unwind_on_malloc=0:suppressions=" + suppressions_};
        command.insert(command.end(), env.begin(), env.end());
        command.insert(command.end(), environment.begin(), environment.end());
        command.push_back(program_);
        command.insert(command.end(), arguments.begin(), arguments.end());
        platform::ProcessStartOptions options;
        options.captureOutput = true;
        platform::Process process;
        if (!platform::StartProcess(command, options, process)) {
            ADD_FAILURE() << "cannot start " << command.front();
            return {};
        }
        std::string output;
        char buffer[4096];
        long got;
        while ((got = process.ReadOutput(buffer, sizeof buffer)) > 0)
            output.append(buffer, static_cast<std::size_t>(got));
        platform::ProcessStatus status;
        EXPECT_TRUE(process.Wait(120000, &status));
        EXPECT_TRUE(status.exited) << output;
        return output;
    }
    fs::path dir_;
    // The program and the leak suppressions it reads; a test that runs them as
    // another user points these at copies that user can reach.
    std::string program_ = std::string(VELMAR_BIN_DIR) + "/Mendwell";
    std::string suppressions_ = VELMAR_LSAN_SUPPRESSIONS;
    fs::path install_;
};

}  // namespace

TEST_F(RelaunchTest, UnwritableInstallGoesToTheElevator) {
    std::string output = RunMendwell(
        {"VELMAR_ELEVATOR=" + Recorder("elevator")},
        {"--repair", "--debug", "--server=ftp://u:pw@h1;h2\" --list=x",
         "--onexit=" + Recorder("onexit") + " \"done now\"", "1234", install_.string()});
    EXPECT_EQ(ReadAll(dir_ / "elevator"),
              "[\"" + std::string(VELMAR_BIN_DIR) +
                  "/Mendwell\", \"--admin\", \"--repair\", \"--debug\", "
                  "\"--server=ftp://u:pw@h1;h2\\\" --list=x\", \"1234\", \"" +
                  install_.string() + "\"]\n");
    EXPECT_NE(output.find("parm: --admin --repair --debug \"--server=ftp://u:***@h1;h2\\\" "
                          "--list=x\" 1234 " +
                          install_.string()),
              std::string::npos)
        << output;
    EXPECT_EQ(ReadAll(dir_ / "onexit"), "[\"done now\"]\n");
    EXPECT_FALSE(fs::exists(dir_ / "boxes"));
}

TEST_F(RelaunchTest, WithoutAnElevatorTheUserIsTold) {
    RunMendwell({}, {"--onexit=" + Recorder("onexit"), install_.string()});
    EXPECT_EQ(ReadAll(dir_ / "boxes"),
              "Requires Administrator Privileges|Either the current Windows user account does not "
              "have sufficient privileges to install the patch or the Velmar files are in "
              "use.\\nPlease login with Administrative access, ensure that all instances of "
              "Velmar are closed, and try again.\n");
    EXPECT_EQ(ReadAll(dir_ / "onexit"), "[]\n");
}

TEST_F(RelaunchTest, ElevatedInstanceThatCannotWriteSaysSoInGerman) {
    RunMendwell(
        {"LANG=de_DE.UTF-8", "LC_ALL=", "LC_MESSAGES=", "VELMAR_ELEVATOR=" + Recorder("elevator")},
        {"--admin", "--onexit=" + Recorder("onexit"), install_.string()});
    std::string boxes = ReadAll(dir_ / "boxes");
    EXPECT_EQ(boxes.rfind("Administratorrechte erforderlich|Entweder hat", 0), 0u) << boxes;
    EXPECT_FALSE(fs::exists(dir_ / "elevator"));
    EXPECT_FALSE(fs::exists(dir_ / "onexit"));  // start-up failed: no onexit program
}

TEST_F(RelaunchTest, AnInstallOfAnotherUserGoesToTheElevator) {
    // CI runs as root: the install belongs to root, Mendwell runs as nobody.
    fs::permissions(install_ / "bin" / "Velmar.exe",
                    fs::perms::owner_read | fs::perms::owner_write);
    fs::path shared = dir_ / "shared";
    fs::create_directories(shared);
    fs::permissions(dir_, fs::perms::all);
    fs::permissions(shared, fs::perms::all);
    // The virtual display's key, readable by nobody.
    const char* xauthority = std::getenv("XAUTHORITY");
    ASSERT_NE(xauthority, nullptr);
    fs::copy_file(xauthority, shared / "Xauthority");
    fs::permissions(shared / "Xauthority", fs::perms::all);
    // The build and the sources may lie in a folder only root can enter (a
    // private clone): nobody runs copies kept in the shared folder.
    fs::create_directories(shared / "bin");
    for (const auto& [from, to] :
         {std::pair{fs::path(program_), shared / "bin" / "Mendwell"},
          std::pair{fs::path(VELMAR_PEERS) / "arg_recorder.py", shared / "arg_recorder.py"},
          std::pair{fs::path(suppressions_), shared / "lsan.supp"}}) {
        fs::copy_file(from, to);
        fs::permissions(to, fs::perms::all);
    }
    fs::permissions(shared / "bin", fs::perms::all);
    program_ = (shared / "bin" / "Mendwell").string();
    suppressions_ = (shared / "lsan.supp").string();
    std::string elevator = std::string(VELMAR_PYTHON) + " " +
                           (shared / "arg_recorder.py").string() + " " +
                           (shared / "elevator").string();
    RunMendwell({"VELMAR_ELEVATOR=" + elevator, "XAUTHORITY=" + (shared / "Xauthority").string(),
                 "VELMAR_REGISTRY=" + (shared / "reg" / "r.ini").string(),
                 "VELMAR_TEST_MESSAGE_BOXES=" + (shared / "boxes").string()},
                {install_.string()},
                {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    EXPECT_EQ(ReadAll(shared / "elevator"),
              "[\"" + program_ + "\", \"--admin\", \"" + install_.string() + "\"]\n");
    EXPECT_FALSE(fs::exists(shared / "boxes"));
    // Handing over to the elevated instance is an end, not a crash: no report
    // in the program's folder, where its log folder lies.
    for (const auto& entry : fs::directory_iterator(shared / "bin"))
        EXPECT_NE(entry.path().extension(), ".dmp") << entry.path();
}
