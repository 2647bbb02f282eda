// The analysis log file with folding of repeated lines, the log folder
// settings, numbered log and dump file names, and the log clock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class BorinDataBufferFile;

class LogFile {
public:
    explicit LogFile(std::u16string name, std::u16string subfolder = std::u16string());
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // "name: value" as one line; a line equal to the previous one is only
    // counted, and the count written as "[n lines suppressed]" before the next.
    void WriteEntry(const std::u16string& name, const std::u16string& value);
    void WriteRaw(const void* bytes, size_t length);
    void WriteWide(const char16_t* text, size_t count);

    void Open();
    void OpenWithEncoding(bool& opened, bool utf16);
    // Claims a fresh file name for the next write.
    void ChooseFile();
    void Reopen();
    void Close();
    void Flush();

    void SetEnabled(bool enabled);
    // Every write is flushed and nothing is folded; meant for a crashing process.
    void SetCrashMode(bool crash);
    bool IsEnabled() const;
    bool IsCrashMode() const;
    bool IsUtf16() const;
    std::u16string GetPath() const;

private:
    bool ReadyToWrite();  // lock_ held
    void WriteLine(const std::string& narrow, const std::u16string* wide, bool entry);
    void WriteSuppressed();
    void WriteBytes(const std::string& narrow);

    mutable std::recursive_mutex lock_;
    std::string lastLine_;
    int32_t suppressed_ = 0;
    std::u16string name_;
    std::u16string subfolder_;
    std::u16string path_;
    std::unique_ptr<BorinDataBufferFile> file_;
    bool enabled_ = true;
    bool crashMode_ = false;
    bool utf16_ = false;
};

// Opens the process's analysis log once; later calls do nothing.
void AnalysisLog(const std::u16string& name);
LogFile* GetAnalysisLog();
void DestroyAnalysisLog();
void FlushAnalysisLog();

void SetLogFolder(const std::u16string& base, const std::u16string& defaultSubfolder);
void SetLogOverwrite(bool overwrite);
// Off unless a program turns it on: stamps each written line with the log clock.
void SetLogTimeStamps(bool on);

constexpr size_t kMaxLogPath = 259;
// The folder (created), then the name, numbered "_2.", "_3." ... before the
// extension until it names no existing file, unless overwriting is set.
void BuildLogPath(const std::u16string& name, const std::u16string* subfolder,
                  std::u16string& path);

// The log folder and the analysis log as the fault handler needs them: fixed
// texts kept current by SetLogFolder, SetLogOverwrite and the analysis log,
// read without a lock or an allocation.
constexpr size_t kMaxCrashLogPath = 1024;
struct CrashLogTargets {
    char folder[kMaxCrashLogPath] = {};      // disk form ending in "/"; empty: the current folder
    char folderText[kMaxCrashLogPath] = {};  // the same in Windows-1252, for log lines
    bool overwrite = false;
    char analysisLog[kMaxCrashLogPath] = {};  // the analysis log's disk path; empty when none
    bool analysisUtf16 = false;
};
const CrashLogTargets& GetCrashLogTargets();

void ResyncAnalysisLogClock(int32_t date, float seconds);
double GetLogClockSeconds();
double GetLogClockBase();
int32_t GetLogClockDate();

struct LocalTimeParts {
    int year, month, dayOfWeek, day, hour, minute, second, millisecond;
};
LocalTimeParts GetLocalTimeParts();
