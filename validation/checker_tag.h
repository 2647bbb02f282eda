// VETLib::Tag: one configuration tag under validation, tied to its
// definition, its owning container and the tag rules its definition names;
// the table of tag rules and the running of a tag's rules.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/kernel/pstring.h"
#include "tags/soup.h"
#include "validation/error_handler.h"

namespace VETLib {

class Container;
class Tag;

using TagRuleFunction = bool (*)(Tag& tag, const Soup& arguments);

struct TagRule {
    Nimb::PString name;
    TagRuleFunction check;
};

// The 14 tag rules in their fixed order.
const std::vector<TagRule>& TagRuleTable();

class Tag {
public:
    Tag();
    virtual ~Tag();
    Tag(const Tag&) = delete;
    Tag& operator=(const Tag&) = delete;

    // Appends the rules named by the children of the definition's "validation"
    // container; names of no tag rule are skipped.
    virtual void ReadValidationRules(const Soup& definition);

    static int32_t LiveCount() { return live_.load(); }

    // The owner identity of this tag's findings.
    const uint64_t ownerId = NextCheckerOwnerId();
    Nimb::PString name;
    Nimb::PString value;
    int32_t typeCode = 23;
    int32_t index = -1;
    Container* owner = nullptr;
    Nimb::PString text1;
    uint8_t flag1 = 0;
    Nimb::PString text2;
    uint8_t emptyIsError = 1;
    std::vector<TagRuleFunction> ruleFunctions;
    std::vector<Soup> ruleArguments;
    uint8_t flag2 = 0;
    uint8_t flag3 = 0;
    Soup soup;
    Nimb::PString text3;
    Nimb::PString text4;
    Nimb::PString text5;
    uint8_t flag4 = 0;

private:
    static std::atomic<int32_t> live_;
};

// Runs every stored rule in order (all of them); false when any fails.
bool RunTagRules(Tag& tag);

}  // namespace VETLib
