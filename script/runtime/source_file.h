// GSSourceFile: one script source held in memory, as plain text (".gs") or
// in its stored encoded form (".gse"), read from the file system or from a
// named resource database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/kernel/pstring.h"

class GSSourceFile {
 public:
  // Sources larger than this are refused.
  static constexpr uint32_t kMaxSourceBytes = 64u << 20;

  GSSourceFile() = default;
  ~GSSourceFile() = default;

  // An empty database name reads the file system. False for another
  // extension, a missing file or one that cannot be read.
  bool Load(const char* database, const std::string& path, const Nimb::PString& ownerKey);
  // Turns a loaded ".gse" payload into plain text; false when it cannot.
  bool Decode();
  void Clear();

  const char* Data() const { return reinterpret_cast<const char*>(data_.data()); }
  uint32_t Length() const { return static_cast<uint32_t>(data_.size()); }
  bool IsEncoded() const { return encoded_; }

 private:
  std::vector<uint8_t> data_;
  bool encoded_ = false;
  Nimb::PString ownerKey_;
};
