// VETLib::ErrorHandler: the process-wide collector of the asset checker's
// findings. A finding is a finished text (the caller looked its key up and
// filled its fields) with a severity and at most one owner, a checked
// container or tag. Repeated findings are dropped; the rest stay in
// insertion order until the validation entry copies and clears them.
//
// Owners are kept as identities: every checked container and tag takes a
// number from NextCheckerOwnerId that no later object gets again, so a record
// left behind by a destroyed owner never matches a new object that happens to
// live at the same address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/kernel/pstring.h"

namespace VETLib {

class Container;
class Tag;

// A fresh owner identity, never 0 and never handed out twice in a process.
uint64_t NextCheckerOwnerId();

// The severities a record carries (1 is never used).
enum ErrorSeverity : int32_t { kSeverityMessage = 0, kSeverityWarning = 2, kSeverityError = 3 };

struct ErrorRecord {
    uint64_t container = 0;  // owner identity, 0 when none
    uint64_t tag = 0;        // at most one of the two is set
    Nimb::PString text;      // interned: equal texts are the same string
    int32_t severity = kSeverityMessage;
};

// Records are shared so that a list handed to SetRecords and the one it
// replaces never free a record twice or leak one.
using ErrorRecordList = std::vector<std::shared_ptr<const ErrorRecord>>;

class ErrorHandler {
public:
    ErrorHandler() = default;
    virtual ~ErrorHandler() = default;
    ErrorHandler(const ErrorHandler&) = delete;
    ErrorHandler& operator=(const ErrorHandler&) = delete;

    // Deletes every record.
    virtual void Clear();

    // Each Add returns false, storing and echoing nothing, when the finding is
    // a repeat: the same text for the same owner, or, without an owner, the
    // same text held by any record. The severity takes no part in the test.
    virtual bool AddError(const Nimb::PString& text, const Container* container);
    virtual bool AddError(const Nimb::PString& text, const Tag* tag);
    virtual bool AddError(const Nimb::PString& text);
    virtual bool AddWarning(const Nimb::PString& text, const Container* container);
    virtual bool AddWarning(const Nimb::PString& text, const Tag* tag);
    virtual bool AddWarning(const Nimb::PString& text);
    virtual bool AddMessage(const Nimb::PString& text, const Container* container);
    virtual bool AddMessage(const Nimb::PString& text, const Tag* tag);
    virtual bool AddMessage(const Nimb::PString& text);
    // Progress and detail lines of the checker; nothing is kept. True.
    virtual bool LogProgress(const char* text, const Tag* tag);
    virtual bool LogDetail(const char* first, const char* second);

    // True when no record holds the text.
    virtual bool IsTextNew(const Nimb::PString& text) const;
    // Replaces the record list by a copy of the given one.
    virtual void SetRecords(const ErrorRecordList& records);
    // Non-zero: every stored finding is also written to standard output,
    // behind its severity's prefix text.
    virtual void SetEcho(int32_t echo);
    // Remove the oldest record of that owner only; later ones stay.
    virtual void RemoveTagRecord(const Tag* tag);
    virtual void RemoveContainerRecord(const Container* container);
    // The live list, oldest first.
    virtual const ErrorRecordList& GetRecords() const;

    // Finding by interface-text key: the key's text with the first "$(NAME)"
    // of each field replaced, reported by severity (3 error, 2 warning, any
    // other a message) without owner.
    bool ReportKey(int32_t severity, const char* key,
                   const std::vector<std::pair<std::string, std::string>>& fields = {});

    // The process-wide collector: CreateInstance replaces the pointer (true),
    // DestroyInstance deletes the collector and its records, Instance is null
    // when there is none.
    static bool CreateInstance();
    static void DestroyInstance();
    static ErrorHandler* Instance();

private:
    bool Add(const Nimb::PString& text, int32_t severity, uint64_t container, uint64_t tag);
    // The counts of the repeat test, kept beside the list so that a check
    // with many findings stays linear.
    struct OwnerKey {
        const void* text;
        uint64_t container;
        uint64_t tag;
        bool operator==(const OwnerKey&) const = default;
    };
    struct OwnerKeyHash {
        size_t operator()(const OwnerKey& key) const;
    };
    void Count(const ErrorRecord& record, int delta);
    void Recount();

    // Each owner's records as a chain of places in records_, oldest first,
    // so that removing an owner's oldest record does not search the list.
    // A removed record keeps its place, marked gone, until the list is
    // compacted: when it is read or when half of it is gone.
    static constexpr size_t kNoPlace = ~size_t{0};
    struct Chain {
        size_t first = kNoPlace;
        size_t last = kNoPlace;
    };
    using Chains = std::unordered_map<uint64_t, Chain>;
    static void Link(Chains& chains, std::vector<size_t>& next, uint64_t owner, size_t place);
    void RemoveOldest(Chains& chains, const std::vector<size_t>& next, uint64_t owner);
    void Relink() const;  // lays the chains of records_ anew, nothing gone
    void Compact() const;

    int32_t echo_ = 0;
    mutable ErrorRecordList records_;
    std::unordered_map<const void*, size_t> texts_;             // records per text
    std::unordered_map<OwnerKey, size_t, OwnerKeyHash> owned_;  // records per text and owner
    mutable Chains tagChains_, containerChains_;
    // Per place of records_: the next place of the same tag or container
    // owner, and whether the record there is gone.
    mutable std::vector<size_t> nextOfTag_, nextOfContainer_;
    mutable std::vector<uint8_t> gone_;
    mutable size_t goneCount_ = 0;
};

// The key's interface text with the first occurrence of each "$(NAME)"
// replaced by its value (names in their exact case).
Nimb::PString FillInterfaceText(const char* key,
                                const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace VETLib
