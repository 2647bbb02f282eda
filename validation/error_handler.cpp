// The checker's message collector.
#include "validation/error_handler.h"

#include <atomic>
#include <cstdio>
#include <functional>

#include "assetdb/interface_text.h"
#include "validation/checker_tag.h"
#include "validation/container.h"

namespace VETLib {

namespace {

// The process-wide collector; CreateInstance and DestroyInstance are the only writers, and
// Instance only reads it.
ErrorHandler* gInstance = nullptr;

// Maps a severity to the interface-text key of its echo prefix; 1 and any other unlisted value
// fall to the message prefix.
const char* PrefixKey(int32_t severity) {
    switch (severity) {
    case kSeverityError:
        return "$vet_eh_error";
    case kSeverityWarning:
        return "$vet_eh_warning";
    default:
        return "$vet_eh_message";
    }
}

// A null owner gives 0, which Add, Link and RemoveOldest all treat as no owner.
uint64_t IdOf(const Container* container) { return container ? container->ownerId : 0; }
uint64_t IdOf(const Tag* tag) { return tag ? tag->ownerId : 0; }

}  // namespace

// Pre-incrementing from 0 makes the first id 1, so 0 stays free to mean no owner; the counter is
// atomic, so ids taken by different threads never repeat.
uint64_t NextCheckerOwnerId() {
    static std::atomic<uint64_t> next{0};
    return ++next;
}

// Mixes the text node's hash with container * 31 + tag; container 5 with tag 0 and container 0
// with tag 155 both give 155, which only costs a bucket collision because equality still compares
// all three fields.
size_t ErrorHandler::OwnerKeyHash::operator()(const OwnerKey& key) const {
    const size_t h = std::hash<const void*>()(key.text);
    return h ^ (std::hash<uint64_t>()(key.container * 31 + key.tag) + 0x9e3779b97f4a7c15ull +
                (h << 6) + (h >> 2));
}

// Interned texts compare by node, so the node stands for the text.
void ErrorHandler::Count(const ErrorRecord& record, int delta) {
    const void* text = record.text.Node();
    const OwnerKey key{text, record.container, record.tag};
    // Adding bumps both counts; removing decrements each and erases it at zero, so count() in Add
    // and IsTextNew sees only live records.
    if (delta > 0) {
        ++texts_[text];
        ++owned_[key];
        return;
    }
    if (auto it = texts_.find(text); it != texts_.end() && --it->second == 0)
        texts_.erase(it);
    if (auto it = owned_.find(key); it != owned_.end() && --it->second == 0)
        owned_.erase(it);
}

// Every place gets one slot in next, owned or not, so next stays indexed by place; owner 0 joins
// no chain. Chains grow at the tail: owner 7 at places 2 then 5 gives first 2, next[2] = 5, last
// 5.
void ErrorHandler::Link(Chains& chains, std::vector<size_t>& next, uint64_t owner, size_t place) {
    next.push_back(kNoPlace);
    if (owner == 0)
        return;
    Chain& chain = chains[owner];
    if (chain.last == kNoPlace)
        chain.first = place;
    else
        next[chain.last] = place;
    chain.last = place;
}

// Lays both chains and both next vectors anew and marks every place live, but leaves texts_ and
// owned_ alone; null records link as owner 0.
void ErrorHandler::Relink() const {
    tagChains_.clear();
    containerChains_.clear();
    nextOfTag_.clear();
    nextOfContainer_.clear();
    gone_.assign(records_.size(), 0);
    goneCount_ = 0;
    for (size_t place = 0; place < records_.size(); ++place) {
        const auto& record = records_[place];
        Link(tagChains_, nextOfTag_, record ? record->tag : 0, place);
        Link(containerChains_, nextOfContainer_, record ? record->container : 0, place);
    }
}

// Follows any wholesale replacement of records_ (Clear, SetRecords), rebuilding counts and chains
// together; null entries are skipped.
void ErrorHandler::Recount() {
    texts_.clear();
    owned_.clear();
    for (const auto& record : records_)
        if (record)
            Count(*record, 1);
    Relink();
}

// Slides live records forward in their order; their counts were already lowered by RemoveOldest,
// so only the chains need relaying.
void ErrorHandler::Compact() const {
    if (goneCount_ == 0)
        return;
    size_t kept = 0;
    for (size_t place = 0; place < records_.size(); ++place)
        if (!gone_[place])
            records_[kept++] = std::move(records_[place]);
    records_.resize(kept);
    Relink();  // the places moved; the counts stay
}

void ErrorHandler::RemoveOldest(Chains& chains, const std::vector<size_t>& next, uint64_t owner) {
    if (owner == 0)
        return;
    const auto it = chains.find(owner);
    if (it == chains.end())
        return;
    // Places already gone through the other owner field are passed over.
    size_t place = it->second.first;
    while (place != kNoPlace && gone_[place])
        place = next[place];
    if (place == kNoPlace) {
        chains.erase(it);
        return;
    }
    // The head moves past the removed place, and the chain is dropped once it has no place left.
    it->second.first = next[place];
    if (it->second.first == kNoPlace)
        chains.erase(it);
    gone_[place] = 1;
    ++goneCount_;
    Count(*records_[place], -1);
    // Compacting when more than half the places are gone keeps records_ within twice the live
    // count: with 10 places the sixth removal triggers it, the fifth does not.
    if (goneCount_ * 2 > records_.size())
        Compact();
}

void ErrorHandler::Clear() {
    records_.clear();
    Recount();
}

bool ErrorHandler::Add(const Nimb::PString& text, int32_t severity, uint64_t container,
                       uint64_t tag) {
    // With an owner, a repeat needs the same text for that exact container and tag pair; without
    // one, any record holding the text, owned or not, blocks it.
    const bool repeat = container || tag ? owned_.count({text.Node(), container, tag}) != 0
                                         : texts_.count(text.Node()) != 0;
    if (repeat)
        return false;
    // Only findings that pass the repeat test are echoed, and before they are stored.
    if (echo_ != 0) {
        const Nimb::String prefix = GetInterfaceText(Nimb::PString(PrefixKey(severity)));
        std::printf("%s%s\n", prefix.Text(), text.c_str());
    }
    records_.push_back(
        std::make_shared<const ErrorRecord>(ErrorRecord{container, tag, text, severity}));
    Count(*records_.back(), 1);
    // gone_ and, through Link, both next vectors each get one slot here so all stay as long as
    // records_.
    const size_t place = records_.size() - 1;
    gone_.push_back(0);
    Link(tagChains_, nextOfTag_, tag, place);
    Link(containerChains_, nextOfContainer_, container, place);
    return true;
}

bool ErrorHandler::AddError(const Nimb::PString& text, const Container* container) {
    return Add(text, kSeverityError, IdOf(container), 0);
}
bool ErrorHandler::AddError(const Nimb::PString& text, const Tag* tag) {
    return Add(text, kSeverityError, 0, IdOf(tag));
}
bool ErrorHandler::AddError(const Nimb::PString& text) { return Add(text, kSeverityError, 0, 0); }
bool ErrorHandler::AddWarning(const Nimb::PString& text, const Container* container) {
    return Add(text, kSeverityWarning, IdOf(container), 0);
}
bool ErrorHandler::AddWarning(const Nimb::PString& text, const Tag* tag) {
    return Add(text, kSeverityWarning, 0, IdOf(tag));
}
bool ErrorHandler::AddWarning(const Nimb::PString& text) {
    return Add(text, kSeverityWarning, 0, 0);
}
bool ErrorHandler::AddMessage(const Nimb::PString& text, const Container* container) {
    return Add(text, kSeverityMessage, IdOf(container), 0);
}
bool ErrorHandler::AddMessage(const Nimb::PString& text, const Tag* tag) {
    return Add(text, kSeverityMessage, 0, IdOf(tag));
}
bool ErrorHandler::AddMessage(const Nimb::PString& text) {
    return Add(text, kSeverityMessage, 0, 0);
}

// Both hooks ignore their arguments and keep nothing.
bool ErrorHandler::LogProgress(const char*, const Tag*) { return true; }
bool ErrorHandler::LogDetail(const char*, const char*) { return true; }

bool ErrorHandler::IsTextNew(const Nimb::PString& text) const {
    return texts_.count(text.Node()) == 0;
}

void ErrorHandler::SetRecords(const ErrorRecordList& records) {
    records_ = records;
    Recount();
}

void ErrorHandler::SetEcho(int32_t echo) { echo_ = echo; }

void ErrorHandler::RemoveTagRecord(const Tag* tag) {
    RemoveOldest(tagChains_, nextOfTag_, IdOf(tag));
}

void ErrorHandler::RemoveContainerRecord(const Container* container) {
    RemoveOldest(containerChains_, nextOfContainer_, IdOf(container));
}

const ErrorRecordList& ErrorHandler::GetRecords() const {
    // Gone records are squeezed out first, so the caller sees only live records.
    Compact();
    return records_;
}

bool ErrorHandler::ReportKey(int32_t severity, const char* key,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
    // The filled text has no owner, so the repeat test is by text alone.
    Nimb::PString text = FillInterfaceText(key, fields);
    switch (severity) {
    case kSeverityError:
        return AddError(text);
    case kSeverityWarning:
        return AddWarning(text);
    default:
        return AddMessage(text);
    }
}

bool ErrorHandler::CreateInstance() {
    // Nothing keeps the pointer beyond a call, so an earlier collector can go.
    DestroyInstance();
    gInstance = new ErrorHandler;
    return true;
}

void ErrorHandler::DestroyInstance() {
    if (!gInstance)
        return;
    // The records go before the collector is deleted.
    gInstance->Clear();
    delete gInstance;
    gInstance = nullptr;
}

ErrorHandler* ErrorHandler::Instance() { return gInstance; }

Nimb::PString FillInterfaceText(const char* key,
                                const std::vector<std::pair<std::string, std::string>>& fields) {
    // The pooled text itself, without the copy that GetInterfaceText makes.
    std::string text = InterfaceTextDB::Instance().GetString(Nimb::PString(key), true).c_str();
    // The key's text plus every value bounds the result, since each replaced "$(NAME)" is removed.
    size_t room = text.size();
    for (const auto& field : fields)
        room += field.second.size();
    text.reserve(room);
    std::string field;
    // Fields apply in order and each replaces only the first match, so a value containing a later
    // field's placeholder gets filled too; "Missing $(FILE)" with FILE = a.im gives "Missing
    // a.im".
    for (const auto& [name, value] : fields) {
        field.assign("$(").append(name).append(")");
        const size_t at = text.find(field);
        if (at != std::string::npos)
            text.replace(at, field.size(), value);
    }
    return Nimb::PString(text.c_str(), text.size());
}

}  // namespace VETLib
