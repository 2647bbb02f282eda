// Fuzz target: arbitrary bytes through the text tag reader. Whatever reads
// must write, reach a stable text form, and survive the binary form unchanged.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tags/binary_format.h"
#include "tags/text_format.h"

namespace {

void Fail(const char* what, int line) {
  std::fprintf(stderr, "fuzz_tags_text: check failed at line %d: %s\n", line, what);
  std::abort();
}
#define Check(ok) ((ok) ? (void)0 : Fail(#ok, __LINE__))

std::string Text(const Soup& s) {
  std::string out;
  WriteTextSoup(s, out);
  return out;
}

Soup Read(const std::string& t, bool utf8) {
  Soup s;
  ReadTextSoup(s, t.data(), t.size(), utf8);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  bool utf8 = size > 0 && (data[0] & 1);
  Soup first;
  ReadTextSoup(first, reinterpret_cast<const char*>(data), size, utf8);
  if (first.IsNull()) return 0;
  // Two passes make the form canonical (names and values the writer cannot
  // keep as read, such as non-ASCII names, settle in the first).
  std::string t1 = Text(first);
  std::string t2 = Text(Read(t1, true));
  Soup third = Read(t2, true);
  Check(Text(third) == t2);

  std::string bin, error;
  if (!WriteBinarySoup(third, bin, &error)) return 0;  // a tree the binary form cannot hold
  Soup loaded;
  Check(ReadBinarySoup(loaded, reinterpret_cast<const uint8_t*>(bin.data()), bin.size()));
  Check(Text(loaded) == t2);
  return 0;
}
