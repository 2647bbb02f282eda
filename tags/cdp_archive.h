// Content packages (.cdp): the package tree, its asset entries, the checksum
// pair guarding an entry's files ("dsid") and the contents, dependency and
// obsolete tables. Failures come back as error texts, empty on success.
#pragma once

#include <cstdint>

#include "engine/kernel/pstring.h"
#include "foundation/data/kuid_list.h"
#include "tags/soup.h"

class ResultsLog;
class TBuffer;

// Length (bytes covered) and folded sum of an entry's files.
struct ContentChecksum {
    uint32_t checksum = 0;
    uint32_t length = 0;
    // "%d:%d", length first, both as signed 32-bit numbers.
    Nimb::PString ToString() const;
};

ContentChecksum ComputeBlockChecksum(const uint8_t* bytes, uint32_t count);
ContentChecksum ComputeSoupChecksum(const Soup& tree);

// One asset entry: the configuration tags plus "files", "dsid", "compression".
class CDPAsset {
public:
    CDPAsset() = default;
    explicit CDPAsset(Soup entry) : soup_(std::move(entry)) {}

    // A new entry holding only "compression" = "LZSS".
    void Init();
    bool IsNull() const { return soup_.IsNull(); }
    Soup& GetSoup() { return soup_; }
    const Soup& GetSoup() const { return soup_; }

    Soup GetFiles() const;
    Nimb::PString GetCompression() const;
    ContentChecksum ComputeFilesChecksum() const;
    bool VerifyFilesChecksum() const;
    void UpdateFilesChecksum();
    // The configuration to install: package tags removed, "kind" lower-cased,
    // dependency table completed; the entry itself is not changed.
    Soup MakeInstallConfig() const;

    // Set only on entries the daemon handed out in this process: their
    // "filepath" files may be copied from local paths.
    void AllowLocalFiles(bool allow) { localFiles_ = allow; }
    bool LocalFilesAllowed() const { return localFiles_; }

private:
    Soup soup_;
    bool localFiles_ = false;
};

class CDPArchive {
public:
    // Loads and checks a package. A package read from a file may not carry
    // entries that refer to local files ("filepath"): those are refused as damage.
    Nimb::PString Open(const Nimb::PString& database, const std::string& path);
    // Writes the package; the target is replaced only by a complete file.
    Nimb::PString Write(const std::string& path) const;
    Nimb::PString AddAsset(CDPAsset& entry);
    uint32_t CountAssets() const;
    CDPAsset GetAsset(uint32_t index) const;
    int32_t FindAsset(const KUID& kuid) const;
    void RebuildTables();

    bool IsNull() const { return soup_.IsNull(); }
    Soup& GetSoup() { return soup_; }
    const Soup& GetSoup() const { return soup_; }

private:
    Soup soup_;
};

// Raw-bytes access to a container's child.
struct ContainerTag {
    static void SetChunk(const Soup& container, const TagName& name, OCSRawData& holder);
};

void CollectAssetDependencies(const KUID& own, const Soup& config, KUIDList& list);
void CollectAssetObsoletes(const KUID& own, const Soup& config, KUIDList& list);

// Reads a binary tag file from the buffer's position into target (null when
// the buffer holds none or a damaged one); always true.
bool LoadSoupFromBinaryBuffer(Soup& target, TBuffer& buffer);

// Package tag names, interned once.
namespace CDPTags {
extern const Nimb::PString Assets, Archive, PackageVersion, ContentsTable, KuidTable, ObsoleteTable,
    OptionalKuidTable, Kind, Kuid, Files, Compression, LZSS, Dsid, FolderIcon, FilePath;
}
