// Fuzzes the uninstall-log update: the input, cut at a "\n#file\n" line, is
// the install's "unins000.dat" and the patch's "addedFiles.txt"; the first
// byte's low bit asks for the log's backup. Afterwards the install holds the
// log (and its backup when asked for) and nothing else: no temporary log.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_files.h"
#include "patcher/app/uninstall_log.h"
#include "platform/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20))
        return 0;
    const bool backup = data[0] & 1;
    const std::vector<std::string_view> pieces =
        fuzzfiles::Pieces(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), 2);
    const std::string install = fuzzfiles::FreshFolder("install");
    const std::string patch = fuzzfiles::FreshFolder("patch");
    fuzzfiles::WriteWhole(install + "/unins000.dat", pieces[0]);
    fuzzfiles::WriteWhole(patch + "/addedFiles.txt", pieces[1]);
    BackupList backups;
    const bool updated = UpdateUninstallLog(
        platform::Utf8ToUtf16(install), platform::Utf8ToUtf16(patch), backup ? &backups : nullptr);
    if (!updated && !backup)
        std::abort();  // nothing here can make writing the new log fail
    std::vector<platform::fs::DirEntry> entries;
    if (platform::fs::list_directory(install, entries) != 0)
        std::abort();
    for (const platform::fs::DirEntry& entry : entries)
        if (entry.name != "unins000.dat" && (entry.name != "unins000.dat.pbk" || !backup))
            std::abort();
    if (!platform::fs::is_file(install + "/unins000.dat"))
        std::abort();
    return 0;
}
