// Packed date and time words, the millisecond clock's offset and the generator.
#include "foundation/cx/random.h"
#include "foundation/cx/time_date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace {

// One millisecond is 10000 ticks (see the SetToNow test). This tick count maps to 12000 ms from
// GetTimeMs1970, which is zero plus the clock's fixed 12-second offset.
constexpr uint64_t kTicksTo1970 = 116444736000000000ull;
// Shared by every FakeClockScope, so only one scope can be active at a time.
uint64_t gFakeFileTime = 0;
uint64_t FakeClock() { return gFakeFileTime; }

struct FakeClockScope {
    explicit FakeClockScope(uint64_t ft) {
        gFakeFileTime = ft;
        SetFileTimeSource(FakeClock);
    }
    // Passing nullptr removes the fake source when the scope ends.
    ~FakeClockScope() { SetFileTimeSource(nullptr); }
};

// C time of a local wall-clock time.
int64_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A value of -1 lets mktime choose whether daylight saving applies, so every case converts its
    // wall-clock fields correctly.
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

}  // namespace

// Day of week counts from Sunday = 0, so Wednesday 2012-02-15 is 3.
TEST(TimeDate, SetFromTime64FillsEveryField) {
    struct Case {
        int year, month, day, hour, minute, second;
        int dayOfWeek;
    } cases[] = {
        {2012, 2, 15, 12, 0, 0, 3}, {2011, 2, 15, 12, 0, 0, 2}, {2000, 2, 29, 23, 59, 58, 2},
        {1999, 12, 31, 0, 0, 1, 5}, {2038, 1, 19, 3, 14, 8, 2},
    };
    for (const auto& c : cases) {
        TTimeDate t;
        t.SetWords(0x7F, 0);  // leftover milliseconds are cleared
        t.SetFromTime64(LocalTime(c.year, c.month, c.day, c.hour, c.minute, c.second));
        EXPECT_EQ(t.Year(), c.year);
        EXPECT_EQ(t.Month(), c.month) << c.year;
        EXPECT_EQ(t.Day(), c.day) << c.year;
        EXPECT_EQ(t.DayOfWeek(), c.dayOfWeek) << c.year;
        EXPECT_EQ(t.Hour(), c.hour) << c.year;
        EXPECT_EQ(t.Minute(), c.minute) << c.year;
        EXPECT_EQ(t.Second(), c.second) << c.year;
        EXPECT_EQ(t.Milliseconds(), 0) << c.year;
    }
}

// Both setters rewrite only the low 24 bits of each word. A time that cannot be converted leaves
// both words untouched.
TEST(TimeDate, SettersKeepTheHighBytesAndBadTimesChangeNothing) {
    TTimeDate t;
    t.SetWords(0xAB000000u, 0xCD000000u);
    t.SetFromTime64(LocalTime(2012, 2, 15, 12, 0, 0));
    EXPECT_EQ(t.TimeWord() >> 24, 0xABu);
    EXPECT_EQ(t.DateWord() >> 24, 0xCDu);
    {
        FakeClockScope clock(kTicksTo1970);
        t.SetToNow();
    }
    EXPECT_EQ(t.TimeWord() >> 24, 0xABu);
    EXPECT_EQ(t.DateWord() >> 24, 0xCDu);

    TTimeDate before = t;
    t.SetFromTime64(INT64_MAX);
    EXPECT_EQ(t.TimeWord(), before.TimeWord());
    EXPECT_EQ(t.DateWord(), before.DateWord());
}

// Milliseconds are stored modulo 128: 250 gives 250 - 128 = 122, and 999 gives 999 - 7*128 = 103.
// The fields read back as 13:45:07 with no 12-second offset, and 2020-06-01 is a Monday, so the
// day of week is 1.
TEST(TimeDate, SetToNowKeepsMillisecondsModulo128) {
    int64_t seconds = LocalTime(2020, 6, 1, 13, 45, 7);
    struct Case {
        int ms, stored;
    } cases[] = {{250, 122}, {0, 0}, {127, 127}, {128, 0}, {999, 103}};
    for (const auto& c : cases) {
        FakeClockScope clock(static_cast<uint64_t>(seconds * 1000 + c.ms) * 10000 + kTicksTo1970);
        TTimeDate t;
        t.SetToNow();
        EXPECT_EQ(t.Hour(), 13);
        EXPECT_EQ(t.Minute(), 45);
        EXPECT_EQ(t.Second(), 7);
        EXPECT_EQ(t.DayOfWeek(), 1);
        EXPECT_EQ(t.Milliseconds(), c.stored) << c.ms;
    }
}

TEST(TimeDate, FormatGivesShortDateAndHoursMinutes) {
    TTimeDate t;
    t.SetFromTime64(LocalTime(2012, 2, 15, 9, 5, 33));
    // The short date follows the user's locale ("02/15/12" in the C locale).
    std::string text = t.Format();
    ASSERT_GE(text.size(), 9u);
    // The fixed tail is ", HH:MM" with zero-padded hours, and seconds are dropped.
    EXPECT_EQ(text.substr(text.size() - 7), ", 09:05") << text;
    std::string date = text.substr(0, text.size() - 7);
    EXPECT_NE(date.find("15"), std::string::npos) << text;
    EXPECT_NE(date.find("12"), std::string::npos) << text;
}

// GetTimeMs1970 adds 12000 ms. 9999 ticks truncate to 0 ms. 120000000 ticks is 12 s, so that case
// gives 0. File time 0 lies 11644473600000 ms before 1970, giving -11644473600000 + 12000.
TEST(Clock, GetTimeMs1970KeepsTheTwelveSecondOffset) {
    struct Case {
        uint64_t fileTime;
        int64_t ms;
    } cases[] = {
        {kTicksTo1970, 12000},         {kTicksTo1970 + 10000, 12001}, {kTicksTo1970 + 9999, 12000},
        {kTicksTo1970 - 120000000, 0}, {0, -11644473588000},
    };
    for (const auto& c : cases) {
        FakeClockScope clock(c.fileTime);
        EXPECT_EQ(GetTimeMs1970(), c.ms) << c.fileTime;
        EXPECT_EQ(FileTimeToMs1970(c.fileTime), c.ms) << c.fileTime;
    }
    int64_t now = GetTimeMs1970();
    int64_t exact = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The real clock must read about 12 s ahead, within one second.
    EXPECT_NEAR(static_cast<double>(now - exact), 12000.0, 1000.0);
}

TEST(Random, SeedMixAndSteps) {
    struct Case {
        int64_t ms;
        uint32_t seeded[4];
        uint32_t next[3];
    } cases[] = {
        {12000,
         {123462645u, 314684944u, 407492672u, 394831139u},
         {3474237548u, 3497719464u, 2259140415u}},
        {1355000000123,
         {2064704366u, 1854584752u, 1698276496u, 1807983747u},
         {2536780038u, 2889360231u, 76353364u}},
    };
    for (const auto& c : cases) {
        XorShift128 g;
        // The expected state and the next three outputs are fixed values for each seed in
        // milliseconds.
        g.Seed(c.ms);
        EXPECT_EQ((std::vector<uint32_t>{g.x, g.y, g.z, g.w}),
                  (std::vector<uint32_t>(c.seeded, c.seeded + 4)))
            << c.ms;
        for (uint32_t want : c.next)
            EXPECT_EQ(g.Next(), want) << c.ms;
    }
    // An all-zero state gets an odd w, so the first step is not stuck at zero.
    XorShift128 zero{0, 0, 0, 0};
    // Seeding with 0 from an all-zero state sets w to 1, so the generator does not stay at zero.
    zero.Seed(0);
    EXPECT_EQ(zero.w, 1u);
    EXPECT_NE(zero.Next(), 0u);
}

TEST(Random, SameMillisecondGivesTheSameSequence) {
    // Both seeds read the same fixed millisecond, so the two generators must produce identical
    // sequences.
    FakeClockScope clock(kTicksTo1970 + 16000000000000ull);
    XorShift128 a, b;
    a.Seed(GetTimeMs1970());
    b.Seed(GetTimeMs1970());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(a.Next(), b.Next());
    // The process-wide generator seeds itself and keeps going after a reseed.
    uint32_t first = RandomUInt32();
    // After the reseed, the next value must differ from the first one drawn.
    ReseedRandom();
    EXPECT_NE(RandomUInt32(), first);
}
