// Checker tag objects: the rules they read from a definition and what their
// destruction undoes.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "tags/text_format.h"
#include "validation/checker_tag.h"
#include "validation/container.h"
#include "validation/data_manager.h"

namespace {

// Tests checker Tag objects with a DataManager created for each test. The fixed table maps rule
// names to check functions. ReadValidationRules takes only tag rules out of a definition's
// validation block, appending one function and one argument soup for each. Destroying the tags
// owned by a container must undo their data-manager registration and drop findings filed against
// them. Parse turns definition text into a soup through the text reader.
Soup Parse(const char* text) {
    Soup soup;
    ReadTextSoup(soup, text, std::strlen(text), true);
    return soup;
}

struct CheckerTag : ::testing::Test {
    void SetUp() override { VETLib::DataManager::Create(); }
    void TearDown() override { VETLib::DataManager::Destroy(); }
};

// The rule names in their order, typed in from the checker's rules.
TEST_F(CheckerTag, RuleTableOrder) {
    // Compared entry by entry, so inserting or reordering a table entry fails here, and every
    // entry needs a non-null check function.
    const char* const names[] = {"istracksidetype",
                                 "isnottraincar",
                                 "needcollatemeshes",
                                 "ispositive",
                                 "isnotzero",
                                 "scriptfileexists",
                                 "fileexists",
                                 "range",
                                 "arraysize",
                                 "arraymaxsize",
                                 "notownparent",
                                 "mustbeownparent",
                                 "mustbeinlightcontainer",
                                 "mustbepaired"};
    const auto& table = VETLib::TagRuleTable();
    ASSERT_EQ(table.size(), std::size(names));
    for (size_t i = 0; i < table.size(); ++i) {
        EXPECT_STREQ(table[i].name.c_str(), names[i]) << i;
        EXPECT_NE(table[i].check, nullptr) << names[i];
    }
}

// Rows: a definition without a validation block gives no rules; range and isnotzero give two;
// uniquenames is no tag rule, so only fileexists is read. Functions and arguments must always stay
// the same length.
TEST_F(CheckerTag, ReadsOnlyTagRules) {
    const struct {
        const char* definition;
        size_t rules;
    } rows[] = {
        {"default 1\n", 0},
        {"validation\n{\n  range\n  {\n    min 0\n  }\n  isnotzero 1\n}\n", 2},
        {"validation\n{\n  uniquenames 1\n  fileexists 1\n}\n", 1},
    };
    for (const auto& row : rows) {
        VETLib::Tag tag;
        tag.ReadValidationRules(Parse(row.definition));
        EXPECT_EQ(tag.ruleFunctions.size(), row.rules) << row.definition;
        EXPECT_EQ(tag.ruleArguments.size(), row.rules) << row.definition;
    }
    VETLib::Tag tag;
    tag.ReadValidationRules(Parse(rows[1].definition));
    // range carries its block as its argument; isnotzero 1 has a plain value, so its argument soup
    // is null.
    EXPECT_FALSE(tag.ruleArguments[0].IsNull());
    EXPECT_TRUE(tag.ruleArguments[1].IsNull());
    // Reading again appends again.
    tag.ReadValidationRules(Parse(rows[1].definition));
    EXPECT_EQ(tag.ruleFunctions.size(), 4u);
}

// The container owns both tags; once it leaves scope, the tags, their registration as attachment
// comboboxes and the finding filed against height must all be gone.
TEST_F(CheckerTag, DestructionUndoesRegistration) {
    int32_t live = VETLib::Tag::LiveCount();
    VETLib::DataManager& manager = VETLib::DataManager::Instance();
    {
        VETLib::Container container;
        Soup config = Parse("height 5\n");
        // Attachment comboboxes are the tags registered with the data manager.
        const Soup definition = Parse("type \"combobox\"\nsource \"attachment\"\ndefault 2\n");
        auto heightTag = container.AddTagDefinition(container, "height", definition, &config);
        auto widthTag = container.AddTagDefinition(container, "width", definition, &config);
        VETLib::Tag* height = heightTag.get();
        VETLib::Tag* width = widthTag.get();
        container.AddTag(std::move(heightTag));
        container.AddTag(std::move(widthTag));
        // height takes its value from the config; width, absent there, falls back to the
        // definition's default of 2.
        EXPECT_STREQ(height->value.c_str(), "5");
        EXPECT_STREQ(width->value.c_str(), "2");
        EXPECT_EQ(height->owner, &container);
        EXPECT_EQ(height->typeCode, VETLib::kTypeComboBox);
        EXPECT_TRUE(manager.Errors().AddError(Nimb::PString("finding"), height));
        EXPECT_EQ(manager.Tags().size(), 2u);
        EXPECT_EQ(VETLib::Tag::LiveCount(), live + 2);
    }
    EXPECT_EQ(VETLib::Tag::LiveCount(), live);
    EXPECT_EQ(manager.Tags().size(), 0u);
    EXPECT_TRUE(manager.Errors().GetRecords().empty());
}

}  // namespace
