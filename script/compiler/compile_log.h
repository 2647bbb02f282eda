// GSCompiler::CompileLog: the lines of one compile's messages, in order.
#pragma once

#include <deque>
#include <string>

namespace GSCompiler {

class CompileLog {
public:
    // Lines are kept as given; some fixed messages carry their own leading or
    // trailing newline. False when out of memory.
    bool AddLine(const char* text);
    // The oldest line, or null when none is left; the text stays valid until
    // the next call.
    const char* PopLine();
    size_t Count() const { return lines_.size(); }
    // Moves every line to the end of target (null drops them).
    void MoveTo(CompileLog* target);

private:
    std::deque<std::string> lines_;
    std::string popped_;
};

}  // namespace GSCompiler
