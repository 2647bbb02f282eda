// Line and word reader over any data buffer. A read that fails inside a line
// is kept as the reader's first failure, which callers use to stop parsing.
#pragma once

#include <string>

#include "patcher/support/data_buffer.h"

class DataBufferTextReader {
public:
    explicit DataBufferTextReader(BorinDataBuffer& source) : source_(source) {}

    // One line without its end (CR, LF, CR LF or LF CR).
    [[nodiscard]] BorinResult ReadLine(std::string& line);
    // One word ended by a blank, tab, CR or LF; skips blanks and tabs after it.
    [[nodiscard]] BorinResult ReadWord(std::string& word);

    [[nodiscard]] BorinResult FirstFailure() const { return firstFailure_; }

private:
    [[nodiscard]] BorinResult Fail(BorinResult r);

    BorinDataBuffer& source_;
    BorinResult firstFailure_ = BORINRESULT_OK;
};
