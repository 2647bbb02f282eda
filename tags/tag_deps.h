// The few kernel, foundation and platform services the tag code calls:
// interned tag names, KUID packing and text forms, ANSI-to-UTF-8 text and the log line.
// Everything in tags/ reaches those services through this header only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// An interned, case-preserving name: equal texts share one node, so names
// compare by identity. The empty name has no node.
class TagName {
 public:
  struct Node;

  TagName() = default;
  static TagName Intern(std::string_view text);
  static TagName Intern(const char* text) { return Intern(std::string_view(text ? text : "")); }

  std::string_view View() const;
  const char* c_str() const;
  size_t size() const { return View().size(); }
  bool empty() const { return node_ == nullptr; }
  // Identity of the interned node; stable for the life of the process.
  const void* Key() const { return node_; }

  friend bool operator==(TagName a, TagName b) { return a.node_ == b.node_; }
  friend bool operator!=(TagName a, TagName b) { return a.node_ != b.node_; }

 private:
  explicit TagName(const Node* node) : node_(node) {}
  const Node* node_ = nullptr;
};

// Asset identifier: user id, content id, version.
struct KUID {
  int32_t user = -1;
  int32_t content = -1;
  int32_t version = 127;

  static KUID Null() { return KUID{}; }
  friend bool operator==(const KUID& a, const KUID& b) {
    return a.user == b.user && a.content == b.content && a.version == b.version;
  }
  friend bool operator!=(const KUID& a, const KUID& b) { return !(a == b); }
};

// Packed form: word 0 = version << 25 | user & 0x1FFFFFF, word 1 = content.
void PackKUID(const KUID& kuid, uint32_t words[2]);
KUID UnpackKUID(const uint32_t words[2]);
// The lenient parser; text that is not a KUID gives the NULL KUID.
KUID ParseKUIDLenient(std::string_view text);
// "<kuid:%d:%d>", "<kuid2:%d:%d:%d>" or "<NULL>".
std::string KUIDTagString(const KUID& kuid);

// Converts ANSI code-page (Windows-1252) text to UTF-8; false when it cannot.
bool ConvertAnsiToUTF8(std::string_view in, std::string& out);

// One line of the program log.
void WriteTagLogLine(std::string_view line);
