// The interface text table: language files, loading and cached lookups.
#include "assetdb/interface_text.h"

#include <cstring>
#include <string>

#include "engine/kernel/file.h"
#include "engine/kernel/path.h"
#include "foundation/data/data_lock.h"
#include "foundation/diagnostics/log.h"

namespace {

struct LanguageFile {
    const char* code;
    const char* file;
};

constexpr char kDefaultFile[] = "InterfaceText.chump";

// The four English codes share the default file. Codes are stored upper-case because SameCode
// upper-cases only its first argument.
constexpr LanguageFile kLanguages[] = {
    {"EN", kDefaultFile},
    {"AU", kDefaultFile},
    {"US", kDefaultFile},
    {"UK", kDefaultFile},
    {"DE", "InterfaceGerman.chump"},
    {"FR", "InterfaceFrench.chump"},
    {"IT", "InterfaceItalian.chump"},
    {"RU", "InterfaceRussian.chump"},
    {"CZ", "InterfaceCzech.chump"},
    {"PL", "InterfacePolish.chump"},
    {"ES", "InterfaceSpanish.chump"},
    {"SV", "InterfaceSwedish.chump"},
    {"CN", "InterfaceChinese.chump"},
    {"NL", "InterfaceDutch.chump"},
    {"KO", "InterfaceKorean.chump"},
    {"HU", "InterfaceHungarian.chump"},
    {"JP", "InterfaceJapanese.chump"},
    {"DA", "InterfaceDanish.chump"},
    {"FI", "InterfaceFinnish.chump"},
    {"NO", "InterfaceNorwegian.chump"},
    {"PT", "InterfacePortuguese.chump"},
    {"ZA", "InterfaceAfrikaans.chump"},
};

// For example, "de" matches "DE", while "DEU" does not, because both strings must end together.
bool SameCode(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        const char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
        if (x != *b)
            return false;
    }
    return *a == 0 && *b == 0;
}

// The file to use for a code; null keeps the current one.
const char* FileForCode(const char* code) {
    if (!code || !*code)
        return kDefaultFile;
    for (const LanguageFile& l : kLanguages)
        if (SameCode(code, l.code))
            return l.file;
    return nullptr;
}

// Starts as the default file and is changed only under the exclusive data lock.
Nimb::PString& FileName() {
    static Nimb::PString name(kDefaultFile);
    return name;
}

std::atomic<bool> gLoaded{false};
std::atomic<int32_t> gMisses{0};

// Holds the data lock for a scope.
class DataLockScope {
public:
    // held_ records whether acquisition succeeded, so the destructor releases only a lock that was
    // taken.
    explicit DataLockScope(bool exclusive) : held_(AcquireDataLockForCurrentThread(exclusive)) {}
    ~DataLockScope() {
        if (held_)
            ReleaseDataLockForCurrentThread();
    }
    DataLockScope(const DataLockScope&) = delete;
    DataLockScope& operator=(const DataLockScope&) = delete;

private:
    bool held_;
};

}  // namespace

InterfaceTextDB& InterfaceTextDB::Table() {
    // Never destroyed: texts may be looked up while statics are torn down.
    static InterfaceTextDB* table = new InterfaceTextDB;
    return *table;
}

// The flag is checked again under the exclusive lock, so two threads arriving together load only
// once.
InterfaceTextDB& InterfaceTextDB::Instance() {
    if (!gLoaded.load()) {
        DataLockScope lock(true);
        if (!gLoaded.load()) {
            Table().Load();
            gLoaded.store(true);
        }
    }
    return Table();
}

// Only the flag is cleared; the old texts stay in use until the next Instance call reloads them.
void InterfaceTextDB::Invalidate() { gLoaded.store(false); }

// A code for the file already in use changes nothing. For example, "fr" selects
// InterfaceFrench.chump; if that differs from the current file, it is stored and the next Instance
// call reloads.
void InterfaceTextDB::SetLanguage(const char* code) {
    DataLockScope lock(true);
    const char* file = FileForCode(code);
    if (!file)
        return;
    const Nimb::PString name(file);
    if (name != FileName()) {
        FileName() = name;
        gLoaded.store(false);
    }
}

Nimb::PString InterfaceTextDB::CurrentFileName() {
    DataLockScope lock(false);
    return FileName();
}

// root_ and the cache are cleared first, so a failed load leaves every lookup empty rather than
// stale. The ".txt" twin replaces only the extension, for example InterfaceFrench.txt.
void InterfaceTextDB::Load() {
    const std::string file = FileName().c_str();
    root_.Clear();
    cache_.clear();
    Soup loaded;
    bool ok = loaded.LoadFromFile("data", file);
    if (!ok) {
        Nimb::File::Path twin(file.c_str());
        twin.SetExt("txt");
        loaded.Clear();
        ok = loaded.LoadFromFile("data", twin.c_str(), "txt", true);
    }
    if (ok)
        root_ = loaded;
    else
        VelmarLog("InterfaceTextDB> Unable to read interface file '%s'", file.c_str());
    mapText_ = root_.GetNamedSoup(Nimb::PString("ostik_map_text"));
    specText_ = root_.GetNamedSoup(Nimb::PString("ostik_spec_text"));
    scenarioText_ = root_.GetNamedSoup(Nimb::PString("scenario_text"));
}

// The exclusive lock is needed because the cache is written. A miss with warn set is cached as the
// key itself, so each missing key is logged at most once until the cache is cleared. The cache
// grows to 1025 entries; the next new key empties it first.
Nimb::PString InterfaceTextDB::GetString(const Nimb::PString& key, bool warn) {
    if (key.IsEmpty())
        return key;
    DataLockScope lock(true);
    auto hit = cache_.find(key);
    if (hit != cache_.end())
        return hit->second;
    // root_ is null after a failed load, so every key is then a miss.
    Nimb::PString text = root_.IsNull() ? Nimb::PString() : root_.GetNamedString(key).PString();
    if (warn && text.IsEmpty()) {
        if (gMisses.fetch_add(1) + 1 <= kMissLinesLogged)
            VelmarLog("InterfaceTextDB::GetString> Tag '%s' not found in '%s'", key.c_str(),
                      FileName().c_str());
        text = key;
    }
    if (cache_.size() > kCacheLimit)
        cache_.clear();
    cache_[key] = text;
    return text;
}

Nimb::PString InterfaceTextDB::GetScenarioText(const Nimb::PString& key) {
    if (key.IsEmpty())
        return key;
    // The shared lock is enough: this only reads and never touches the cache.
    DataLockScope lock(false);
    if (scenarioText_.IsNull())
        return Nimb::PString();
    return scenarioText_.GetNamedString(key).PString();
}

std::size_t InterfaceTextDB::CacheSize() {
    DataLockScope lock(true);
    return cache_.size();
}

void InterfaceTextDB::ResetMissCountForTest() { gMisses.store(0); }

Nimb::String GetInterfaceText(const Nimb::PString& key) {
    return Nimb::String(InterfaceTextDB::Instance().GetString(key, true).c_str());
}
