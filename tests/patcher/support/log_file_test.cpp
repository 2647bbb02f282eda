// The analysis log file: folding of repeats, crash mode, UTF-16 files,
// numbered log paths and the LOG_FILE sink.
#include <gtest/gtest.h>

#include "patcher/support/log.h"
#include "patcher/support/log_file.h"
#include "test_util.h"

namespace {

using testutil::ScratchDir;
using testutil::Wide;

// Log folder settings are process-wide: each test sets its own and clears them.
class LogFileTest : public testing::Test {
protected:
    void SetUp() override {
        SetLogFolder(dir.wide() + u"/", u"logs");
        SetLogOverwrite(false);
    }
    void TearDown() override {
        DestroyAnalysisLog();
        SetLogFolder(u"", u"");
        SetLogOverwrite(false);
    }
    std::string Logged(const LogFile& log) {
        std::u16string p = log.GetPath();
        return testutil::ReadFile(std::string(p.begin(), p.end()));
    }
    ScratchDir dir;
};

TEST_F(LogFileTest, BuildLogPathNumbering) {
    std::u16string path;
    BuildLogPath(u"x.log", nullptr, path);
    EXPECT_EQ(path, dir.wide("logs/x.log"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "logs"));
    testutil::WriteFile(dir.path() / "logs" / "x.log", "");
    testutil::WriteFile(dir.path() / "logs" / "x_2.log", "");
    BuildLogPath(u"x.log", nullptr, path);
    EXPECT_EQ(path, dir.wide("logs/x_3.log"));

    testutil::WriteFile(dir.path() / "logs" / "name", "");
    BuildLogPath(u"name", nullptr, path);
    EXPECT_EQ(path, dir.wide("logs/name_2."));

    std::u16string sub = u"dumps\\today";
    BuildLogPath(u"crash.dmp", &sub, path);
    EXPECT_EQ(path, dir.wide("dumps/today/crash.dmp"));
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "dumps" / "today"));

    SetLogOverwrite(true);
    BuildLogPath(u"x.log", nullptr, path);
    EXPECT_EQ(path, dir.wide("logs/x.log"));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs" / "x.log"));

    // Cut at 259 characters: the numbered names would all be the same.
    SetLogOverwrite(false);
    SetLogFolder(u"", u"");
    std::u16string longName = dir.wide() + u"/" + std::u16string(300 - dir.wide().size(), u'n');
    std::string cut(longName.begin(), longName.begin() + kMaxLogPath);
    testutil::WriteFile(cut, "");
    BuildLogPath(longName, nullptr, path);
    EXPECT_EQ(path.size(), kMaxLogPath);
}

TEST_F(LogFileTest, FoldsRepeatedEntries) {
    LogFile log(u"fold.log");
    for (int i = 0; i < 3; ++i)
        log.WriteEntry(u"key", u"value");
    log.WriteEntry(u"key", u"other");
    log.WriteRaw("raw\r\n", 5);
    log.WriteRaw("key: other\r\n", 12);  // a raw line equal to the last entry is folded
    log.WriteRaw("raw\r\n", 5);          // raw lines are not remembered
    log.Close();
    EXPECT_EQ(log.GetPath(), dir.wide("logs/fold.log"));
    EXPECT_EQ(Logged(log),
              "\r\nkey: value\r\n[2 lines suppressed]\r\nkey: other\r\nraw\r\n[1 lines "
              "suppressed]\r\nraw\r\n");

    LogFile crash(u"crash.log");
    crash.SetCrashMode(true);
    crash.WriteEntry(u"k", u"v");
    crash.WriteEntry(u"k", u"v");
    EXPECT_EQ(Logged(crash), "\r\nk: v\r\nk: v\r\n");  // flushed on every write

    LogFile off(u"off.log");
    off.SetEnabled(false);
    off.WriteEntry(u"k", u"v");
    EXPECT_EQ(off.GetPath(), u"");
}

TEST_F(LogFileTest, PendingNoticeOnFlushAndFreshFiles) {
    LogFile log(u"a.log");
    log.WriteEntry(u"n", u"\u00E9");
    log.WriteEntry(u"n", u"\u00E9");
    log.Flush();
    EXPECT_EQ(Logged(log), "\r\nn: ?\r\n[1 lines suppressed]\r\n");

    // A new choice claims the next free name.
    std::u16string first = log.GetPath();
    log.Reopen();
    EXPECT_EQ(log.GetPath(), dir.wide("logs/a_2.log"));
    log.WriteEntry(u"n", u"2");
    log.Flush();
    EXPECT_EQ(Logged(log), "\r\nn: 2\r\n");
    EXPECT_EQ(testutil::ReadFile(std::string(first.begin(), first.end())),
              "\r\nn: ?\r\n[1 lines suppressed]\r\n");
}

TEST_F(LogFileTest, Utf16File) {
    LogFile log(u"w.log");
    bool opened = false;
    log.OpenWithEncoding(opened, true);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(log.IsUtf16());
    std::u16string text = u"\u00E9\u2026\r\n";
    // Wide lines are written as they are, and like raw lines never folded with each other.
    log.WriteWide(text.data(), text.size());
    log.WriteWide(text.data(), text.size());
    log.WriteEntry(u"k", u"v");
    log.Close();
    std::string expected = "\xFF\xFE";
    expected += std::string("\xE9\x00\x26\x20\r\x00\n\x00", 8);
    expected += std::string("\xE9\x00\x26\x20\r\x00\n\x00", 8);
    for (char c : std::string("k: v\r\n")) {
        expected += c;
        expected += '\0';
    }
    EXPECT_EQ(Logged(log), expected);
}

TEST_F(LogFileTest, AnalysisLogReceivesLogFileLines) {
    AnalysisLog(u"analysis.log");
    AnalysisLog(u"ignored.log");
    LogFile* log = GetAnalysisLog();
    ASSERT_NE(log, nullptr);
    testing::internal::CaptureStdout();
    LogPrintfTo(LOG_FILE, "line %d", 1);
    LogPrintfTo(LOG_FILE, "line %d", 1);
    LogPrintfTo(LOG_FILE | LOG_STDOUT, "line %d", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "line 2\n");
    FlushAnalysisLog();
    std::string text = Logged(*log);
    EXPECT_TRUE(text.starts_with("\r\nLocal time: ")) << text;
    EXPECT_NE(text.find("\r\nAnalysisLog: Build Version: 35673\r\nline 1\r\nline 1\r\nline 2\r\n"),
              std::string::npos)
        << text;
    EXPECT_GT(GetLogClockDate(), 20000101);

    // A resync within a second of the clock writes nothing.
    ResyncAnalysisLogClock(GetLogClockDate(), static_cast<float>(GetLogClockSeconds()));
    ResyncAnalysisLogClock(20300101, 5.0f);
    EXPECT_EQ(GetLogClockDate(), 20300101);
    EXPECT_NEAR(GetLogClockSeconds(), 5.0, 1.0);
    FlushAnalysisLog();
    text = Logged(*log);
    EXPECT_NE(text.find("Time resync: "), std::string::npos);
    EXPECT_EQ(text.find("Time resync: ", text.find("Time resync: ") + 1), std::string::npos);
}

}  // namespace

namespace {

TEST_F(LogFileTest, TimeStampsFollowTheLogClock) {
    // A clock a day and an hour past 31 Dec 2030 stamps 1 Jan 2031.
    ResyncAnalysisLogClock(20301231, 86400.0f + 3661.5f);
    SetLogTimeStamps(true);
    LogFile log(u"stamped.log");
    log.WriteEntry(u"k", u"v");
    log.Close();
    SetLogTimeStamps(false);
    std::string text = Logged(log);
    EXPECT_TRUE(text.starts_with("\r\n31.01.01  01:01:0")) << text;
    EXPECT_TRUE(text.ends_with("| k: v\r\n")) << text;
    EXPECT_EQ(text.size(), 2 + std::string("31.01.01  01:01:01.50| k: v\r\n").size()) << text;
}

}  // namespace
