// Engine option sets: parsing of the words and case-blind lookups.
#include "engine/options.h"

#include <cstring>

#include "engine/kernel/ascii.h"

namespace Nimb {

namespace {

// Whether the word is the named option; its value goes to value.
bool NameIs(const std::string& word, const char* name, std::string* value) {
    // Only the text before the first '=' is the name. One leading '-' is dropped from both the
    // word and the name, so "--x" is compared as "-x".
    const size_t eq = word.find('=');
    size_t b = 0;
    const size_t e = eq == std::string::npos ? word.size() : eq;
    if (b < e && word[b] == '-')
        ++b;
    if (*name == '-')
        ++name;
    if (!EqualsIgnoreCaseASCII(std::string_view(word).substr(b, e - b), name))
        return false;
    // Without '=' the value is empty, so Value cannot tell "-Foo" from "-Foo=".
    if (value)
        *value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
    return true;
}

}  // namespace

// Splits on spaces and tabs only, with no quoting, so a value cannot contain a blank. Runs of
// blanks give no empty words, and words from earlier calls are kept.
void Options::ProcessRaw(const char* text) {
    if (!text)
        return;
    std::string word;
    for (const char* p = text;; ++p) {
        if (*p == ' ' || *p == '\t' || *p == 0) {
            if (!word.empty())
                words_.push_back(word);
            word.clear();
            if (*p == 0)
                break;
        } else {
            word += *p;
        }
    }
}

bool Options::Has(const char* name) const {
    for (const std::string& word : words_)
        if (NameIs(word, name, nullptr))
            return true;
    return false;
}

std::string Options::Value(const char* name) const {
    std::string value;
    for (const std::string& word : words_) {
        std::string v;
        // Later words overwrite earlier ones, so the last occurrence wins.
        if (NameIs(word, name, &v))
            value = v;
    }
    return value;
}

std::vector<std::string> Options::Values(const char* name) const {
    std::vector<std::string> values;
    // Has is checked first, so an absent option gives no entries. A present option without '='
    // gives one empty entry, and "a,,b" gives three entries with the middle one empty.
    if (!Has(name))
        return values;
    const std::string text = Value(name);
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        values.push_back(
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return values;
}

}  // namespace Nimb
