// Helpers of the checker tests: an interface-text table whose sentences name
// their key and fields ("key|FILE|TEXTURE"), so a finding's text shows what
// was reported, and private copies of fixture folders.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "assetdb/interface_text.h"
#include "engine/kernel/file.h"
#include "platform/file_system.h"

namespace checker_test {

inline const char* const kKeys[] = {
    "$vet_eh_error",
    "$vet_eh_warning",
    "$vet_eh_message",
    "$vet_duplicatetexture",
    "$vet_texture_failedload",
    "$vet_non_ansi_texture",
    "$vet_texture_missing_primary",
    "$vet_texture_notpower2",
    "$vet_texture_uniformcolor",
    "$vet_texture_missing_alpha",
    "$vet_primaryalpha_notsamesize",
    "$vet_binary_texture_conversion_failed",
};

// A fresh private folder, removed with the object.
class TempFolder {
public:
    TempFolder() { EXPECT_EQ(platform::fs::make_temp_directory("vet-test-", path_), 0); }
    ~TempFolder() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Points the interface-text table at a file of marked sentences; the prefix
// keys give "E:", "W:" and "M:".
class MarkedTexts {
public:
    MarkedTexts() {
        std::ofstream out(folder_.path() + "/InterfaceText.txt");
        for (const char* key : kKeys) {
            const std::string name = key;
            if (name == "$vet_eh_error")
                out << name << " \"E:\"\n";
            else if (name == "$vet_eh_warning")
                out << name << " \"W:\"\n";
            else if (name == "$vet_eh_message")
                out << name << " \"M:\"\n";
            else
                out << name << " \"" << name << "|$(FILE)|$(TEXTURE)\"\n";
        }
        out.close();
        Nimb::File::Subst("data", (folder_.path() + "/").c_str(), true);
        InterfaceTextDB::SetLanguage(nullptr);
        InterfaceTextDB::Invalidate();
    }
    ~MarkedTexts() {
        Nimb::File::Subst("data", nullptr, false);
        InterfaceTextDB::Invalidate();
    }
    MarkedTexts(const MarkedTexts&) = delete;
    MarkedTexts& operator=(const MarkedTexts&) = delete;

private:
    TempFolder folder_;
};

// Copies a folder of tests/data into dest.
inline void CopyFixture(const std::string& relative, const std::string& dest) {
    std::filesystem::copy(std::filesystem::path(VELMAR_TEST_DATA) / relative, dest,
                          std::filesystem::copy_options::recursive);
}

}  // namespace checker_test
