// Line and word reader over a data buffer.
#include "patcher/support/text_reader.h"

BorinResult DataBufferTextReader::Fail(BorinResult r) {
    if (firstFailure_ == BORINRESULT_OK)
        firstFailure_ = r;
    return r;
}

// A failed read before the line end is kept as the first failure. A failed read of the byte after
// the end is returned without being kept, since the line is already whole.
BorinResult DataBufferTextReader::ReadLine(std::string& line) {
    line.clear();
    char c = 0;
    for (;;) {
        if (BorinResult r = source_.Read(&c, 1))
            return Fail(r);
        if (c == '\r' || c == '\n')
            break;
        line.push_back(c);
    }
    char other = c == '\r' ? '\n' : '\r';
    char next = 0;
    if (BorinResult r = source_.Read(&next, 1))
        return r;
    if (next == other)
        return BORINRESULT_OK;
    // Otherwise the reader steps back one byte, so in "a\r\rb" the second CR then ends an empty
    // line of its own.
    return source_.SetPosition(source_.GetPosition() - 1);
}

BorinResult DataBufferTextReader::ReadWord(std::string& word) {
    word.clear();
    char c = 0;
    for (;;) {
        if (BorinResult r = source_.Read(&c, 1))
            return Fail(r);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            break;
        word.push_back(c);
    }
    if (c == ' ' || c == '\t') {
        do {
            if (BorinResult r = source_.Read(&c, 1))
                return r;
        } while (c == ' ' || c == '\t');
    }
    // Stepping back leaves a CR or LF that ended the word, or the first byte after the blanks, for
    // the next read.
    return source_.SetPosition(source_.GetPosition() - 1);
}
