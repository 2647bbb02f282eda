// Content packages written and read in pieces: a package file is made one
// asset entry at a time, and read back with only its tables and one entry
// in memory. The files are the same as CDPArchive writes and reads, byte for
// byte: the root holds "assets" (one container per entry, named by its KUID)
// followed by the contents, dependency and obsolete tables, "kind" and
// "package-version".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tags/cdp_archive.h"

// Writes a package as its entries are added; memory holds the entry being
// added and the tables, never the package.
class CDPPackageWriter {
public:
    CDPPackageWriter();
    // An unfinished package leaves no file behind; the target is untouched.
    ~CDPPackageWriter();
    CDPPackageWriter(const CDPPackageWriter&) = delete;
    CDPPackageWriter& operator=(const CDPPackageWriter&) = delete;

    // Starts a package that Finish puts at path (a ".cdp" name); the
    // messages are those of CDPArchive::Write. After a failure the entries
    // are still checked as they are added, and Finish gives the failure.
    Nimb::PString Begin(const std::string& path);
    // As CDPArchive::AddAsset; the entry's bytes go to the file at once. A
    // failure to write shows in Finish, as a whole-package write reports it.
    Nimb::PString AddAsset(CDPAsset& entry);
    int32_t FindAsset(const KUID& kuid) const;
    uint32_t CountAssets() const { return uint32_t(kuids_.size()); }
    // Writes the tables and replaces the target with the complete file.
    Nimb::PString Finish();

private:
    class Sink;
    Nimb::PString Failed(const std::string& why);

    std::string target_;
    std::string temp_;
    Nimb::PString beginError_;
    std::unique_ptr<Sink> sink_;
    std::vector<KUID> kuids_;
    KUIDList contents_, dependencies_, obsoletes_;
    uint64_t assetsAt_ = 0;  // the "assets" chunk, once the first entry is in
};

// Reads a package from its file: Open checks the whole file as
// CDPArchive::Open does (with the same messages) and keeps the tables;
// GetAsset reads one entry from the file.
class CDPPackageReader {
public:
    CDPPackageReader();
    ~CDPPackageReader();
    CDPPackageReader(const CDPPackageReader&) = delete;
    CDPPackageReader& operator=(const CDPPackageReader&) = delete;

    Nimb::PString Open(const Nimb::PString& database, const std::string& path);
    uint32_t CountAssets() const;
    // The entry at index, read from the file; a null entry when it is not a
    // container or the file can no longer be read.
    CDPAsset GetAsset(uint32_t index) const;
    // The package root without its "assets".
    const Soup& GetTables() const { return tables_; }

private:
    struct Entry {
        uint32_t payload = 0;  // body offset of the entry's chunk list
        uint32_t length = 0;
        bool container = false;
    };
    Nimb::PString Refuse(const char* why);

    int fd_ = -1;
    int32_t version_ = 1;
    std::vector<Entry> entries_;
    Soup tables_;
    // A package in the text form is read whole.
    CDPArchive whole_;
    bool text_ = false;
};
