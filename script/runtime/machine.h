// The script machine's library link table: compiled libraries (".gsl") are
// registered from their 20-byte header and loaded on first use.
//
// Header (little-endian): total length, magic 0xF762575D, format version
// (float 1.02), library id A (CRC-32 of the source text), library id B
// (CRC-32 of the lower-cased source file name).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace GSRuntime {

class GSClass {
public:
    explicit GSClass(std::string name) : name_(std::move(name)) {}
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

class GSLibrary {
public:
    GSLibrary(std::string path, uint32_t idA, uint32_t idB)
        : path_(std::move(path)), idA_(idA), idB_(idB) {}
    // Exact-name lookup.
    GSClass* FindClass(const char* name) const;
    GSClass* AddClass(const std::string& name);
    const std::string& Path() const { return path_; }
    uint32_t IdA() const { return idA_; }
    uint32_t IdB() const { return idB_; }

private:
    std::string path_;
    uint32_t idA_;
    uint32_t idB_;
    std::vector<std::unique_ptr<GSClass>> classes_;
};

}  // namespace GSRuntime

class GSMachine {
public:
    static constexpr uint32_t kLibraryMagic = 0xF762575D;
    static constexpr uint32_t kHeaderSize = 20;
    // Library files larger than this are refused.
    static constexpr uint32_t kMaxLibraryBytes = 256u << 20;

    // Created on first use.
    static GSMachine& Get();

    // Reads the header of folder/fileName (inside the named resource database
    // when the name is not empty) and enters it under its lower-cased file
    // name and its ids, which go to ids when given. False, with a log line,
    // when the file cannot be read or is no library.
    bool AddLibrary(const char* database, const char* folder, const char* fileName,
                    uint32_t ids[2]);
    // Loads the library registered under the ids on first use.
    GSRuntime::GSLibrary* GetLibrary(uint32_t idA, uint32_t idB);
    GSRuntime::GSLibrary* GetLibraryByName(const char* lowerName);
    // Forgets every registered and loaded library.
    void Clear();

private:
    struct Entry {
        std::string database;
        std::string path;
        uint32_t idA = 0;
        uint32_t idB = 0;
        std::unique_ptr<GSRuntime::GSLibrary> library;
        bool failed = false;
    };
    GSRuntime::GSLibrary* LoadLocked(Entry& entry);

    std::recursive_mutex lock_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::map<std::string, Entry*> byName_;
    std::map<std::pair<uint32_t, uint32_t>, Entry*> byId_;
};
