// Uninstall-log update.
#include "patcher/app/uninstall_log.h"

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "patcher/app/message_table.h"
#include "patcher/app/patch_file_ops.h"
#include "patcher/support/data_buffer.h"
#include "patcher/support/file_buffer.h"
#include "patcher/support/log.h"
#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"
#include "platform/byte_order.h"
#include "platform/file_system.h"

namespace {

constexpr uint32_t kHeaderSize = 448;
constexpr uint32_t kBlockData = 4096;
constexpr uint32_t kBlockHeader = 12;
constexpr uint32_t kTailSize = 28;
constexpr uint16_t kDeleteFileRecord = 0x0082;

const std::array<uint32_t, 256>& Crc32Table() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    return table;
}

uint32_t Crc32(const uint8_t* bytes, size_t count) {
    uint32_t value = 0xFFFFFFFFu;
    Crc32Update(value, bytes, count);
    return value;
}

void PutU32(uint8_t* p, uint32_t v) { platform::StoreLE32(p, v); }

uint32_t GetU32(const uint8_t* p) { return platform::LoadLE32(p); }

void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// One delete-file record for the Windows-1252 path.
std::vector<uint8_t> DeleteFileRecord(const std::string& path) {
    std::vector<uint8_t> data;
    size_t length = path.size();
    if (length < 0xFD) {
        data.push_back(uint8_t(length));
    } else if (length <= 0xFFFF) {
        data.push_back(0xFD);
        AppendU16(data, uint16_t(length));
    } else {
        data.push_back(0xFE);
        AppendU32(data, uint32_t(length));
    }
    data.insert(data.end(), path.begin(), path.end());
    data.push_back(0xFF);
    std::vector<uint8_t> record;
    AppendU16(record, kDeleteFileRecord);
    AppendU32(record, 0);
    AppendU32(record, uint32_t(data.size()));
    record.insert(record.end(), data.begin(), data.end());
    return record;
}

// Writes the record stream from the old last block on in blocks of 4096.
class BlockWriter {
public:
    explicit BlockWriter(BorinDataBuffer& out) : out_(out) {}

    BorinResult Add(const uint8_t* bytes, size_t count) {
        while (count > 0) {
            size_t n = std::min<size_t>(count, kBlockData - fill_);
            std::memcpy(block_.data() + fill_, bytes, n);
            fill_ += uint32_t(n);
            bytes += n;
            count -= n;
            if (fill_ == kBlockData)
                if (BorinResult r = Flush())
                    return r;
        }
        return BORINRESULT_OK;
    }

    // The last block, of fewer than 4096 (possibly 0) bytes.
    BorinResult Flush() {
        uint8_t header[kBlockHeader];
        PutU32(header, fill_);
        PutU32(header + 4, ~fill_);
        PutU32(header + 8, Crc32(block_.data(), fill_));
        BorinResult r = out_.Write(header, kBlockHeader);
        if (r == BORINRESULT_OK)
            r = out_.Write(block_.data(), fill_);
        fill_ = 0;
        return r;
    }

private:
    BorinDataBuffer& out_;
    std::array<uint8_t, kBlockData> block_{};
    uint32_t fill_ = 0;
};

// The file is on disk with exactly size bytes.
bool SyncedWithSize(const std::string& path, uint64_t size) {
    platform::fs::Stat st;
    if (platform::fs::stat(path, st) != 0 || st.size != size)
        return false;
    int fd = platform::fs::open(path, platform::fs::kRead | platform::fs::kWrite);
    if (fd < 0)
        return false;
    bool synced = platform::fs::sync(fd) == 0;
    return platform::fs::close(fd) == 0 && synced;
}

// Copies the full blocks that stay as they are to temp and gives the record
// stream from the first block that changes on, its tail included. False when
// a write fails.
bool CopyUnchangedBlocks(BorinDataBuffer& log, BorinDataBuffer& temp,
                         std::vector<uint8_t>& stream) {
    // Full blocks are copied as they are, one block behind the reading, so
    // that a last block of fewer than 28 bytes can take the rest of its tail
    // from the block before it.
    std::array<uint8_t, kBlockHeader + kBlockData> pending{}, current{};
    bool havePending = false;
    uint32_t lastSize = 0;
    for (;;) {
        uint64_t before = log.GetPosition();
        // A short read at the end is expected: what arrived is measured by the position.
        (void)log.Read(current.data(), kBlockHeader + kBlockData);
        uint64_t got = log.GetPosition() - before;
        if (got == kBlockHeader + kBlockData) {
            if (havePending &&
                temp.Write(pending.data(), kBlockHeader + kBlockData) != BORINRESULT_OK)
                return false;
            pending = current;
            havePending = true;
            continue;
        }
        lastSize = got > kBlockHeader ? uint32_t(got - kBlockHeader) : 0;
        break;
    }
    if (lastSize < kTailSize && havePending) {
        stream.assign(pending.begin() + kBlockHeader, pending.end());
    } else if (havePending &&
               temp.Write(pending.data(), kBlockHeader + kBlockData) != BORINRESULT_OK) {
        return false;
    }
    stream.insert(stream.end(), current.begin() + kBlockHeader,
                  current.begin() + kBlockHeader + lastSize);
    return true;
}

// Writes the record stream, a delete-file record for each added file and the
// tail in blocks; records counts the records added.
bool WriteRecordStream(BorinDataBuffer& temp, const std::vector<uint8_t>& stream,
                       const ManifestEntryList& added, const std::u16string& installFolder,
                       const std::vector<uint8_t>& tail, uint32_t& records) {
    BlockWriter writer(temp);
    if (writer.Add(stream.data(), stream.size()) != BORINRESULT_OK)
        return false;
    for (const ManifestEntry& entry : added) {
        std::u16string relative = Cp1252ToWide(WideToCp1252(entry.path));
        std::vector<uint8_t> record =
            DeleteFileRecord(WideToCp1252(BorinUtil::JoinPath(installFolder, relative)));
        if (writer.Add(record.data(), record.size()) != BORINRESULT_OK)
            return false;
        ++records;
    }
    return writer.Add(tail.data(), tail.size()) == BORINRESULT_OK &&
           writer.Flush() == BORINRESULT_OK;
}

// Counts the new records in the header and writes it over the old one.
bool RewriteHeader(BorinDataBuffer& temp, std::array<uint8_t, kHeaderSize>& header,
                   uint32_t records, uint64_t growth) {
    // The end offset follows the file's growth, so it keeps its relation to
    // the file's length.
    PutU32(header.data() + 324, GetU32(header.data() + 324) + records);
    PutU32(header.data() + 328, uint32_t(GetU32(header.data() + 328) + growth));
    PutU32(header.data() + 444, Crc32(header.data(), 444));
    return temp.SetPosition(0) == BORINRESULT_OK &&
           temp.Write(header.data(), kHeaderSize) == BORINRESULT_OK;
}

// Keeps the log as it was for the patch run's recovery.
bool BackUpLog(const std::u16string& logPath, const std::string& logDisk, BackupList& backups) {
    std::u16string backupPath = logPath + std::u16string(kBackupSuffix);
    std::string backupDisk;
    if (!PatchRun::DiskPath(backupPath, backupDisk))
        return false;
    // The copy replaces a stale backup in one step.
    if (CopyFileAtomic(logDisk, backupDisk, logDisk + std::string(kPartialSuffixDisk), "") !=
        CopyOutcome::kCopied)
        return false;
    backups.push_back({logPath, backupPath, {}});
    PatchRun::Checkpoint();
    return true;
}

}  // namespace

void Crc32Update(uint32_t& value, const uint8_t* bytes, size_t count) {
    const auto& table = Crc32Table();
    for (size_t i = 0; i < count; ++i)
        value = table[(value ^ bytes[i]) & 0xFF] ^ (value >> 8);
    value = ~value;
}

ManifestEntryList ReadAddedFilePaths(const std::u16string& patchFolder) {
    ManifestEntryList entries;
    std::u16string path = BorinUtil::JoinPath(patchFolder, PatcherText::kAddedFilesFile);
    std::vector<std::u16string> lines;
    if (!PatchRun::ReadTextLines(path, lines)) {
        std::u16string text(PatcherText::kCouldNotOpen);
        text += path;
        text += PatcherText::kForReading;
        PatchRun::Message(PATCHER_MESSAGE_ERROR, text);
        return entries;
    }
    for (size_t i = 0; i + 2 < lines.size(); i += 3)
        entries.push_back(ManifestEntry{lines[i], {}, {}, 1});
    return entries;
}

bool UpdateUninstallLog(const std::u16string& installFolder, const std::u16string& patchFolder,
                        BackupList* backups) {
    ManifestEntryList added = ReadAddedFilePaths(patchFolder);
    if (added.empty())
        return true;
    const std::u16string logPath = BorinUtil::JoinPath(installFolder, u"unins000.dat");
    const std::u16string tempPath = BorinUtil::JoinPath(installFolder, u"unins000_temp.dat");
    std::string logDisk, tempDisk;
    if (!PatchRun::DiskPath(logPath, logDisk) || !PatchRun::DiskPath(tempPath, tempDisk))
        return true;
    BorinDataBufferFile log(logPath, BorinDataBufferFile::AccessUpdate);
    if (!log.IsOpen())
        return true;
    std::array<uint8_t, kHeaderSize> header;
    if (log.Read(header.data(), kHeaderSize) != BORINRESULT_OK) {
        LogPrintf("UpdateUninstallLog> log shorter than its header; left unchanged");
        return true;
    }
    const uint64_t oldSize = log.GetSize();

    std::optional<BorinDataBufferFile> tempFile;
    tempFile.emplace(tempPath, BorinDataBufferFile::AccessCreate);
    if (!tempFile->IsOpen())
        return false;
    BorinDataBufferFile& temp = *tempFile;
    // The temporary log is never the real one: removing it is all the
    // clean-up there is (a leftover is the recovery's to remove).
    auto fail = [&] {
        tempFile.reset();
        (void)platform::fs::unlink(tempDisk);
        return false;
    };
    if (temp.Write(header.data(), kHeaderSize) != BORINRESULT_OK)
        return fail();

    std::vector<uint8_t> stream;
    if (!CopyUnchangedBlocks(log, temp, stream))
        return fail();
    if (stream.size() < kTailSize) {
        LogPrintf("UpdateUninstallLog> record stream shorter than its tail; log left unchanged");
        fail();
        return true;
    }
    std::vector<uint8_t> tail(stream.end() - kTailSize, stream.end());
    stream.resize(stream.size() - kTailSize);

    uint32_t records = 0;
    if (!WriteRecordStream(temp, stream, added, installFolder, tail, records))
        return fail();
    const uint64_t newSize = temp.GetSize();
    if (!RewriteHeader(temp, header, records, newSize - oldSize))
        return fail();
    tempFile.reset();
    // Closed before the check, so that what stdio held back is counted too.
    if (!SyncedWithSize(tempDisk, newSize))
        return fail();

    if (backups && !BackUpLog(logPath, logDisk, *backups))
        return fail();
    if (platform::fs::rename(tempDisk, logDisk) != 0) {
        LogPrintf("UpdateUninstallLog> could not put the new log in place");
        return fail();
    }
    PatchRun::Checkpoint();
    return true;
}
