// The interface-text table's load: its file (binary tags) or the text twin
// read when that is missing, then look-ups in the root and the three named
// sub-tables. The first byte picks the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "assetdb/interface_text.h"
#include "engine/kernel/file.h"
#include "engine/kernel/path.h"
#include "platform/file_system.h"

namespace {

struct Folder {
    Folder() {
        if (platform::fs::make_temp_directory("velmar-fuzz-itext", dir) != 0 ||
            !Nimb::File::Subst("data", (dir + "/").c_str(), true))
            std::abort();
        InterfaceTextDB::SetLanguage(nullptr);
    }
    ~Folder() { (void)platform::fs::remove_tree(dir); }
    std::string dir;
};

void Write(const std::string& path, const uint8_t* data, size_t size) {
    (void)platform::fs::unlink(path);
    const int fd = platform::fs::open(path, platform::fs::kWrite | platform::fs::kCreate);
    if (fd < 0 || platform::fs::write(fd, data, size) != int64_t(size))
        std::abort();
    (void)platform::fs::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Folder folder;
    if (size == 0)
        return 0;
    const std::string file = folder.dir + "/" + InterfaceTextDB::CurrentFileName().c_str();
    Nimb::File::Path twin(file.c_str());
    twin.SetExt("txt");
    (void)platform::fs::unlink(file);
    (void)platform::fs::unlink(twin.c_str());
    Write(data[0] % 2 ? file : std::string(twin.c_str()), data + 1, size - 1);

    InterfaceTextDB::Invalidate();
    InterfaceTextDB& table = InterfaceTextDB::Instance();
    for (const char* key : {"$vet_eh_error", "a", "ostik_map_text", "scenario_text", "$"})
        (void)table.GetString(Nimb::PString(key), false);
    (void)table.GetScenarioText(Nimb::PString("a"));
    (void)GetInterfaceText(Nimb::PString("b"));
    return 0;
}
