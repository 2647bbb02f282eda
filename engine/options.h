// Nimb::Options: an engine option set, blank-separated words of the form
// "-Name" or "-Name=value" ("-NullRender", "-render=OpenGL",
// "-Compression=dxt1,dxt5"). Names compare without regard to case, and a
// leading '-' is not part of the name: "-Automip=none" answers for "AutoMip"
// as well as for "-AutoMip".
#pragma once

#include <string>
#include <vector>

namespace Nimb {

class Options {
public:
    // Adds every word of the text.
    void ProcessRaw(const char* text);
    bool Has(const char* name) const;
    // The text after "=" of the last option of that name; empty when absent
    // or when the option has no "=".
    std::string Value(const char* name) const;
    // Value split at ','; empty when absent.
    std::vector<std::string> Values(const char* name) const;
    const std::vector<std::string>& Words() const { return words_; }

private:
    std::vector<std::string> words_;
};

}  // namespace Nimb
