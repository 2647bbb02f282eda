// Tag-name constants are the interned names the tag readers produce.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tags/soup.h"
#include "tags/tag_names.h"

// A constant equals the name that TagName::Intern gives for the same spelling, so HasNamedTag
// finds tags set by string. Names differ by case, and some constants are shared between tag
// tables.
TEST(TagNamesTest, ConstantsFindTagsReadFromText) {
    Soup config;
    config.EnsureContainer();
    config.SetNamedInt(TagName::Intern("mesh-table"), 1);
    config.SetNamedInt(TagName::Intern("Velmar-Build"), 2);
    EXPECT_TRUE(config.HasNamedTag(AssetTags::MeshTable));
    // A name that differs in case is another name.
    EXPECT_FALSE(config.HasNamedTag(AssetTags::VelmarBuild));
    EXPECT_EQ(AssetTags::VelmarBuild, TableTags::VelmarBuild);
    EXPECT_EQ(SpecTags::Packages, CommandTags::Packages);
    EXPECT_TRUE(AssetTags::Empty.IsEmpty());
    EXPECT_STREQ(AssetTags::DoubleQuote.c_str(), "\"");
    EXPECT_STREQ(AssetTags::AssetdeskProgram.c_str(), "bin\\Assetdesk.exe");
    EXPECT_STREQ(TableTags::MainStringtableLanguage.c_str(), "$main_stringtable_language");
    EXPECT_STREQ(kFallbackLanguage.c_str(), "english");
}

TEST(TagNamesTest, ExportFolderIsASettingUnderHome) {
    const char* saved = std::getenv("VELMAR_ASSET_PARSE_FOLDER");
    // The value is copied here because the pointer from getenv may not survive the unsetenv and
    // setenv calls below.
    const std::string keep = saved ? saved : "";
    unsetenv("VELMAR_ASSET_PARSE_FOLDER");
    // With HOME unset the folder falls back to the current directory ".".
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : ".";
    EXPECT_EQ(std::string(CommandTags::ExportFolder().Text()), home + "/Velmar Asset Parse/");
    setenv("VELMAR_ASSET_PARSE_FOLDER", "/tmp/parse", 1);
    // The setting gets a trailing slash appended.
    EXPECT_STREQ(CommandTags::ExportFolder().Text(), "/tmp/parse/");
    // Puts the variable back as it was, so later tests in the process see the original
    // environment.
    if (saved)
        setenv("VELMAR_ASSET_PARSE_FOLDER", keep.c_str(), 1);
    else
        unsetenv("VELMAR_ASSET_PARSE_FOLDER");
}
