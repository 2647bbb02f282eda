// Received-file writer: one record's reception, expansion and write, with
// the summary updates that go with each write.
#include "patcher/app/repair_task.h"

#include "patcher/app/file_tree_summary.h"
#include "patcher/app/repair_client.h"
#include "patcher/support/chunked_stream.h"
#include "patcher/support/file_buffer.h"
#include "patcher/support/file_utils.h"
#include "patcher/support/log.h"
#include "patcher/support/os_exception.h"
#include "patcher/support/os_thread.h"
#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"
#include "platform/byte_order.h"

namespace {

// Trailing separators dropped, then the last component; the separator
// before it stays ("C:\a\b\f.txt" gives "C:\a\b\"; no separator gives "").
std::u16string ParentDirectoryOf(std::u16string path) {
    // Trailing separators go first, so "C:\a\b\" gives "C:\a\" and not itself.
    while (!path.empty() && BorinUtil::IsPathSeparator(path.back()))
        path.pop_back();
    while (!path.empty() && !BorinUtil::IsPathSeparator(path.back()))
        path.pop_back();
    return path;
}

// The raw bytes that a chunked stream expands to, from its chunk headers
// alone; false when they exceed limit or the headers run past the stream.
bool ExpandedSizeWithin(const uint8_t* stream, uint64_t size, uint64_t limit) {
    // The stream is a u32 chunk count, then for each chunk a u32 packed size, a u32 expanded size
    // and the packed bytes. Only the expanded sizes are summed here.
    auto u32 = [&](uint64_t at) { return platform::LoadLE32(stream + at); };
    if (size < 4)
        return false;
    const uint32_t count = u32(0);
    uint64_t at = 4;
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The invariant at <= size holds throughout: each step checks room for both the header and
        // the packed bytes before advancing, so the unsigned subtractions never wrap. Checking
        // total against limit at every step also stops the 64-bit sum early, long before it could
        // overflow.
        if (size - at < 8)
            return false;
        const uint32_t packed = u32(at);
        total += u32(at + 4);
        if (total > limit || size - at - 8 < packed)
            return false;
        at += 8 + uint64_t{packed};
    }
    return true;
}

// Adapts a thread's void* argument to the task; the thread's return value is ignored.
uint32_t DecompressEntry(void* task) {
    static_cast<BorinAgentClientTask*>(task)->ThreadedDecompress();
    return 0;
}

uint32_t WriteEntry(void* task) {
    static_cast<BorinAgentClientTask*>(task)->ThreadedWrite();
    return 0;
}

}  // namespace

BorinAgentClientTask::~BorinAgentClientTask() {
    // Both flags are cleared only in Finish, under lock_, so once these waits return no thread of
    // the task can still touch it.
    WaitWhile(decompressing_);
    WaitWhile(writing_);
}

void BorinAgentClientTask::Finish(bool& busy, bool result) {
    // Notified under the lock: once a waiter sees the flag clear it may free
    // the task, and this thread touches nothing after the unlock.
    std::lock_guard<std::mutex> hold(lock_);
    ok_ = result;
    busy = false;
    changed_.notify_all();
}

void BorinAgentClientTask::WaitWhile(const bool& busy) {
    std::unique_lock<std::mutex> hold(lock_);
    // The predicate form returns at once for a flag that is already clear and survives spurious
    // wakeups.
    changed_.wait(hold, [&] { return !busy; });
}

bool BorinAgentClientTask::Refuse() {
    std::lock_guard<std::mutex> hold(lock_);
    // owner_ stays set, so the task is not free. WriteFileBegin later sees ok_ false, drops the
    // buffers and releases the task.
    ok_ = false;
    return false;
}

bool BorinAgentClientTask::Fail(BorinResult result) {
    LogPrintf("BorinAgentClientTask::ReceiveFile> error %d", static_cast<int>(result));
    return Refuse();
}

void BorinAgentClientTask::Release() {
    owner_ = nullptr;
    writeStarted_ = false;
}

bool BorinAgentClientTask::ReceiveFile(BorinAgentClient& client) {
    return ReceiveFile(client, client.connection_);
}

bool BorinAgentClientTask::ReceiveFile(BorinAgentClient& client, BorinDataBuffer& source) {
    if (owner_) {
        LogPrintf("BorinAgentClientTask::ReceiveFile> called while already busy");
        return false;
    }
    // The owner is set before any read, so even a record that fails to arrive keeps the task busy
    // until it is ended.
    owner_ = &client;
    compressed_ = 0;
    name_.clear();
    checksum_ = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ok_ = true;
    }
    uint32_t size = 0;
    // A failed field leaves the stream out of step, so the record ends there.
    BorinResult r = source.Read(&compressed_, 1);
    if (r == BORINRESULT_OK)
        r = ReadWireString(source, name_);
    if (r == BORINRESULT_OK)
        r = BorinUtil::ReadU32(source, checksum_);
    if (r == BORINRESULT_OK)
        r = BorinUtil::ReadU32(source, size);
    if (r != BORINRESULT_OK)
        return Fail(r);
    // A checksum of 0 needs both compressed and size to be 0, and a compressed record needs a
    // payload. For example, checksum 0 with size 5 is refused, and so is compressed with size 0.
    if ((checksum_ == 0 && (compressed_ != 0 || size != 0)) || (compressed_ != 0 && size == 0)) {
        LogPrintf("BorinAgentClientTask::ReceiveFile> mismatched flags from server");
        return Refuse();
    }
    // A raw payload may be at most one segment. A compressed payload may be at most
    // kMaxCompressedPayload, and its expansion is bounded further below.
    if (size > (compressed_ ? kMaxCompressedPayload : SEGMENT_SIZE)) {
        LogPrintf("BorinAgentClientTask::ReceiveFile> payload of %u bytes is too large", size);
        return Refuse();
    }
    if (!client.IsWritableSegmentName(name_)) {
        LogPrintf("BorinAgentClientTask::ReceiveFile> refused segment name %s",
                  ToCp1252(name_).c_str());
        return Refuse();
    }
    // One read of the whole payload straight into the task's buffer: a
    // connection moves it in one operation instead of one per staging block.
    BorinDataBufferMemoryDynamic& payload = compressed_ ? packed_ : raw_;
    // The buffer is resized first so that MutableData points at size writable bytes. A size of 0
    // (an end-of-file record) reads nothing.
    r = payload.SetSize(size);
    if (r == BORINRESULT_OK && size > 0)
        r = source.Read(payload.MutableData(), size);
    if (r != BORINRESULT_OK)
        return Fail(r);
    (void)raw_.SetPosition(0);
    (void)packed_.SetPosition(0);
    if (compressed_) {
        // The check uses the sizes the chunk headers claim, before any thread is started, so an
        // oversized record is refused without being expanded.
        if (!ExpandedSizeWithin(packed_.Data(), packed_.GetSize(), SEGMENT_SIZE)) {
            LogPrintf(
                "BorinAgentClientTask::ReceiveFile> compressed segment expands beyond %u bytes",
                static_cast<unsigned>(SEGMENT_SIZE));
            return Refuse();
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            // The flag is set before the thread starts, so a WriteFileBegin that runs before the
            // thread gets going still waits for it.
            decompressing_ = true;
        }
        try {
            // The handle is closed at once. The decompression thread's end is seen only through
            // decompressing_ and changed_.
            OS::CloseThread(OS::StartThread(0, DecompressEntry, this));
        } catch (const OSException&) {
            LogPrintf("BorinAgentClientTask::ReceiveFile> no decompression thread");
            std::lock_guard<std::mutex> hold(lock_);
            decompressing_ = false;
            ok_ = false;
            return false;
        }
    }
    // Counted on reception; decompressing or writing this record may still fail later.
    ++client.segmentsReceived_;
    return true;
}

bool BorinAgentClientTask::ThreadedDecompress() {
    (void)raw_.SetSize(0);
    // Expands packed_ into raw_. packed_ is then emptied, and raw_ is rewound for Apply.
    BorinResult r = BorinUtil::DecompressData(raw_, packed_);
    (void)packed_.SetSize(0);
    (void)raw_.SetPosition(0);
    if (r != BORINRESULT_OK)
        LogPrintf("BorinAgentClientTask::ThreadedDecompress> error %d", static_cast<int>(r));
    Finish(decompressing_, r == BORINRESULT_OK);  // touch nothing after it
    return r == BORINRESULT_OK;
}

bool BorinAgentClientTask::WriteFileBegin() {
    // A free task, or one whose writer has already started, answers true without doing anything.
    if (!owner_ || writeStarted_)
        return true;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (writing_) {
            LogPrintf("BorinAgentClientTask::WriteFileBegin> called while already busy");
            return false;
        }
    }
    // After this wait, ok_ holds the outcome of both the reception and the decompression.
    WaitWhile(decompressing_);
    bool ok;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ok = ok_;
    }
    // The failed record is released here. A later WriteFileEnd then sees a free task and answers
    // true, so this false is the only report of the failure.
    if (!ok) {
        (void)raw_.SetSize(0);
        (void)packed_.SetSize(0);
        Release();
        return false;
    }
    writeStarted_ = true;
    {
        std::lock_guard<std::mutex> hold(lock_);
        writing_ = true;
    }
    try {
        OS::CloseThread(OS::StartThread(0, WriteEntry, this));
    } catch (const OSException&) {
        std::lock_guard<std::mutex> hold(lock_);
        writing_ = false;
        ok_ = false;
    }
    return true;
}

bool BorinAgentClientTask::WriteFileEnd() {
    if (!owner_)
        return true;
    // Ending a record whose writer never started runs WriteFileBegin first. A refused record
    // therefore answers false here.
    if (!writeStarted_ && !WriteFileBegin())
        return false;
    WaitWhile(writing_);
    (void)raw_.SetSize(0);
    bool ok;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ok = ok_;
    }
    Release();
    return ok;
}

bool BorinAgentClientTask::ThreadedWrite() {
    const bool result = Apply();
    Finish(writing_, result);  // touch nothing after it
    return result;
}

bool BorinAgentClientTask::Apply() {
    BorinAgentClient& client = *owner_;
    FileTreeSummary& summary = client.GetSummary();
    const std::u16string& install = client.GetInstallPath();
    const std::u16string path = BorinUtil::JoinPath(install, SegmentFilePath(name_));
    const int32_t index = SegmentIndex(name_);
    const std::string shown = ToCp1252(path);
    // The name is checked again on the writer thread, right before any file is touched.
    if (!client.IsWritableSegmentName(name_)) {
        LogPrintf("   error: refused to write %s", shown.c_str());
        return false;
    }
    // Segment n starts at n times SEGMENT_SIZE; index 3, for example, starts three segments into
    // the file.
    const uint64_t offset = static_cast<uint64_t>(index) * SEGMENT_SIZE;
    const uint8_t* bytes = raw_.Data() + raw_.GetPosition();
    // Both positions were reset to 0, so the length covers the whole expanded or raw payload.
    const uint32_t length = static_cast<uint32_t>(raw_.GetSize() - raw_.GetPosition());
    // A segment whose bytes do not match its checksum touches nothing.
    if (checksum_ != 0 && SegmentChecksumOf(bytes, length) != checksum_) {
        LogPrintf("   error: checksum mismatch for %s", shown.c_str());
        return false;
    }
    (void)MakeDirectory(ParentDirectoryOf(path));
    (void)BorinUtil::ClearReadOnly(path);
    if (checksum_ != 0) {
        {
            BorinDataBufferFile file(path, BorinDataBufferFile::AccessUpdateOrCreate);
            if (!file.IsOpen()) {
                LogPrintf("   warning: failed to open path %s", shown.c_str());
                return false;
            }
            // A file shorter than the offset is first extended, so that the write lands at the
            // segment's place.
            if (file.GetSize() < offset)
                (void)file.SetSize(offset);
            if (file.SetPosition(offset) != BORINRESULT_OK) {
                LogPrintf("   error: failed to set file position for %s", shown.c_str());
                return false;
            }
            if (BorinResult r = file.Write(bytes, length)) {
                LogPrintf("  error %d while downloading file %s", static_cast<int>(r),
                          shown.c_str());
                return false;
            }
            const uint64_t end = file.GetPosition();
            // A segment shorter than a full one is the file's last, so anything past it is cut.
            // For example, 100 bytes written at offset 2 segments give end = 2 segments + 100; a
            // longer file is truncated to that, and the summary drops the later segments. A full
            // segment leaves later bytes alone.
            if (end < offset + SEGMENT_SIZE && file.GetSize() > end) {
                if (file.SetSize(end) != BORINRESULT_OK) {
                    LogPrintf("   error: failed to truncate file %s", shown.c_str());
                    return false;
                }
                summary.RemoveSegmentsAfter(name_);
            }
        }
        // After the close, so the time registered is the file's final one.
        if (!summary.RegisterSegment(BorinUtil::JoinPath(install, name_), name_, checksum_)) {
            LogPrintf("   error: failed to register file %s", shown.c_str());
            return false;
        }
        return true;
    }
    // Checksum 0 means the file ends before this segment. For segment 0 the file is removed; for
    // any other segment the file is cut at the segment's offset and the later segments are
    // dropped. A missing file leaves only the summary to update.
    if (BorinUtil::FileExists(path)) {
        if (index == 0) {
            (void)BorinUtil::RemoveFile(path);
        } else {
            BorinDataBufferFile file(path, BorinDataBufferFile::AccessUpdateOrCreate);
            if (file.IsOpen()) {
                if (file.GetSize() > offset && file.SetSize(offset) != BORINRESULT_OK) {
                    LogPrintf("   error: failed to truncate file %s", shown.c_str());
                    return false;
                }
                summary.RemoveSegmentsAfter(name_);
            }
        }
    }
    // Every checksum-0 record drops its own segment from the summary, whether or not the file
    // existed.
    summary.RemoveSegment(name_);
    return true;
}
