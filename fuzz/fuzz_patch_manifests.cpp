// Fuzzes a patch folder's text files: the input, cut at "\n#file\n" lines, is
// "addedFiles.txt", "deletedFiles.txt", "patchedFiles.txt" and
// "patchParams.txt". The line reader's lines hold no line break, the
// manifests hold whole records only, and every manifest path the engine's
// splitter accepts stays inside the install folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "patcher/app/message_table.h"
#include "patcher/app/patch_engine.h"
#include "platform/codepage.h"

namespace {

void CheckEntries(const ManifestEntryList& entries, const std::u16string& install) {
    for (const ManifestEntry& entry : entries) {
        std::vector<std::u16string> parts;
        if (!PatchRun::SplitManifestPath(entry.path, parts))
            continue;
        if (parts.empty())
            std::abort();
        const std::u16string built = PatchRun::BuildPath(install, parts);
        std::string disk;
        if (PatchRun::DiskPath(built, disk) && !PatchRun::StaysInside(install, built))
            std::abort();  // a name the file system can take leaves the install
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20))
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> pieces = fuzzfiles::Pieces(input, 4);
    const std::string folder = fuzzfiles::FreshFolder("patch");
    const std::u16string_view names[4] = {
        PatcherText::kAddedFilesFile, PatcherText::kDeletedFilesFile,
        PatcherText::kPatchedFilesFile, PatcherText::kPatchParamsFile};
    for (int i = 0; i < 4; ++i)
        fuzzfiles::WriteWhole(folder + "/" + platform::Utf16ToUtf8(std::u16string(names[i])),
                              pieces[i]);
    const std::u16string patch = platform::Utf8ToUtf16(folder);

    std::vector<std::u16string> lines;
    if (PatchRun::ReadTextLines(patch + u"/" + std::u16string(names[0]), lines))
        for (const std::u16string& line : lines)
            if (line.find_first_of(u"\r\n") != std::u16string::npos)
                std::abort();

    bool extended = false;
    ReadPatchParams(patch, extended);
    ManifestEntryList added, deleted, patched;
    if (ReadManifests(patch, added, deleted, patched)) {
        if (added.size() * 3 > lines.size())
            std::abort();
        const std::u16string install = platform::Utf8ToUtf16(fuzzfiles::FreshFolder("install"));
        CheckEntries(added, install);
        CheckEntries(deleted, install);
        CheckEntries(patched, install);
    }
    return 0;
}
