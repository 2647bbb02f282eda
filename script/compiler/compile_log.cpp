// The compile log's line queue.
#include "script/compiler/compile_log.h"

#include <new>

namespace GSCompiler {

// A null text is queued as an empty line; when the copy cannot be allocated the queue is left as
// it was and the caller gets false.
bool CompileLog::AddLine(const char* text) {
    try {
        lines_.emplace_back(text ? text : "");
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

const char* CompileLog::PopLine() {
    if (lines_.empty())
        return nullptr;
    // Swapping into popped_ keeps the returned text alive after the front entry is removed, until
    // the next PopLine swaps again.
    popped_.swap(lines_.front());
    lines_.pop_front();
    return popped_.c_str();
}

void CompileLog::MoveTo(CompileLog* target) {
    for (std::string& line : lines_)
        if (target)
            (void)target->AddLine(line.c_str());
    lines_.clear();
}

}  // namespace GSCompiler
