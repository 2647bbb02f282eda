// VETLib::Tag: one configuration tag under validation, tied to its
// definition, its owning container and the tag rules its definition names.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/kernel/pstring.h"
#include "tags/soup.h"
#include "validation/error_handler.h"
#include "validation/validation_rules.h"

namespace VETLib {

class Container;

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

}  // namespace VETLib
