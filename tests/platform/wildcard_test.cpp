// Wildcard matching, exact and ASCII case-blind, over a table of patterns.
#include "platform/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::WildcardCase;
using platform::WildcardMatch;

TEST(Wildcard, MatchesStarsAndQuestionMarks) {
    struct Case {
        const char* pattern;
        const char* name;
        bool exact;
        bool ignoringCase;
    };
    const Case cases[] = {
        {"*", "", true, true},
        {"*", "anything", true, true},
        {"", "", true, true},
        {"", "a", false, false},
        {"a?c", "abc", true, true},
        {"a?c", "ac", false, false},
        {"*.txt", "notes.txt", true, true},
        {"*.txt", "NOTES.TXT", false, true},
        {"*.TXT", "notes.txt", false, true},
        {"a*b*c", "aXbYbZc", true, true},  // back-tracks past the first "b"
        {"a*b", "aXbY", false, false},
        {"**x", "x", true, true},
        {"x*", "x", true, true},
        {"?", "", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WildcardMatch(c.pattern, c.name, WildcardCase::kExact), c.exact)
            << c.pattern << " / " << c.name;
        EXPECT_EQ(WildcardMatch(c.pattern, c.name, WildcardCase::kIgnoreAscii), c.ignoringCase)
            << c.pattern << " / " << c.name;
    }
}

TEST(Wildcard, LongNameAgainstManyStarsStaysFast) {
    // One back-tracking point keeps this linear in the name per star.
    const std::string name(20000, 'a');
    EXPECT_FALSE(WildcardMatch("*a*a*a*a*a*a*b", name.c_str(), WildcardCase::kExact));
}

}  // namespace
