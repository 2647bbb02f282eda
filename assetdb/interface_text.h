// InterfaceTextDB: the one table of localised interface texts, read from the
// current language's interface file (a tag tree whose root children are the
// keys, with a ".txt" twin read as UTF-8 text when the ".chump" file is
// missing), with a cache of looked-up keys. State is guarded by the
// process-wide data lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"
#include "tags/soup.h"

class InterfaceTextDB {
public:
    // The cache is emptied when it holds more entries than this.
    static constexpr std::size_t kCacheLimit = 1024;
    // Missing keys logged per run.
    static constexpr int32_t kMissLinesLogged = 10;

    virtual ~InterfaceTextDB() = default;

    // The table, loaded on first use.
    static InterfaceTextDB& Instance();
    // The next use reloads.
    static void Invalidate();
    // Chooses the file by a two-letter code (null allowed; case ignored);
    // unknown codes keep the current file.
    static void SetLanguage(const char* code);
    static Nimb::PString CurrentFileName();

    // The key's text. A missing key, or one with an empty text, gives the key
    // itself and a log line (for the first ten per run) when warn is set,
    // else the empty text. An empty key is returned as it is.
    Nimb::PString GetString(const Nimb::PString& key, bool warn);
    // The key's text in "scenario_text", without cache, load or warning.
    Nimb::PString GetScenarioText(const Nimb::PString& key);

    std::size_t CacheSize();
    static void ResetMissCountForTest();

private:
    InterfaceTextDB() = default;
    static InterfaceTextDB& Table();
    // Under the exclusive data lock.
    void Load();

    Soup root_;
    Soup mapText_;
    Soup specText_;
    Soup scenarioText_;
    std::map<Nimb::PString, Nimb::PString> cache_;
};

// The key's interface text (warn set), loading the table if needed.
Nimb::String GetInterfaceText(const Nimb::PString& key);
