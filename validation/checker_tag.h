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
    Nimb::PString dataType;        // file references: the definition's "datatype"
    uint8_t sourceRegistered = 0;  // list-type tags registered under their source
    Nimb::PString sourceName;
    uint8_t required = 1;  // nothing clears it
    std::vector<TagRuleFunction> ruleFunctions;
    std::vector<Soup> ruleArguments;
    uint8_t disabled = 0;
    uint8_t fileReference = 0;
    Soup definition;
    Nimb::PString category;  // KUID browsers
    Nimb::PString filter;
    Nimb::PString spareText;
    uint8_t missingTag = 0;  // nothing sets it

    // Warns when the value reads as the NULL KUID (not in an
    // "obsolete-table"). True.
    bool WarnNullKUID();

private:
    static std::atomic<int32_t> live_;
};

// Runs every stored rule in order (all of them); false when any fails.
bool RunTagRules(Tag& tag);

// The numbers of a list: every blank or comma ends one value (read with
// atof), and the text after the last separator is always one more, so "1, 2"
// gives 1, 0, 2 and the empty text gives 0.
std::vector<float> ParseFloatList(const char* text);

}  // namespace VETLib
