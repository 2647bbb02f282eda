// A program-log file for tests: installed with Nimb::Log::SetFile, it
// collects every line written into a string.
#pragma once

#include <cstddef>
#include <string>

#include "engine/kernel/log.h"

namespace test_log {

struct CaptureLog : Nimb::LogFile {
    explicit CaptureLog(std::string& sink) : out(sink) {}
    void Write(const void* bytes, std::size_t n) override {
        out.append(static_cast<const char*>(bytes), n);
    }
    void Flush() override {}
    void Commit() override {}
    std::string& out;
};

}  // namespace test_log
