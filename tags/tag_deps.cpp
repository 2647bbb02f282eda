// Stand-ins for the kernel, foundation and platform services of tag_deps.h,
// used until the tag code is linked against the shared ones.
#include "tags/tag_deps.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <unordered_set>

struct TagName::Node {
  uint32_t length;
  char text[1];
};

namespace {

struct NodeHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  size_t operator()(const TagName::Node* n) const { return (*this)(std::string_view(n->text, n->length)); }
};
struct NodeEq {
  using is_transparent = void;
  static std::string_view V(const TagName::Node* n) { return std::string_view(n->text, n->length); }
  static std::string_view V(std::string_view s) { return s; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const { return V(a) == V(b); }
};

struct NamePool {
  std::mutex lock;
  std::unordered_set<const TagName::Node*, NodeHash, NodeEq> nodes;
};

NamePool& Pool() {
  static NamePool* pool = new NamePool;  // names live for the process
  return *pool;
}

}  // namespace

TagName TagName::Intern(std::string_view text) {
  if (text.empty()) return TagName();
  NamePool& pool = Pool();
  std::lock_guard<std::mutex> hold(pool.lock);
  auto it = pool.nodes.find(text);
  if (it != pool.nodes.end()) return TagName(*it);
  auto* node = static_cast<Node*>(::operator new(sizeof(Node) + text.size()));
  node->length = static_cast<uint32_t>(text.size());
  std::memcpy(node->text, text.data(), text.size());
  node->text[text.size()] = 0;
  pool.nodes.insert(node);
  return TagName(node);
}

std::string_view TagName::View() const {
  return node_ ? std::string_view(node_->text, node_->length) : std::string_view();
}

const char* TagName::c_str() const { return node_ ? node_->text : ""; }

void PackKUID(const KUID& k, uint32_t words[2]) {
  words[0] = (static_cast<uint32_t>(k.version) << 25) | (static_cast<uint32_t>(k.user) & 0x1FFFFFFu);
  words[1] = static_cast<uint32_t>(k.content);
}

KUID UnpackKUID(const uint32_t words[2]) {
  KUID k;
  uint32_t user = words[0] & 0x1FFFFFFu;
  if (user & 0x1000000u) user |= 0xFE000000u;
  k.user = static_cast<int32_t>(user);
  k.version = static_cast<int32_t>(words[0] >> 25);
  k.content = static_cast<int32_t>(words[1]);
  return k;
}

namespace {

// sscanf "%d": blanks, an optional sign, digits; false when no digit follows.
bool ScanInt(const char*& p, const char* end, int32_t& out) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f')) ++p;
  const char* q = p;
  bool neg = false;
  if (q < end && (*q == '-' || *q == '+')) neg = *q++ == '-';
  if (q >= end || *q < '0' || *q > '9') return false;
  int64_t v = 0;
  while (q < end && *q >= '0' && *q <= '9') {
    if (v < (int64_t{1} << 32)) v = v * 10 + (*q - '0');
    ++q;
  }
  out = static_cast<int32_t>(static_cast<uint32_t>(neg ? -v : v));
  p = q;
  return true;
}

// Reads up to n numbers separated by ':' as sscanf "%d:%d[:%d]" would.
void ScanInts(const char* p, const char* end, int32_t* out[], int n) {
  for (int i = 0; i < n; ++i) {
    if (i > 0) {
      if (p >= end || *p != ':') return;
      ++p;
    }
    int32_t v;
    if (!ScanInt(p, end, v)) return;
    *out[i] = v;
  }
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

bool IsValid(const KUID& k) {
  uint32_t high = static_cast<uint32_t>(k.user) & 0xFE000000u;
  if (static_cast<uint32_t>(k.version) > 127) return false;
  return high == 0 || (high == 0xFE000000u && k.version == 127);
}

void ReadKuid(KUID& k, const char* p, const char* end) {
  int32_t* f[] = {&k.user, &k.content};
  ScanInts(p, end, f, 2);
  k.version = k.user >= 0 ? 0 : 127;
}

void ReadKuid2(KUID& k, const char* p, const char* end) {
  int32_t* f[] = {&k.user, &k.content, &k.version};
  ScanInts(p, end, f, 3);
  if (static_cast<uint32_t>(k.user) > 0x1FFFFFFu) k = KUID::Null();
}

bool OnlyDigitsDashOneColon(std::string_view s) {
  int colons = 0;
  for (char c : s) {
    if (c == ':') ++colons;
    else if (!((c >= '0' && c <= '9') || c == '-')) return false;
  }
  return colons == 1;
}

}  // namespace

KUID ParseKUIDLenient(std::string_view text) {
  KUID k;
  const char* b = text.data();
  const char* e = b + text.size();
  if (StartsNoCase(text, "<null>")) return KUID::Null();
  if (StartsNoCase(text, "<kuid:")) {
    ReadKuid(k, b + 6, e);
  } else if (StartsNoCase(text, "<kuid2:")) {
    ReadKuid2(k, b + 7, e);
  } else if (StartsNoCase(text, "kuid:")) {
    ReadKuid(k, b + 5, e);
  } else if (StartsNoCase(text, "kuid2:")) {
    ReadKuid2(k, b + 6, e);
  } else if (!text.empty() && OnlyDigitsDashOneColon(text)) {
    ReadKuid(k, b, e);
  } else if (!text.empty() && text[0] == '<' &&
             OnlyDigitsDashOneColon(text.back() == '>' ? text.substr(1, text.size() - 2) : text.substr(1))) {
    ReadKuid(k, b + 1, e);
  } else if (text.find_first_not_of("0123456789-") == std::string_view::npos) {
    int32_t* f[] = {&k.content};
    ScanInts(b, e, f, 1);
  } else {
    return KUID::Null();
  }
  return IsValid(k) ? k : KUID::Null();
}

std::string KUIDTagString(const KUID& k) {
  if (k == KUID::Null()) return "<NULL>";
  char buf[64];
  if ((k.version == 0 && k.user >= 0) || (k.version == 127 && k.user < 0))
    std::snprintf(buf, sizeof buf, "<kuid:%d:%d>", k.user, k.content);
  else
    std::snprintf(buf, sizeof buf, "<kuid2:%d:%d:%d>", k.user, k.content, k.version);
  return buf;
}

bool ConvertAnsiToUTF8(std::string_view in, std::string& out) {
  // 0x80-0x9F of Windows-1252; 0 marks the five unassigned bytes.
  static const uint16_t kHigh[32] = {
      0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};
  out.clear();
  out.reserve(in.size() * 2);
  for (unsigned char c : in) {
    uint32_t cp = c;
    if (c >= 0x80 && c < 0xA0) cp = kHigh[c - 0x80] ? kHigh[c - 0x80] : c;
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return true;
}

void WriteTagLogLine(std::string_view line) { std::clog << line << '\n'; }
