// Script source files.
#include "script/runtime/source_file.h"

#include <cstring>

#include "engine/kernel/file.h"

namespace {

std::string LowerExtension(const std::string& path) {
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
  std::string ext = path.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

}  // namespace

bool GSSourceFile::Load(const char* database, const std::string& path, const Nimb::PString& ownerKey) {
  Clear();
  std::string ext = LowerExtension(path);
  if (ext != "gs" && ext != "gse") return false;
  Nimb::File file;
  const char* root = database && *database ? database : nullptr;
  if (file.Open(root, path.c_str(), Nimb::File::kReadAny, 0) < 0) return false;
  int64_t size = file.Size();
  if (size < 0 || size > kMaxSourceBytes) return false;
  data_.resize(static_cast<size_t>(size));
  if (size > 0 && file.Read(data_.data(), static_cast<unsigned>(size)) != static_cast<unsigned>(size)) {
    Clear();
    return false;
  }
  encoded_ = ext == "gse";
  ownerKey_ = ownerKey;
  return true;
}

bool GSSourceFile::Decode() {
  // The encoded form comes with the script language; until then only plain
  // text can be handed on.
  return !encoded_;
}

void GSSourceFile::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  encoded_ = false;
  ownerKey_ = Nimb::PString();
}
