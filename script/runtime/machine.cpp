// The script machine's library link table.
#include "script/runtime/machine.h"

#include <cstring>

#include "engine/kernel/file.h"
#include "foundation/diagnostics/log.h"
#include "platform/byte_order.h"

namespace GSRuntime {

GSClass* GSLibrary::FindClass(const char* name) const {
    for (const auto& c : classes_)
        if (c->Name() == name)
            return c.get();
    return nullptr;
}

GSClass* GSLibrary::AddClass(const std::string& name) {
    classes_.push_back(std::make_unique<GSClass>(name));
    return classes_.back().get();
}

}  // namespace GSRuntime

namespace {

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

const char* Root(const std::string& database) {
    return database.empty() ? nullptr : database.c_str();
}

}  // namespace

GSMachine& GSMachine::Get() {
    static GSMachine machine;
    return machine;
}

bool GSMachine::AddLibrary(const char* database, const char* folder, const char* fileName,
                           uint32_t ids[2]) {
    std::string db = database ? database : "";
    std::string path = folder ? folder : "";
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    path += fileName ? fileName : "";

    uint8_t header[kHeaderSize];
    Nimb::File file;
    if (file.Open(Root(db), path.c_str(), Nimb::File::kReadAny, 0) < 0 ||
        file.Read(header, kHeaderSize) != kHeaderSize) {
        VelmarLog("GSMachine::AddLibrary> Unable to read library '%s'", path.c_str());
        return false;
    }
    uint32_t total = platform::LoadLE32(header);
    if (platform::LoadLE32(header + 4) != kLibraryMagic || total < kHeaderSize ||
        total > kMaxLibraryBytes || static_cast<int64_t>(total) != file.Size()) {
        VelmarLog("GSMachine::AddLibrary> '%s' is not a script library", path.c_str());
        return false;
    }
    uint32_t idA = platform::LoadLE32(header + 12);
    uint32_t idB = platform::LoadLE32(header + 16);
    if (ids) {
        ids[0] = idA;
        ids[1] = idB;
    }

    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::string key = Lower(fileName ? fileName : "");
    auto entry = std::make_unique<Entry>();
    entry->database = db;
    entry->path = path;
    entry->idA = idA;
    entry->idB = idB;
    // A library registered again under the same name or ids replaces the old entry's role.
    byName_[key] = entry.get();
    byId_[{idA, idB}] = entry.get();
    entries_.push_back(std::move(entry));
    return true;
}

GSRuntime::GSLibrary* GSMachine::LoadLocked(Entry& entry) {
    if (entry.library || entry.failed)
        return entry.library.get();
    Nimb::File file;
    if (file.Open(Root(entry.database), entry.path.c_str(), Nimb::File::kReadAny, 0) < 0) {
        VelmarLog("GSMachine::GetLibrary> Unable to read library '%s'", entry.path.c_str());
        entry.failed = true;
        return nullptr;
    }
    uint8_t header[kHeaderSize];
    if (file.Read(header, kHeaderSize) != kHeaderSize ||
        platform::LoadLE32(header + 4) != kLibraryMagic ||
        platform::LoadLE32(header + 12) != entry.idA ||
        platform::LoadLE32(header + 16) != entry.idB) {
        VelmarLog("GSMachine::GetLibrary> Library '%s' changed since it was registered",
                  entry.path.c_str());
        entry.failed = true;
        return nullptr;
    }
    entry.library = std::make_unique<GSRuntime::GSLibrary>(Lower(entry.path), entry.idA, entry.idB);
    return entry.library.get();
}

GSRuntime::GSLibrary* GSMachine::GetLibrary(uint32_t idA, uint32_t idB) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = byId_.find({idA, idB});
    return it == byId_.end() ? nullptr : LoadLocked(*it->second);
}

GSRuntime::GSLibrary* GSMachine::GetLibraryByName(const char* lowerName) {
    if (!lowerName)
        return nullptr;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = byName_.find(lowerName);
    return it == byName_.end() ? nullptr : LoadLocked(*it->second);
}

void GSMachine::Clear() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    byName_.clear();
    byId_.clear();
    entries_.clear();
}
