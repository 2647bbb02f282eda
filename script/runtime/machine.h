// The script machine: the one machine of the process. It owns the library
// link table, the native functions, the static thread on which class
// initialisers and calls from native code run, and the process-wide tables
// that give classes, functions, function references and dispatch entries
// their 32-bit ids.
//
// Library header (little-endian): total length, magic 0xF762575D, format
// version (float 1.02), library id A (CRC-32 of the source text), library id
// B (CRC-32 of the lower-cased source file name). Registration reads only the
// header; a library is loaded on first use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "script/runtime/class.h"
#include "script/runtime/native.h"

namespace GSRuntime {
class GSThread;
}

class GSMachine {
public:
    static constexpr std::uint32_t kLibraryMagic = 0xF762575D;
    static constexpr std::uint32_t kHeaderSize = 20;
    // Library files larger than this are refused.
    static constexpr std::uint32_t kMaxLibraryBytes = 256u << 20;

    // Made and initialised on first use; lives until the process ends.
    static GSMachine& Get();
    ~GSMachine();
    GSMachine(const GSMachine&) = delete;
    GSMachine& operator=(const GSMachine&) = delete;

    // Creates the static thread and registers the built-in natives.
    void Init();
    // Forgets every registered and loaded library and every native, and
    // destroys the static thread.
    void Clear();

    // The machine owns the native from now on; the first registration of a
    // class and signature wins.
    GSRuntime::GSNativeFunction* AddNativeFunction(GSRuntime::GSNativeFunction* native);
    GSRuntime::GSNativeFunction* FindNativeFunction(const Nimb::PString& className,
                                                    const Nimb::PString& signature) const;
    const std::vector<std::unique_ptr<GSRuntime::GSNativeFunction>>& Natives() const {
        return natives_;
    }

    // Registers folder/fileName (inside the named resource database when the
    // name is not empty) from its 20-byte header under its ids, which go to
    // ids when given, and under its lower-cased path. A file that cannot be
    // read or has another magic gives false without a message. An id pair
    // or a path registered before keeps its first entry.
    bool AddLibrary(const char* database, const char* folder, const char* fileName,
                    uint32_t ids[2]);
    // The library registered under the ids, read, verified and linked on
    // first use; null with the link-error lines when it cannot be loaded.
    GSRuntime::GSLibrary* GetLibrary(uint32_t idA, uint32_t idB);
    // By registered path (any case); null without a message when unknown.
    GSRuntime::GSLibrary* GetLibraryByName(const char* name);
    // A library made in memory, owned by the machine and listed as loaded.
    GSRuntime::GSLibrary* AddLoadedLibrary(std::unique_ptr<GSRuntime::GSLibrary> library);

    // Sets *out to null, then to the class of that exact name in the library
    // registered under fileName (any case), loading it on first use. False
    // when the library or the class is missing.
    static bool FindClass(const char* fileName, const char* className, GSRuntime::GSClass** out);

    GSRuntime::GSThread* GetStaticThread() const { return staticThread_; }
    // The classes "GameObject" and "Message" of "gs.gsl", cached once found.
    GSRuntime::GSClass* GetGameObjectClass();
    GSRuntime::GSClass* GetMessageClass();

private:
    GSMachine() = default;

    struct Entry {
        std::string database;
        std::string path;
        uint32_t idA = 0;
        uint32_t idB = 0;
        std::unique_ptr<GSRuntime::GSLibrary> library;
    };
    // Dependencies load recursively; a chain deeper than this fails.
    static constexpr int kMaxLoadDepth = 64;

    GSRuntime::GSLibrary* Load(Entry& entry);
    // Destroys the library of a failed load and every library that linked
    // against it (directly or through another) during the same load.
    void Unload(Entry& failed);
    GSRuntime::GSClass* CachedGSClass(GSRuntime::GSClass*& cache, const char* name);

    std::recursive_mutex lock_;  // guards the link table only
    GSRuntime::GSThread* staticThread_ = nullptr;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::map<std::string, Entry*> byName_;
    std::map<std::pair<uint32_t, uint32_t>, Entry*> byId_;
    std::vector<GSRuntime::GSLibrary*> loaded_;  // in load order
    int loadDepth_ = 0;
    // Entries whose libraries finished loading since the outermost load began.
    std::vector<Entry*> loadedThisRound_;
    std::vector<std::unique_ptr<GSRuntime::GSLibrary>> memoryLibraries_;
    std::vector<std::unique_ptr<GSRuntime::GSNativeFunction>> natives_;
    GSRuntime::GSClass* gameObjectClass_ = nullptr;
    GSRuntime::GSClass* messageClass_ = nullptr;
};
