// ResultsLog: the messages one command or asset-database operation produces,
// each with a severity, a text and an optional context property; its stream
// form, the process-wide registry by transaction id and field substitution.
//
// Stream form (little-endian): word 0, message count n, then n times
// {severity int32, text string record, property record}.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"
#include "foundation/data/data_lock.h"
#include "foundation/data/message_pipe.h"
#include "foundation/data/property.h"

class TStream;

// One "$(NAME)" field of a message; the name is upper case.
struct ResultField {
    Nimb::PString name;
    Nimb::PString value;
};

class ResultsLog : public NuMessageRecipient {
public:
    enum Severity : int32_t { kNote = 1, kWarning = 2, kError = 3, kResult = 4 };

    struct Message {
        int32_t severity = 0;
        Nimb::String text;
        VelmarPropertyRef property;
    };

    ResultsLog();
    ~ResultsLog() override;

    // Appends a message. An empty property takes the top of the context
    // stack. Each field fills its "$(NAME)" in the text. Returns 0.
    int AddMessage(int32_t severity, const VelmarPropertyRef& property, Nimb::String text,
                   const std::vector<ResultField>* fields = nullptr);
    // The same with the fields of a tag container (a Soup): each child's
    // upper-cased name and its text.
    template <class FieldSoup>
    int AddMessage(int32_t severity, const VelmarPropertyRef& property, Nimb::String text,
                   const FieldSoup* fields) {
        if (!fields)
            return AddMessage(severity, property, std::move(text));
        std::vector<ResultField> list;
        for (uint32_t i = 0, n = fields->CountTags(); i < n; ++i) {
            Nimb::PString name = fields->GetIndexedTagName(i);
            Nimb::PString value = fields->GetNamedString(name);
            list.push_back({Nimb::PStringCache::ToUpper(name), value});
        }
        return AddMessage(severity, property, std::move(text), &list);
    }

    void PushContextProperty(const VelmarPropertyRef& property);
    void PopContextProperty();

    // Copies the other log's messages and counts (both locks, this one first).
    void Assign(ResultsLog& other);
    // Writes the messages from first on and marks the log reported.
    void WriteToStream(TStream& stream, uint32_t first = 0);
    // Appends the messages of a stream form; a form whose word is not 0 adds
    // nothing. Reading stops once the stream runs dry.
    void ReadFromStream(TStream& stream);

    uint32_t GetMessageCount();
    // A copy of message i (empty when out of range).
    Message GetMessage(uint32_t index);
    int32_t GetWarningCount();
    int32_t GetErrorCount();
    int32_t GetResultCount();
    bool IsReported();
    void SetReported();

    CountedMutex& Lock() { return lock_; }

private:
    // Under the lock.
    void Append(int32_t severity, Nimb::String text, const VelmarPropertyRef& property);
    void NotifyUpdated();

    CountedMutex lock_;
    std::deque<Message> messages_;
    int32_t warnings_ = 0;
    int32_t errors_ = 0;
    int32_t results_ = 0;
    bool reported_ = true;
    std::vector<VelmarPropertyRef> context_;
};

// Replaces every "$(field)" of text, found without regard to case, by value;
// the search goes on after each inserted value.
void ReplaceField(const char* value, Nimb::AnsiString& text, const char* field);

// The registry by transaction id; it never calls into a log.
void RegisterResultsLog(uint32_t id, ResultsLog* log);
void UnregisterResultsLog(uint32_t id);
// Removes every id that leads to log (a log kept registered past its
// transaction leaves this way when the work that owns it ends).
void UnregisterResultsLogEntries(const ResultsLog* log);
ResultsLog* FindResultsLog(uint32_t id);
