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
  // Bounds of the encoded form: payload bytes and the plain length it declares.
  static constexpr uint32_t kMaxPayloadBytes = 0x2000000;
  static constexpr uint32_t kMaxPlainBytes = 0x4000000;
  static constexpr uint32_t kEncodedHeaderBytes = 16;

  // Encoded file (".gse"), little-endian: version, 0, payload length n, 0,
  // then n payload bytes: the plain length and the LZSS block of the text,
  // all XOR-ed with a repeating 32-byte table (the same step undoes it).
  static void Scramble(uint8_t* bytes, size_t n);

  GSSourceFile() = default;
  ~GSSourceFile() = default;

  // An empty database name reads the file system. False for another
  // extension, a missing file or one that cannot be read.
  bool Load(const char* database, const std::string& path, const Nimb::PString& ownerKey);
  // Turns a loaded ".gse" payload into plain text; false when it cannot
  // (the source then keeps its encoded payload).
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
