// Results log messages, counts, stream form and registry.
#include "foundation/data/results_log.h"

#include <cstring>
#include <map>
#include <string>

#include "engine/kernel/sync.h"
#include "foundation/data/tstream.h"

namespace {

// Holds raw pointers and owns none of the logs; each function below takes the lock before touching
// the map.
struct Registry {
    Nimb::CriticalSection lock;
    std::map<uint32_t, ResultsLog*> logs;
};

Registry& TheRegistry() {
    // Never destroyed: logs may be released while statics are torn down.
    static Registry* registry = new Registry;
    return *registry;
}

// Scans the whole map because one log may sit under several ids; erase returns the next iterator,
// which keeps the loop valid.
void RemoveFromRegistry(const ResultsLog* log) {
    Registry& r = TheRegistry();
    Nimb::SingleLock hold(&r.lock, true);
    for (auto it = r.logs.begin(); it != r.logs.end();) {
        if (it->second == log)
            it = r.logs.erase(it);
        else
            ++it;
    }
}

}  // namespace

// A second registration of the same id replaces the earlier pointer.
void RegisterResultsLog(uint32_t id, ResultsLog* log) {
    Registry& r = TheRegistry();
    Nimb::SingleLock hold(&r.lock, true);
    r.logs[id] = log;
}

void UnregisterResultsLog(uint32_t id) {
    Registry& r = TheRegistry();
    Nimb::SingleLock hold(&r.lock, true);
    r.logs.erase(id);
}

void UnregisterResultsLogEntries(const ResultsLog* log) { RemoveFromRegistry(log); }

// Null for an unknown id.
ResultsLog* FindResultsLog(uint32_t id) {
    Registry& r = TheRegistry();
    Nimb::SingleLock hold(&r.lock, true);
    auto it = r.logs.find(id);
    return it == r.logs.end() ? nullptr : it->second;
}

// Example: text "Got $(n) of $(N)" with field "N" and value "4" gives "Got 4 of 4", since the
// search ignores case; a null value deletes each token, and a null field changes nothing.
void ReplaceField(const char* value, Nimb::AnsiString& text, const char* field) {
    if (!field)
        return;
    const std::string token = std::string("$(") + field + ")";
    const uint32_t valueLength = value ? static_cast<uint32_t>(std::strlen(value)) : 0;
    uint32_t start = 0;
    for (;;) {
        const int at = text.FindIgnoreCase(token.c_str(), start);
        if (at < 0)
            return;
        // Example: a token at 6 replaced by "abc" resumes the search at 9.
        text.Del(static_cast<uint32_t>(at), static_cast<uint32_t>(token.size()));
        if (valueLength)
            text.Ins(value, static_cast<uint32_t>(at));
        // A value that holds the field itself is not expanded again.
        start = static_cast<uint32_t>(at) + valueLength;
    }
}

ResultsLog::ResultsLog() = default;

// Leaves the registry first, so FindResultsLog no longer returns this log during teardown;
// listeners hear of the destruction under the lock while the lists still hold their contents, and
// the pipes close only after the lock is released.
ResultsLog::~ResultsLog() {
    RemoveFromRegistry(this);
    {
        CXLockGuard hold(lock_);
        NuMessageData destroyed(ListDestroyedMessage(), this);
        Broadcast(destroyed);
        context_.clear();
        messages_.clear();
    }
    CloseAllPipes();
}

// The caller holds the lock. Notes and unknown severities raise no count; each append marks the
// log unreported.
void ResultsLog::Append(int32_t severity, Nimb::String text, const VelmarPropertyRef& property) {
    Message& m = messages_.emplace_back();
    m.severity = severity;
    m.text = std::move(text);
    m.property = property;
    switch (severity) {
    case kWarning:
        ++warnings_;
        break;
    case kError:
        ++errors_;
        break;
    case kResult:
        ++results_;
        break;
    default:
        break;
    }
    reported_ = false;
}

void ResultsLog::NotifyUpdated() {
    NuMessageData updated(ListUpdatedMessage(), this);
    Broadcast(updated);
}

// An explicit property wins; a null one takes the top of the context stack, or stays null when the
// stack is empty. Fields apply in order, so a later field fills a token that an earlier field's
// value inserted.
int ResultsLog::AddMessage(int32_t severity, const VelmarPropertyRef& property, Nimb::String text,
                           const std::vector<ResultField>* fields) {
    CXLockGuard hold(lock_);
    const VelmarPropertyRef& context =
        !property.IsNull() || context_.empty() ? property : context_.back();
    if (fields) {
        for (const ResultField& f : *fields)
            ReplaceField(f.value.c_str(), text, f.name.c_str());
    }
    Append(severity, std::move(text), context);
    NotifyUpdated();
    return 0;
}

// Until the matching pop, messages added with a null property take this one; popping an empty
// stack does nothing.
void ResultsLog::PushContextProperty(const VelmarPropertyRef& property) {
    CXLockGuard hold(lock_);
    context_.push_back(property);
}

void ResultsLog::PopContextProperty() {
    CXLockGuard hold(lock_);
    if (!context_.empty())
        context_.pop_back();
}

// The self check keeps one lock from being taken twice; the context stack is not copied and
// nothing is broadcast.
void ResultsLog::Assign(ResultsLog& other) {
    if (&other == this)
        return;
    CXLockGuard mine(lock_);
    CXLockGuard theirs(other.lock_);
    messages_ = other.messages_;
    warnings_ = other.warnings_;
    errors_ = other.errors_;
    results_ = other.results_;
    reported_ = false;
}

// With 10 messages, first 7 writes a count of 3 and messages 7 to 9; first 12 is clamped to 10 and
// writes a count of 0. The log is marked reported even when only a tail went out.
void ResultsLog::WriteToStream(TStream& stream, uint32_t first) {
    CXLockGuard hold(lock_);
    const uint32_t total = static_cast<uint32_t>(messages_.size());
    if (first > total)
        first = total;
    stream.WriteInt32(0);
    stream.WriteInt32(static_cast<int32_t>(total - first));
    for (uint32_t i = first; i < total; ++i) {
        const Message& m = messages_[i];
        stream.WriteInt32(m.severity);
        stream.WriteString(m.text);
        VelmarProperty::WriteToStream(stream, m.property);
    }
    reported_ = true;
}

void ResultsLog::ReadFromStream(TStream& stream) {
    CXLockGuard hold(lock_);
    int32_t format = 1;
    // The default of 1 means a stream too short to hold the word adds nothing; messages are
    // appended to those already held.
    stream.ReadInt32(format, 1);
    if (format == 0) {
        int32_t count = 0;
        stream.ReadInt32(count, 0);
        // The count is not trusted: once a message runs short every later
        // one would read empty, so reading stops at the end of the bytes.
        // The error word cannot tell: a file stream latches one as soon as
        // its read-ahead reaches the end, before any message is read.
        const int64_t end = stream.GetSize();
        for (int32_t i = 0; i < count && stream.Tell() < end; ++i) {
            int32_t severity = 0;
            stream.ReadInt32(severity, 0);
            Nimb::String text;
            stream.ReadString(text);
            VelmarPropertyRef property;
            VelmarProperty::ReadFromStream(stream, property);
            Append(severity, std::move(text), property);
        }
    }
    reported_ = false;
    NotifyUpdated();
}

uint32_t ResultsLog::GetMessageCount() {
    CXLockGuard hold(lock_);
    return static_cast<uint32_t>(messages_.size());
}

// A copy, so it stays valid after the lock is released.
ResultsLog::Message ResultsLog::GetMessage(uint32_t index) {
    CXLockGuard hold(lock_);
    return index < messages_.size() ? messages_[index] : Message();
}

int32_t ResultsLog::GetWarningCount() {
    CXLockGuard hold(lock_);
    return warnings_;
}

int32_t ResultsLog::GetErrorCount() {
    CXLockGuard hold(lock_);
    return errors_;
}

int32_t ResultsLog::GetResultCount() {
    CXLockGuard hold(lock_);
    return results_;
}

bool ResultsLog::IsReported() {
    CXLockGuard hold(lock_);
    return reported_;
}

void ResultsLog::SetReported() {
    CXLockGuard hold(lock_);
    reported_ = true;
}
