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

ErrorHandler* gInstance = nullptr;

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

uint64_t IdOf(const Container* container) { return container ? container->ownerId : 0; }
uint64_t IdOf(const Tag* tag) { return tag ? tag->ownerId : 0; }

}  // namespace

uint64_t NextCheckerOwnerId() {
    static std::atomic<uint64_t> next{0};
    return ++next;
}

size_t ErrorHandler::OwnerKeyHash::operator()(const OwnerKey& key) const {
    const size_t h = std::hash<const void*>()(key.text);
    return h ^ (std::hash<uint64_t>()(key.container * 31 + key.tag) + 0x9e3779b97f4a7c15ull +
                (h << 6) + (h >> 2));
}

// Interned texts compare by node, so the node stands for the text.
void ErrorHandler::Count(const ErrorRecord& record, int delta) {
    const void* text = record.text.Node();
    const OwnerKey key{text, record.container, record.tag};
    if (delta > 0) {
        ++texts_[text];
        ++owned_[key];
        // Containers and tags draw their identities from one counter.
        for (const uint64_t owner : {record.container, record.tag})
            if (owner)
                ++owners_[owner];
        return;
    }
    if (auto it = texts_.find(text); it != texts_.end() && --it->second == 0)
        texts_.erase(it);
    if (auto it = owned_.find(key); it != owned_.end() && --it->second == 0)
        owned_.erase(it);
    for (const uint64_t owner : {record.container, record.tag})
        if (auto it = owners_.find(owner); owner && it != owners_.end() && --it->second == 0)
            owners_.erase(it);
}

void ErrorHandler::Recount() {
    texts_.clear();
    owned_.clear();
    owners_.clear();
    for (const auto& record : records_)
        if (record)
            Count(*record, 1);
}

void ErrorHandler::Clear() {
    records_.clear();
    Recount();
}

bool ErrorHandler::Add(const Nimb::PString& text, int32_t severity, uint64_t container,
                       uint64_t tag) {
    const bool repeat = container || tag ? owned_.count({text.Node(), container, tag}) != 0
                                         : texts_.count(text.Node()) != 0;
    if (repeat)
        return false;
    Nimb::String prefix = GetInterfaceText(Nimb::PString(PrefixKey(severity)));
    if (echo_ != 0)
        std::printf("%s%s\n", prefix.Text(), text.c_str());
    records_.push_back(
        std::make_shared<const ErrorRecord>(ErrorRecord{container, tag, text, severity}));
    Count(*records_.back(), 1);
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
    const uint64_t id = IdOf(tag);
    if (id == 0 || owners_.count(id) == 0)
        return;
    for (auto it = records_.begin(); it != records_.end(); ++it)
        if (*it && id != 0 && (*it)->tag == id) {
            Count(**it, -1);
            records_.erase(it);
            return;
        }
}

void ErrorHandler::RemoveContainerRecord(const Container* container) {
    const uint64_t id = IdOf(container);
    if (id == 0 || owners_.count(id) == 0)
        return;
    for (auto it = records_.begin(); it != records_.end(); ++it)
        if (*it && id != 0 && (*it)->container == id) {
            Count(**it, -1);
            records_.erase(it);
            return;
        }
}

const ErrorRecordList& ErrorHandler::GetRecords() const { return records_; }

bool ErrorHandler::ReportKey(int32_t severity, const char* key,
                             const std::vector<std::pair<std::string, std::string>>& fields) {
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
    gInstance->Clear();
    delete gInstance;
    gInstance = nullptr;
}

ErrorHandler* ErrorHandler::Instance() { return gInstance; }

Nimb::PString FillInterfaceText(const char* key,
                                const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string text = GetInterfaceText(Nimb::PString(key)).Text();
    for (const auto& [name, value] : fields) {
        const std::string field = "$(" + name + ")";
        const size_t at = text.find(field);
        if (at != std::string::npos)
            text.replace(at, field.size(), value);
    }
    return Nimb::PString(text.c_str(), text.size());
}

}  // namespace VETLib
