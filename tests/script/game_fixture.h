// Set-up of the tests that compile scripts against the built-in library: a
// private folder holding tests/data/script/gs.gs compiled to "gs.gsl" and
// registered with an empty folder (so the machine finds it by name), and a
// helper that compiles and loads a script that includes it.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime_fixture.h"
#include "script/compiler/compile_log.h"
#include "script/compiler/compiler_main.h"
#include "script/runtime/include_paths.h"
#include "script/runtime/script_string.h"

namespace runtime_test {

namespace fs = std::filesystem;

// Lines of every printed text, split at its newlines.
inline std::vector<std::string> PrintedLines() {
    std::vector<std::string> lines;
    for (const std::string& text : Printed()) {
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    return lines;
}

class ScriptGameTest : public RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        GSMachine::Get().Init();
        GSRouter::ResetClockAccumulator();
        cwd_ = fs::current_path();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("velmar-game-" + std::to_string(::getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy_file(fs::path(VELMAR_TEST_DATA) / "script" / "gs.gs", dir_ / "gs.gs");
        fs::current_path(dir_);
        ASSERT_TRUE(Compile("gs"));
        ASSERT_TRUE(GSMachine::Get().AddLibrary(nullptr, "", "gs.gsl", nullptr));
        ASSERT_NE(GSMachine::Get().GetGameObjectClass(), nullptr);
        Printed().clear();
    }

    void TearDown() override {
        GSMachine::Get().Init();  // forgets every library
        GSCompiler::GetIncludePaths().DeleteAll();
        fs::current_path(cwd_);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        RuntimeTest::TearDown();
    }

    // Compiles name.gs in the folder; the log goes into the failure message.
    bool Compile(const std::string& name) {
        GSCompiler::CompileLog log;
        GSCompiler::IncludePathList none;
        const int errors = CompileScriptFile((dir_ / (name + ".gs")).c_str(), nullptr, none, &log);
        std::string lines;
        while (const char* line = log.PopLine())
            lines += std::string(line) + "\n";
        EXPECT_EQ(errors, 0) << lines;
        return errors == 0;
    }

    // Writes source (after an include of the built-in library) as name.gs,
    // compiles and loads it; null when either step fails.
    GSLibrary* Load(const std::string& name, const std::string& source) {
        std::ofstream(dir_ / (name + ".gs"), std::ios::binary) << "include \"gs.gs\"\n" << source;
        std::uint32_t ids[2] = {0, 0};
        if (!Compile(name) ||
            !GSMachine::Get().AddLibrary(nullptr, dir_.c_str(), (name + ".gsl").c_str(), ids))
            return nullptr;
        return GSMachine::Get().GetLibrary(ids[0], ids[1]);
    }

    // The text of a script string handle ("<null>" for none).
    static std::string Text(GSHandle h) {
        auto* s = h ? dynamic_cast<GSString*>(GSScriptInstance::GetObject(h)) : nullptr;
        return s ? std::string(s->Text().Text()) : std::string("<null>");
    }

    // The first member cell of cls's own part, for classes whose bases (such
    // as GameObject and GSObject) have no members: the compiler lays the
    // bases' parts out before the class's own members.
    static int FirstOwnCell(const GSClass* cls) {
        int first = 2;
        for (int a = 0; a < cls->GetAncestorCount(); ++a)
            first = std::max(first, cls->GetAncestor(a).offset + 2);
        return first;
    }

    fs::path cwd_;
    fs::path dir_;
};

}  // namespace runtime_test
