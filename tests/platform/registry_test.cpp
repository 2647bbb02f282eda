// The registry stand-in: the INI reader, subkey listing and value lookup.
#include "platform/registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace platform::registry;

// Each row gives the number of sections parsed and the number of values in the last one. Values
// before the first key, comment and junk lines, and an unclosed key line are all left out of those
// counts.
TEST(Registry, ReaderTable) {
    struct Row {
        const char* name;
        const char* text;
        std::size_t sections;
        std::size_t values;  // in the last section
    } rows[] = {
        {"empty", "", 0, 0},
        {"values before any key are dropped", "a=1\n[K]\nb=2\n", 1, 1},
        {"comments and junk lines", "; c\n# c\n[K]\njunk\n x = y \r\n", 1, 1},
        {"unclosed key line is skipped", "[K\n[L]\nv=1", 1, 1},
        {"value may hold =", "[K]\nv=a=b\n", 1, 1},
    };
    for (const Row& row : rows) {
        std::vector<Section> sections = ParseRegistryText(row.text);
        ASSERT_EQ(sections.size(), row.sections) << row.name;
        if (!sections.empty()) {
            EXPECT_EQ(sections.back().values.size(), row.values) << row.name;
        }
    }
    // Forward slashes in a key become backslashes. Names and values lose surrounding blanks and a
    // trailing carriage return. A line splits at its first '=', so the value keeps any later ones.
    std::vector<Section> trimmed = ParseRegistryText("[A/B\\C]\n x = y \r\nv=a=b\n");
    EXPECT_EQ(trimmed[0].key, "A\\B\\C");
    EXPECT_EQ(trimmed[0].values[0], (std::pair<std::string, std::string>{"x", "y"}));
    EXPECT_EQ(trimmed[0].values[1].second, "a=b");
}

TEST(Registry, SubkeysAndValuesIgnoreCaseAndSeparators) {
    // mkdtemp replaces the X's to make a unique scratch folder.
    char pattern[] = "/tmp/velmar-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::path file = fs::path(pattern) / "registry.ini";
    std::ofstream(file) << "[HKEY_LOCAL_MACHINE\\Software\\Ostik\\Products\\P\\One]\n"
                           "Name=first\nname=second\n"
                           "[hkey_local_machine/software/ostik/products/p/Two/Deeper]\n"
                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostik\\Products\\P\\one\\x]\n";
    setenv("VELMAR_REGISTRY", file.c_str(), 1);
    EXPECT_EQ(RegistryFilePath(), file.string());
    // Keys match regardless of case and separator, so "One" and "one\x" share one subkey, as do
    // the Two lines. Each subkey is listed once in the spelling first seen. Two appears only
    // through its deeper key.
    EXPECT_EQ(ListSubkeys("HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostik\\Products\\P"),
              (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(ListSubkeys("HKEY_LOCAL_MACHINE/SOFTWARE/Ostik/Products/P/Two"),
              (std::vector<std::string>{"Deeper"}));
    // Value names also ignore case: "Name" and "name" are one value, and the later line ("second")
    // wins.
    EXPECT_EQ(ReadValue("hkey_local_machine\\software\\ostik\\products\\p\\one", "NAME"),
              std::optional<std::string>("second"));
    // The key Two has no values of its own, so a lookup in it finds nothing.
    EXPECT_EQ(ReadValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Ostik\\Products\\P\\Two", "Name"),
              std::nullopt);
    EXPECT_TRUE(CanWriteRegistry());
    // The variable and the scratch folder are removed so that later tests do not read this file.
    unsetenv("VELMAR_REGISTRY");
    fs::remove_all(pattern);
}
