// Fuzz target: arbitrary bytes opened as a content package; every entry that
// opens is checked and exported into a scratch folder, which must receive
// nothing outside it. The bytes also go through the LZSS decoder directly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/lzss.h"
#include "platform/file_system.h"
#include "tags/cdp_archive.h"
#include "tags/cdp_export.h"

namespace {

struct Scratch {
  std::string root;
  Scratch() {
    if (platform::fs::make_temp_directory("fuzz_cdp", root) != 0) std::abort();
  }
  ~Scratch() { (void)platform::fs::remove_tree(root); }  // scratch clean-up
};

Scratch& GetScratch() {
  static Scratch s;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> plain;
  Nimb::LZSSCompress::DecompressBlock(data, size, plain, size_t(1) << 22);

  Scratch& s = GetScratch();
  const std::string package = s.root + "/in.cdp";
  const std::string out = s.root + "/out";
  int fd = platform::fs::open(package, platform::fs::kWrite | platform::fs::kCreate | platform::fs::kTruncate);
  if (fd < 0) std::abort();
  if (platform::fs::write(fd, data, size) != static_cast<int64_t>(size)) std::abort();
  if (platform::fs::close(fd) != 0) std::abort();

  CDPArchive archive;
  if (archive.Open(Nimb::PString(), package).IsEmpty()) {
    for (uint32_t i = 0, n = archive.CountAssets(); i < n && i < 16; ++i) {
      CDPAsset entry = archive.GetAsset(i);
      entry.VerifyFilesChecksum();
      entry.MakeInstallConfig();
      std::string refused;
      FindRefusedFileName(entry.GetFiles(), refused);
      ExportFileTree(entry.GetFiles(), Nimb::PString(), (out + "/asset").c_str(), entry.GetCompression(), nullptr);
    }
    archive.RebuildTables();
  }
  // Whatever was written stays below the scratch folder's output.
  std::vector<platform::fs::DirEntry> left;
  if (platform::fs::list_directory(s.root, left) != 0) std::abort();
  for (const auto& e : left)
    if (e.name != "in.cdp" && e.name != "out") std::abort();
  (void)platform::fs::remove_tree(out);  // there may be none
  return 0;
}
