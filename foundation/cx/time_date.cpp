// TTimeDate setters and formatting, and the millisecond clock.
#include "foundation/cx/time_date.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iomanip>
#include <limits>
#include <locale>
#include <mutex>
#include <sstream>
#include <string>

namespace {

constexpr int64_t kFileTimeMsTo1970 = 11644473588000;  // 12 s short of the true 11644473600000
constexpr uint64_t kFileTimeTicksTo1970 = 116444736000000000ull;

// Counts 100 ns ticks since 1970 and adds kFileTimeTicksTo1970, the 1601-to-1970 offset, to give a
// Windows file time.
uint64_t ClockFileTime() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return static_cast<uint64_t>(ns / 100) + kFileTimeTicksTo1970;
}

// Null means the system clock. Only the function pointer itself is shared, with relaxed ordering.
std::atomic<FileTimeSource> gSource{nullptr};

// std::localtime shares one result between threads.
std::mutex gLocalTimeLock;

// Rejects seconds that time_t cannot hold. It then copies the shared localtime result while
// holding the lock, so no other thread overwrites it first.
bool ToLocal(int64_t seconds, std::tm* out) {
    if (seconds < std::numeric_limits<std::time_t>::min() ||
        seconds > std::numeric_limits<std::time_t>::max())
        return false;
    std::time_t t = static_cast<std::time_t>(seconds);
    std::lock_guard<std::mutex> hold(gLocalTimeLock);
    const std::tm* tm = std::localtime(&t);
    if (!tm)
        return false;
    *out = *tm;
    return true;
}

}  // namespace

uint64_t SystemTimeAsFileTime() {
    FileTimeSource source = gSource.load(std::memory_order_relaxed);
    return source ? source() : ClockFileTime();
}

void SetFileTimeSource(FileTimeSource source) { gSource.store(source, std::memory_order_relaxed); }

int64_t FileTimeToMs1970(uint64_t fileTime) {
    // Divides down to milliseconds since 1601 and subtracts the short constant, so the 1970 epoch
    // gives 12000, not 0.
    return static_cast<int64_t>(fileTime / 10000) - kFileTimeMsTo1970;
}

int64_t GetTimeMs1970() { return FileTimeToMs1970(SystemTimeAsFileTime()); }

void TTimeDate::Store(int year, int month, int dayOfWeek, int day, int hour, int minute, int second,
                      int ms) {
    // Each part is masked to its field width, and the top byte is kept. An ms of 999 is stored as
    // 999 & 127 = 103, and a year above 4095 wraps.
    time_ = (time_ & 0xFF000000u) | (static_cast<uint32_t>(ms) & 0x7F) |
            (static_cast<uint32_t>(second) & 0x3F) << 7 |
            (static_cast<uint32_t>(minute) & 0x3F) << 13 |
            (static_cast<uint32_t>(hour) & 0x1F) << 19;
    date_ = (date_ & 0xFF000000u) | (static_cast<uint32_t>(dayOfWeek) & 0x7) |
            (static_cast<uint32_t>(day) & 0x1F) << 3 | (static_cast<uint32_t>(month) & 0xF) << 8 |
            (static_cast<uint32_t>(year) & 0xFFF) << 12;
}

void TTimeDate::SetToNow() {
    uint64_t ft = SystemTimeAsFileTime();
    // Uses the exact 1970 offset, not the 12 s one that GetTimeMs1970 applies, so the stored local
    // time follows the real clock.
    int64_t ms =
        static_cast<int64_t>(ft / 10000) - static_cast<int64_t>(kFileTimeTicksTo1970 / 10000);
    std::tm tm{};
    // Floors the seconds for times before 1970. For example, ms = -1500 gives -2 s here and millis
    // 500 below.
    if (!ToLocal(ms / 1000 - (ms % 1000 < 0 ? 1 : 0), &tm))
        return;
    int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
    Store(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday, tm.tm_hour, tm.tm_min,
          tm.tm_sec, millis);
}

void TTimeDate::SetFromTime64(int64_t seconds) {
    std::tm tm{};
    if (!ToLocal(seconds, &tm))
        return;
    Store(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday, tm.tm_hour, tm.tm_min,
          tm.tm_sec, 0);
}

namespace {

// The user's locale from the environment, as the short-date format follows
// it; the classic locale when the environment names none that exists.
const std::locale& UserLocale() {
    // Built once, on first use. std::locale("") throws when the environment names a locale that
    // does not exist.
    static const std::locale locale = [] {
        try {
            return std::locale("");
        } catch (const std::exception&) {
            return std::locale::classic();
        }
    }();
    return locale;
}

}  // namespace

const char* TTimeDate::Format() const {
    thread_local char text[256];
    std::tm tm{};
    // Only the packed fields are copied in, so the day of the year and the DST flag stay zero.
    tm.tm_year = Year() - 1900;
    tm.tm_mon = Month() - 1;
    tm.tm_mday = Day();
    tm.tm_wday = DayOfWeek();
    tm.tm_hour = Hour();
    tm.tm_min = Minute();
    tm.tm_sec = Second();
    std::string date;
    try {
        std::ostringstream out;
        out.imbue(UserLocale());
        out << std::put_time(&tm, "%x");
        if (out)
            date = out.str();
    } catch (const std::exception&) {
        date.clear();
    }
    // An unformattable date leaves just ", " before the time.
    size_t n = std::min(date.size(), sizeof text - 9);
    // n stops at 247, so ", HH:MM" (7 characters) and the NUL still fit in the 256 bytes.
    std::memcpy(text, date.data(), n);
    std::snprintf(text + n, sizeof text - n, ", %02d:%02d", Hour(), Minute());
    return text;
}
