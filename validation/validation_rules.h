// The checker's validation rules: the named tests a definition attaches to a
// container or a tag in its "validation" child, one child per rule, whose own
// tags are the rule's arguments:
//
//   validation
//   {
//     range { min 0  max 10 }
//     isnotzero 1
//   }
//
// A rule reports to the checker's collector and answers whether its object
// passes. Also here: the number-list parser the rules and the typed checks
// share, the tag-rule runner, the array-size check and the formatter for
// interface texts written as printf formats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/kernel/pstring.h"
#include "tags/soup.h"

namespace VETLib {

class Container;
class Tag;

using TagRuleFunction = bool (*)(Tag& tag, const Soup& arguments);
using ContainerRuleFunction = bool (*)(Container& container, const Soup& arguments);

// One entry of the rule table: exactly one of the two functions is set.
struct ValidationRule {
    Nimb::PString name;
    ContainerRuleFunction container;
    TagRuleFunction tag;
};

// The 21 rules in their fixed order: the 7 container rules, then the 14 tag rules.
const std::vector<ValidationRule>& ValidationRuleTable();

struct TagRule {
    Nimb::PString name;
    TagRuleFunction check;
};
struct ContainerRule {
    Nimb::PString name;
    ContainerRuleFunction check;
};
// The two kinds of the table, each in table order.
const std::vector<TagRule>& TagRuleTable();
const std::vector<ContainerRule>& ContainerRuleTable();
// The rule of that name and kind, or null.
TagRuleFunction FindTagRule(const Nimb::PString& name);
ContainerRuleFunction FindContainerRule(const Nimb::PString& name);

// Runs every stored rule in order (all of them); false when any fails.
bool RunTagRules(Tag& tag);

// The numbers of a list: every blank or comma ends one value (read with
// atof), and the text after the last separator is always one more, so "1, 2"
// gives 1, 0, 2 and the empty text gives 0.
std::vector<float> ParseFloatList(const char* text);

// The array-size check: from build 3.49 on the value must hold size numbers
// (an error naming both counts). An empty value fails without a message.
bool CheckArraySize(Tag& tag, long size);

// One argument of FormatInterfaceText: a text for "%s" or a number for "%d".
struct FormatArgument {
    FormatArgument(std::string_view s) : isText(true), text(s) {}
    FormatArgument(const char* s) : isText(true), text(s ? s : "") {}
    FormatArgument(long long n) : isText(false), number(n) {}
    bool isText;
    std::string text;
    long long number = 0;
};

// Formats a text that is written as a printf format (an interface text, so
// outside input): "%s" and "%d" take the next argument when it is of that
// kind; every other character, conversion or surplus conversion is copied as
// it stands, so no text can read what was not passed.
std::string FormatInterfaceText(std::string_view format, const std::vector<FormatArgument>& args);

}  // namespace VETLib
