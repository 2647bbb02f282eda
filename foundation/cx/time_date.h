// TTimeDate, the packed local date and time (two 32-bit words of bit fields),
// and the program's millisecond clock.
//
// Time word: bits 0-6 milliseconds modulo 128, 7-12 second, 13-18 minute,
// 19-23 hour. Date word: bits 0-2 day of week (0 = Sunday), 3-7 day,
// 8-11 month, 12-23 year. Bits 24-31 of both words are kept by every setter.
#pragma once

#include <cstdint>

class TTimeDate {
public:
    TTimeDate() = default;
    TTimeDate(const TTimeDate&) = default;
    TTimeDate& operator=(const TTimeDate&) = default;
    virtual ~TTimeDate() = default;

    void SetToNow();
    // Seconds since 1970-01-01 UTC, shown in local time; a time the C library
    // cannot convert leaves the value unchanged.
    void SetFromTime64(int64_t seconds);
    // "<locale short date>, HH:MM" in a per-thread buffer overwritten by the next call.
    const char* Format() const;

    uint32_t TimeWord() const { return time_; }
    uint32_t DateWord() const { return date_; }
    void SetWords(uint32_t time, uint32_t date) {
        time_ = time;
        date_ = date;
    }

    int Milliseconds() const { return static_cast<int>(time_ & 0x7F); }
    int Second() const { return static_cast<int>((time_ >> 7) & 0x3F); }
    int Minute() const { return static_cast<int>((time_ >> 13) & 0x3F); }
    int Hour() const { return static_cast<int>((time_ >> 19) & 0x1F); }
    int DayOfWeek() const { return static_cast<int>(date_ & 0x7); }
    int Day() const { return static_cast<int>((date_ >> 3) & 0x1F); }
    int Month() const { return static_cast<int>((date_ >> 8) & 0xF); }
    int Year() const { return static_cast<int>((date_ >> 12) & 0xFFF); }

private:
    void Store(int year, int month, int dayOfWeek, int day, int hour, int minute, int second,
               int ms);

    uint32_t time_ = 0;
    uint32_t date_ = 0;
};

// Milliseconds since 1970-01-01 UTC plus 12000: the clock has always run 12 s
// ahead, and stored time stamps and peers rely on that offset.
int64_t GetTimeMs1970();
// The same conversion for a Windows file time (100 ns units since 1601-01-01 UTC).
int64_t FileTimeToMs1970(uint64_t fileTime);

// The system clock as a Windows file time; tests may replace the source
// (null restores the system clock).
using FileTimeSource = uint64_t (*)();
uint64_t SystemTimeAsFileTime();
void SetFileTimeSource(FileTimeSource source);
