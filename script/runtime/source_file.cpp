// Script source files.
#include "script/runtime/source_file.h"

#include <cstring>

#include "engine/kernel/file.h"
#include "engine/lzss.h"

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

const uint8_t kScrambleTable[32] = {0x5A, 0xC3, 0x17, 0x8E, 0x21, 0xF4, 0x6B, 0x90, 0x3D, 0xA2, 0x4F,
                                   0xE8, 0x71, 0x0C, 0xB6, 0x29, 0xD5, 0x63, 0x8A, 0x1F, 0xC7, 0x34,
                                   0x9B, 0x40, 0xEE, 0x15, 0x7C, 0xA9, 0x02, 0xD8, 0x56, 0xBF};

uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// Line ends become single line feeds, as the compiler reads them.
void NormaliseLineEnds(std::vector<uint8_t>& text) {
  size_t out = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      text[out++] = '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      text[out++] = text[i];
    }
  }
  text.resize(out);
}

}  // namespace

void GSSourceFile::Scramble(uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) bytes[i] ^= kScrambleTable[i % sizeof kScrambleTable];
}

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
  if (encoded_) {
    if (data_.size() < kEncodedHeaderBytes) {
      Clear();
      return false;
    }
    uint32_t n = Word(data_.data() + 8);
    if (n < 1 || n > kMaxPayloadBytes || n > data_.size() - kEncodedHeaderBytes) {
      Clear();
      return false;
    }
    data_.erase(data_.begin(), data_.begin() + kEncodedHeaderBytes);
    data_.resize(n);
  } else {
    NormaliseLineEnds(data_);
  }
  ownerKey_ = ownerKey;
  return true;
}

bool GSSourceFile::Decode() {
  if (!encoded_) return true;
  if (data_.size() < 4) return false;
  std::vector<uint8_t> payload = data_;
  Scramble(payload.data(), payload.size());
  uint32_t plain = Word(payload.data());
  if (plain > kMaxPlainBytes) return false;
  std::vector<uint8_t> text;
  if (!Nimb::LZSSCompress::DecompressBlock(payload.data() + 4, payload.size() - 4, text, plain) || text.size() != plain)
    return false;
  NormaliseLineEnds(text);
  data_ = std::move(text);
  encoded_ = false;
  return true;
}

void GSSourceFile::Clear() {
  data_.clear();
  data_.shrink_to_fit();
  encoded_ = false;
  ownerKey_ = Nimb::PString();
}
