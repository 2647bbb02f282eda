// The analysis log file, log paths and the log clock.
#include "patcher/support/log_file.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "patcher/support/file_buffer.h"
#include "patcher/support/file_utils.h"
#include "patcher/support/log.h"
#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"
#include "platform/clock.h"
#include "platform/local_time.h"

namespace {

// Holds the state that log paths, time stamps and the log clock share. base and defaultSubfolder
// form the folder, and overwrite picks between replacing a file and numbering its name. clockDate
// is a yyyymmdd number, and clockBase is the counter time in seconds at local midnight of that
// date, so GetLogClockSeconds gives the seconds since that midnight.
struct LogSettings {
    std::u16string base;
    std::u16string defaultSubfolder;
    bool overwrite = false;
    bool timeStamps = false;
    int32_t clockDate = 0;
    double clockBase = 0;
};

// Built on first use, and it has no lock of its own.
LogSettings& Settings() {
    static LogSettings settings;
    return settings;
}

// Guarded by the console lock.
LogFile* g_analysisLog = nullptr;

// Two copies: the fault handler reads the current one while the next is filled.
CrashLogTargets g_crashTargets[2];
// Index of the copy the fault handler reads; it changes only after the other copy has been filled
// completely.
std::atomic<int> g_crashCurrent{0};

// Keeps two publishers from filling the same spare copy at once.
std::mutex& CrashTargetsLock() {
    static std::mutex lock;
    return lock;
}

// Copies the text with its terminator. The text must be shorter than the buffer: 1023 characters
// fit, while 1024 leave an empty entry.
void CopyText(char (&out)[kMaxCrashLogPath], const std::string& text) {
    // A path too long for the buffer is left out rather than cut to another name.
    if (text.size() >= kMaxCrashLogPath) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, text.c_str(), text.size() + 1);
}

// Declared here because its body sits in the anonymous namespace further down, after
// BuildLogPath's neighbours.
std::u16string LogFolderOf(const std::u16string* subfolder);

// Refreshes what the fault handler reads; analysisLog null leaves the
// analysis log's entry as it is.
void PublishCrashTargets(const LogFile* analysisLog, bool dropAnalysisLog = false) {
    std::lock_guard<std::mutex> hold(CrashTargetsLock());
    // Fills the copy the handler is not reading.
    const int next = 1 - g_crashCurrent.load();
    CrashLogTargets& t = g_crashTargets[next];
    // Starts from the current copy, so a field that is not refreshed, such as the analysis log
    // entry when analysisLog is null, keeps its value.
    t = g_crashTargets[1 - next];
    const std::u16string folder = LogFolderOf(nullptr);
    std::string disk;
    if (!BorinUtil::ToFileSystemPath(folder, disk))
        disk.clear();
    CopyText(t.folder, disk);
    // When the folder has no disk form, the text form is emptied too, so the two entries always
    // agree.
    CopyText(t.folderText, disk.empty() ? std::string() : ToCp1252(folder));
    t.overwrite = Settings().overwrite;
    if (dropAnalysisLog) {
        t.analysisLog[0] = '\0';
    } else if (analysisLog) {
        std::string log;
        if (!BorinUtil::ToFileSystemPath(analysisLog->GetPath(), log))
            log.clear();
        CopyText(t.analysisLog, log);
        t.analysisUtf16 = analysisLog->IsUtf16();
    }
    // Switched last, so the handler never sees a half-filled copy.
    g_crashCurrent.store(next);
}

// A numbered name that the 259-character cut makes repeat would never be free.
constexpr int kMaxLogNumber = 100000;

// Seconds on the platform counter; only differences from clockBase carry meaning.
double CounterSeconds() {
    return static_cast<double>(platform::ClockCounter()) /
           static_cast<double>(platform::ClockFrequency());
}

// Keeps the first kMaxLogPath (259) UTF-16 units.
std::u16string Cut(std::u16string text) {
    if (text.size() > kMaxLogPath)
        text.resize(kMaxLogPath);
    return text;
}

std::u16string Utf16Of(const std::string& narrow) { return Cp1252ToWide(narrow); }

// Produces "YY.MM.DD  HH:MM:SS.hh| " from the log clock. Whole days past clockDate move the date
// forward: 90061.25 seconds gives days 1 and rest 3661.25, which is hundredths 366125 and prints
// as 01:01:01.25 on the day after clockDate.
std::string TimeStamp() {
    double seconds = GetLogClockSeconds();
    double days = std::floor(seconds / 86400.0);
    double rest = seconds - days * 86400.0;
    int32_t date = GetLogClockDate();
    using namespace std::chrono;
    // Splits the yyyymmdd number into year, month and day; sys_days then carries the day count
    // across month and year ends.
    year_month_day ymd{year{date / 10000}, month{static_cast<unsigned>(date / 100 % 100)},
                       day{static_cast<unsigned>(date % 100)}};
    ymd = year_month_day{sys_days{ymd} + std::chrono::days{static_cast<int>(days)}};
    auto hundredths = static_cast<int64_t>(rest * 100.0);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%02d.%02u.%02u  %02d:%02d:%02d.%02d| ",
                  static_cast<int>(ymd.year()) % 100, static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(hundredths / 360000),
                  static_cast<int>(hundredths / 6000 % 60), static_cast<int>(hundredths / 100 % 60),
                  static_cast<int>(hundredths % 100));
    return stamp;
}

}  // namespace

// ---- LogFile -------------------------------------------------------------

LogFile::LogFile(std::u16string name, std::u16string subfolder)
    : name_(std::move(name)), subfolder_(std::move(subfolder)) {}

// Closing first writes any pending "[n lines suppressed]" notice.
LogFile::~LogFile() { Close(); }

// The log has nowhere to report a failed write of its own: it goes on with
// the next line.
void LogFile::WriteBytes(const std::string& narrow) {
    // Narrow mode writes the Windows-1252 bytes as they are; UTF-16 mode converts and writes each
    // unit low byte first.
    if (!utf16_) {
        (void)file_->Write(narrow.data(), static_cast<uint32_t>(narrow.size()));
        return;
    }
    std::u16string wide = Utf16Of(narrow);
    std::string bytes(wide.size() * 2, '\0');
    for (size_t i = 0; i < wide.size(); ++i) {
        bytes[2 * i] = static_cast<char>(wide[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(wide[i] >> 8);
    }
    (void)file_->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// With no file open, the count is kept for a later notice rather than lost.
void LogFile::WriteSuppressed() {
    if (suppressed_ == 0 || !file_)
        return;
    char notice[64];
    std::snprintf(notice, sizeof notice, "[%d lines suppressed]\r\n", suppressed_);
    WriteBytes((Settings().timeStamps ? TimeStamp() : std::string()) + notice);
    suppressed_ = 0;
}

// The shared tail of the write operations: fold a repeat of the last entry
// line, or write the notice and the line. Only entries become the line that
// later ones are compared with. `wide` is the UTF-16 text of a wide write,
// written as it is in UTF-16 mode.
void LogFile::WriteLine(const std::string& narrow, const std::u16string* wide, bool entry) {
    // Compares the whole line, its "\r\n" included, with the last entry line. If "A: 1" is written
    // three times, the second and third are only counted, and the next different line is preceded
    // by "[2 lines suppressed]". Crash mode writes every line.
    if (narrow == lastLine_ && !crashMode_) {
        ++suppressed_;
        return;
    }
    if (entry)
        lastLine_ = narrow;
    // Written before the new line, so the notice sits between the folded repeats and the line that
    // ended them.
    WriteSuppressed();
    std::string stamp = Settings().timeStamps ? TimeStamp() : std::string();
    // The stamp goes through WriteBytes, and the wide text is written in its own units, so
    // characters outside Windows-1252 keep their form in the file.
    if (utf16_ && wide) {
        WriteBytes(stamp);
        std::string bytes(wide->size() * 2, '\0');
        for (size_t i = 0; i < wide->size(); ++i) {
            bytes[2 * i] = static_cast<char>((*wide)[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<char>((*wide)[i] >> 8);
        }
        (void)file_->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
    } else {
        WriteBytes(stamp + narrow);
    }
    // In crash mode each line reaches the disk before the call returns.
    if (crashMode_)
        file_->Flush();
}

// Whether an entry may be written now, opening the file on first use.
bool LogFile::ReadyToWrite() {
    // A failed Open leaves file_ null and the line is dropped; the next write tries to open again.
    if (!enabled_)
        return false;
    if (!file_)
        Open();
    return file_ != nullptr;
}

void LogFile::WriteEntry(const std::u16string& name, const std::u16string& value) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!ReadyToWrite())
        return;
    WriteLine(ToCp1252(name) + ": " + ToCp1252(value) + "\r\n", nullptr, true);
}

void LogFile::WriteRaw(const void* bytes, size_t length) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!ReadyToWrite())
        return;
    // Not an entry, so it never becomes lastLine_, but it is still folded when it equals the last
    // entry line.
    WriteLine(std::string(static_cast<const char*>(bytes), length), nullptr, false);
}

void LogFile::WriteWide(const char16_t* text, size_t count) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::u16string wide(text, count);
    // The lock is recursive, so passing on to WriteRaw while holding it is allowed.
    if (!utf16_) {
        std::string narrow = ToCp1252(wide);
        WriteRaw(narrow.data(), narrow.size());
        return;
    }
    if (!ReadyToWrite())
        return;
    // The narrow form is used only for the fold comparison and for the notice's placement.
    WriteLine(ToCp1252(wide), &wide, false);
}

void LogFile::Open() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!enabled_ || file_)
        return;
    // The file name is claimed lazily on the first open.
    if (path_.empty())
        ChooseFile();
    auto file =
        std::make_unique<BorinDataBufferFile>(path_, BorinDataBufferFile::AccessUpdateOrCreate);
    // Lines go behind what the file holds, or not at all.
    if (!file->IsOpen() || file->SetPosition(file->GetSize()) != BORINRESULT_OK)
        return;
    file_ = std::move(file);
    // Lets the fault handler know the analysis log's path once the file exists.
    if (this == g_analysisLog)
        PublishCrashTargets(this);
}

void LogFile::OpenWithEncoding(bool& opened, bool utf16) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // An already open file counts as opened whatever its encoding, and utf16_ is left unchanged.
    if (file_) {
        opened = true;
        return;
    }
    opened = false;
    utf16_ = utf16;
    if (path_.empty())
        ChooseFile();
    auto file =
        std::make_unique<BorinDataBufferFile>(path_, BorinDataBufferFile::AccessUpdateOrCreate);
    if (!file->IsOpen())
        return;
    // The two marker bytes go at offset 0, and then the position moves to the end so lines are
    // appended.
    if (utf16 &&
        (file->SetPosition(0) != BORINRESULT_OK || file->Write("\xFF\xFE", 2) != BORINRESULT_OK))
        return;
    if (file->SetPosition(file->GetSize()) != BORINRESULT_OK)
        return;
    file_ = std::move(file);
    opened = true;
    if (this == g_analysisLog)
        PublishCrashTargets(this);
}

void LogFile::ChooseFile() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!enabled_)
        return;
    // Closing means the next write opens the newly chosen path.
    Close();
    // Builds and tries to create a name up to five times; path_ holds the last name built even if
    // every try fails.
    for (int attempt = 0; attempt < 5; ++attempt) {
        BuildLogPath(name_, subfolder_.empty() ? nullptr : &subfolder_, path_);
        if (BorinUtil::CreateNewLogFile(path_))
            break;
    }
}

void LogFile::Reopen() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (enabled_)
        ChooseFile();
}

void LogFile::Close() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The pending count is written out before the file goes away.
    WriteSuppressed();
    file_.reset();
}

void LogFile::Flush() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!file_)
        return;
    file_->Flush();
    // The notice is written even though the fold goes on: lastLine_ is kept, so a later repeat is
    // still counted.
    if (suppressed_ > 0) {
        WriteSuppressed();
        file_->Flush();
    }
}

void LogFile::SetEnabled(bool enabled) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    enabled_ = enabled;
    if (enabled)
        Open();
    else
        Close();
}

void LogFile::SetCrashMode(bool crash) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    crashMode_ = crash;
    // Writes out any pending notice and buffered data when crash mode starts.
    if (crash)
        Flush();
}

bool LogFile::IsEnabled() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return enabled_;
}

bool LogFile::IsCrashMode() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return crashMode_;
}

bool LogFile::IsUtf16() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return utf16_;
}

std::u16string LogFile::GetPath() const {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return path_;
}

// ---- the analysis log ----------------------------------------------------

void AnalysisLog(const std::u16string& name) {
    // The console lock guards g_analysisLog, and every return path releases it.
    LockConsole();
    if (g_analysisLog) {
        UnlockConsole();
        return;
    }
    platform::LocalTime t = platform::CurrentLocalTime();
    Settings().clockDate = t.year * 10000 + t.month * 100 + t.day;
    // For example, at 14:30:00.5 local time with the counter at 1000.0 seconds, the base is 1000.0
    // - 52200.5 = -51200.5.
    Settings().clockBase =
        CounterSeconds() - (t.hour * 3600.0 + t.minute * 60.0 + t.second + t.millisecond * 0.001);
    g_analysisLog = new LogFile(name);
    char when[32];
    std::snprintf(when, sizeof when, "%02d/%02d/%02d %02d:%02d:%02d", t.month, t.day, t.year % 100,
                  t.hour, t.minute, t.second);
    std::string whenText = when;
    // The first entry opens the file through ReadyToWrite, which also publishes it to the fault
    // handler.
    g_analysisLog->WriteEntry(u"Local time", std::u16string(whenText.begin(), whenText.end()));
    g_analysisLog->WriteEntry(u"AnalysisLog: Build Version", u"35673");
    UnlockConsole();
}

// Only the read is guarded; the pointer is used after the lock is released.
LogFile* GetAnalysisLog() {
    LockConsole();
    LogFile* log = g_analysisLog;
    UnlockConsole();
    return log;
}

void DestroyAnalysisLog() {
    LockConsole();
    // Deleting writes any pending notice and closes the file; a null pointer is allowed.
    delete g_analysisLog;
    g_analysisLog = nullptr;
    // Clears the fault handler's analysis log path.
    PublishCrashTargets(nullptr, true);
    UnlockConsole();
}

void FlushAnalysisLog() {
    LockConsole();
    if (g_analysisLog)
        g_analysisLog->Flush();
    UnlockConsole();
}

void SetLogFolder(const std::u16string& base, const std::u16string& defaultSubfolder) {
    // Each part is cut here, and LogFolderOf cuts the joined folder again.
    Settings().base = Cut(base);
    Settings().defaultSubfolder = Cut(defaultSubfolder);
    PublishCrashTargets(nullptr);
}

void SetLogOverwrite(bool overwrite) {
    Settings().overwrite = overwrite;
    PublishCrashTargets(nullptr);
}

// Read without a lock; the index always names a fully written copy.
const CrashLogTargets& GetCrashLogTargets() { return g_crashTargets[g_crashCurrent.load()]; }

void SetLogTimeStamps(bool on) { Settings().timeStamps = on; }

namespace {

// The folder log files go to, "/"-separated and ending in "/"; empty for the
// current folder.
std::u16string LogFolderOf(const std::u16string* subfolder) {
    const LogSettings& s = Settings();
    std::u16string folder = s.base;
    // The parts are joined without a separator: base "logs\" and subfolder "run" give "logs/run/".
    // A null or empty subfolder falls back to the default.
    folder += subfolder && !subfolder->empty() ? *subfolder : s.defaultSubfolder;
    folder = Cut(folder);
    BorinUtil::NormalizePathSeparators(folder, u'/');
    if (!folder.empty() && folder.back() != u'/')
        folder += u'/';
    return folder;
}

}  // namespace

void BuildLogPath(const std::u16string& name, const std::u16string* subfolder,
                  std::u16string& path) {
    const LogSettings& s = Settings();
    const std::u16string folder = LogFolderOf(subfolder);
    // Creates the folder so the file can be created inside it.
    if (!folder.empty())
        (void)MakeDirectory(folder);  // a failure shows when the file is created
    std::u16string full = Cut(folder + name);
    // With overwrite set, the existing file is removed and the plain name is reused.
    if (s.overwrite) {
        path = full;
        (void)BorinUtil::RemoveFile(full);  // the file is created afresh either way
        return;
    }
    path = full;
    std::string stem = BorinUtil::StripExtension(full);
    std::string extension = BorinUtil::GetExtension(full);
    // Tries "name_2.ext", then "_3" and so on while the path exists. The loop stops at
    // kMaxLogNumber, or when cutting to 259 units makes the next name the same as the current one.
    for (int n = 2; BorinUtil::FileExists(path) && n <= kMaxLogNumber; ++n) {
        std::u16string next = Cut(Cp1252ToWide(stem + "_" + std::to_string(n) + "." + extension));
        if (next == path)
            break;
        path = std::move(next);
    }
}

void ResyncAnalysisLogClock(int32_t date, float seconds) {
    LogSettings& s = Settings();
    double now = GetLogClockSeconds();
    // Does nothing when the date matches and the clocks differ by at most one second.
    if (date == s.clockDate && std::fabs(now - seconds) <= 1.0)
        return;
    char text[128];
    // Logs "oldDate:oldSeconds -> newDate:newSeconds" before the clock is moved.
    std::snprintf(text, sizeof text, "%d:%d -> %d:%d", s.clockDate, static_cast<int>(now), date,
                  static_cast<int>(seconds));
    std::string t = text;
    if (LogFile* log = GetAnalysisLog())
        log->WriteEntry(u"Time resync", std::u16string(t.begin(), t.end()));
    s.clockDate = date;
    // Rebases the clock so GetLogClockSeconds returns the given seconds now.
    s.clockBase = CounterSeconds() - seconds;
}

// Can go past 86400; TimeStamp turns the extra days into dates.
double GetLogClockSeconds() { return CounterSeconds() - Settings().clockBase; }

double GetLogClockBase() { return Settings().clockBase; }

int32_t GetLogClockDate() { return Settings().clockDate; }

// Reads the platform's local time afresh, apart from the log clock.
LocalTimeParts GetLocalTimeParts() {
    platform::LocalTime t = platform::CurrentLocalTime();
    return {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.millisecond};
}
