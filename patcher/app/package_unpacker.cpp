// The patch package reader and UnpackAndApplyPatch.
#include "patcher/app/package_unpacker.h"

#include "patcher/app/capped_buffer.h"
#include "patcher/app/installed_builds.h"
#include "patcher/app/interface_texts.h"
#include "patcher/app/main_frame.h"
#include "patcher/app/patch_engine.h"
#include "patcher/app/patch_run_support.h"
#include "patcher/app/patcher_settings.h"
#include "patcher/support/chunked_stream.h"
#include "patcher/support/file_buffer.h"
#include "patcher/support/file_utils.h"
#include "patcher/support/printf_format.h"
#include "patcher/support/text_encoding.h"

namespace {

// The format version is the package's first u32. Any other value makes UnpackPatchPackage refuse
// the file before reading any entry.
enum : uint32_t { kFirstVersion = 1, kSecondVersion = 2 };

// Counts as cancelled only when a frame exists and is closing. Without a frame the work is never
// cancelled.
bool IsCancelled() {
    BorinPatch::MainFrame* frame = BorinPatch::MainFrameInstance.load();
    return frame && frame->IsClosing();
}

// Range 1 is posted before value 1, so the gauge shows full. The GUI thread applies the posts in
// this order, so the value lands on the new range.
void FillGauge() {
    if (BorinPatch::MainFrame* frame = BorinPatch::MainFrameInstance.load()) {
        frame->PostGaugeRange(1);
        frame->PostGaugeValue(1);
    }
}

// Reads one entry header: its path below destination and whether it is a
// file. The root itself (an empty name) may stand as a folder.
bool ReadEntryHeader(BorinDataBuffer& package, uint32_t version, const std::u16string& destination,
                     std::u16string& path, bool& isFile, bool& isRoot) {
    // The capped buffer limits a decompressed header to kMaxEntryHeaderSize, so a header stream
    // larger than that fails here instead of growing memory.
    CappedMemoryBuffer header(kMaxEntryHeaderSize);
    if (BorinUtil::DecompressData(header, package) != BORINRESULT_OK ||
        header.SetPosition(0) != BORINRESULT_OK)
        return false;
    uint32_t units = 0;
    // Checks that 2 × units bytes remain before the name is allocated, so a huge count fails here
    // instead. The product is taken in 64 bits, so it cannot wrap around.
    if (BorinUtil::ReadU32(header, units) != BORINRESULT_OK ||
        !BorinUtil::HasBytesLeft(header, uint64_t{units} * 2))
        return false;
    std::u16string name(units, u'\0');
    for (char16_t& unit : name) {
        uint8_t bytes[2];
        if (header.Read(bytes, 2) != BORINRESULT_OK)
            return false;
        // Each unit is little-endian, low byte first: the bytes 0x41, 0x00 give u'A'.
        unit = static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
    }
    if (name.find(u'\0') != std::u16string::npos)
        return false;
    std::vector<std::u16string> parts;
    isRoot = name.empty();
    if (!isRoot) {
        // Rooted names, drives and ".." are refused; the result must stay
        // inside the destination even through links that exist.
        if (!PatchRun::SplitManifestPath(name, parts))
            return false;
        path = PatchRun::BuildPath(destination, parts);
        if (!PatchRun::StaysInside(destination, path))
            return false;
    } else {
        path = destination;
    }
    // In version 2 the flag byte follows the name, and any bytes after it are ignored. In version
    // 1 "data/readme.txt" counts as a file and "data/sub" as a folder. The root is never a file.
    if (version == kSecondVersion) {
        uint8_t flag = 0;
        if (header.Read(&flag, 1) != BORINRESULT_OK)
            return false;
        isFile = flag != 0;
    } else {
        isFile = !isRoot && parts.back().find(u'.') != std::u16string::npos;
    }
    return true;
}

}  // namespace

bool UnpackPatchPackage(const std::u16string& package, const std::u16string& destination) {
    BorinDataBufferFile file(package, BorinDataBufferFile::AccessRead);
    if (!file.IsOpen() || file.SetPosition(0) != BORINRESULT_OK)
        return false;
    uint32_t version = 0;
    if (BorinUtil::ReadU32(file, version) != BORINRESULT_OK ||
        (version != kFirstVersion && version != kSecondVersion))
        return false;
    // A package has no entry count: entries are read until the file position reaches the file
    // size.
    while (file.GetPosition() < file.GetSize()) {
        std::u16string path;
        bool isFile = false;
        bool isRoot = false;
        if (!ReadEntryHeader(file, version, destination, path, isFile, isRoot))
            return false;
        if (!isFile) {
            (void)MakeDirectory(path);  // a failure shows when a file inside cannot open
            continue;
        }
        // A file's data stream must be there: a package cut short behind a
        // header must not pass as an empty file.
        if (isRoot || !BorinUtil::HasBytesLeft(file, 4))
            return false;
        BorinDataBufferFile out(path, BorinDataBufferFile::AccessCreate);
        // Close is checked too, so a write error reported only when the file closes still fails
        // the unpack.
        if (!out.IsOpen() || BorinUtil::DecompressData(out, file) != BORINRESULT_OK ||
            out.Close() != BORINRESULT_OK)
            return false;
    }
    return true;
}

int32_t UnpackAndApplyPatch(PatchRunState& state, const std::u16string& package) {
    // Stays UNPACK_FAILED on cancel or any failure. Only a successful apply changes it.
    int32_t result = UNPACK_FAILED;
    if (!MakeUnpackFolder(state.workingTempFolder)) {
        PostPatcherMessage(PATCHER_MESSAGE_ERROR, LoadText(146));
        FillGauge();
        return UNPACK_NO_FOLDER;
    }
    // A copy, so the removal at the end targets the folder that was unpacked into.
    const std::u16string folder = state.workingTempFolder;
    // Cancellation is checked before unpacking and again before applying. A cancel posts no error
    // and returns UNPACK_FAILED.
    if (!IsCancelled()) {
        PostPatcherMessage(PATCHER_MESSAGE_STATUS, LoadText(149));
        if (!UnpackPatchPackage(package, folder)) {
            PostPatcherMessage(PATCHER_MESSAGE_ERROR, LoadText(150));
        } else if (!IsCancelled()) {
            PatcherSettings* settings = GetPatcherSettings();
            // Without settings the status shows an empty target build.
            const std::string target = settings ? settings->targetBuild : std::string();
            PostPatcherMessage(
                PATCHER_MESSAGE_STATUS,
                FormatWide(LoadText(151).c_str(), Cp1252ToWide(GetCurrentBuild()).c_str(),
                           Cp1252ToWide(target).c_str()));
            if (ApplyUnpackedPatch(state, folder)) {
                result = UNPACK_APPLIED;
            } else {
                PostPatcherMessage(PATCHER_MESSAGE_ERROR,
                                   LoadText(152) + Cp1252ToWide(GetPatchArchiveName()));
            }
        }
    }
    (void)BorinUtil::RemoveDirectoryTree(folder);
    // The gauge is filled only on failure; on success the apply step has already driven it.
    if (result != UNPACK_APPLIED)
        FillGauge();
    return result;
}
