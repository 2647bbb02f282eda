// The validation fixture of tests/data/util/validate in a tool install: the
// checker's definitions beside the program and the asset folders in the
// "editing" database, where the daemon test peer finds them by KUID.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/util/tool_run.h"

namespace validate_fixture {

inline const std::string kData = std::string(VELMAR_TEST_DATA) + "/util/validate";
// The peer script that gives every asset <kuid:u:c> the folder "editing/u-c".
inline const char kScript[] = R"({"asset_root": "@ROOT@/install/UserData/editing"})";

inline std::string Editing(const ToolInstall& install) {
    return install.Root() + "/install/UserData/editing";
}

inline void Install(const ToolInstall& install) {
    namespace fs = std::filesystem;
    const auto recursive = fs::copy_options::recursive | fs::copy_options::overwrite_existing;
    fs::copy(kData + "/VETData", install.Bin() + "/VETData", recursive);
    fs::create_directories(Editing(install));
    fs::copy(kData + "/assets", Editing(install), recursive);
}

inline std::string Golden(const std::string& name) {
    std::ifstream in(kData + "/golden/" + name + ".txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace validate_fixture
