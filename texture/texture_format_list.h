// TextureFormatList: the texture formats or platforms a conversion or an
// export targets, as interned lower-case names parsed from "a;b;c" text.
#pragma once

#include <vector>

#include "engine/kernel/ansi_string.h"
#include "engine/kernel/pstring.h"

class TextureFormatList {
 public:
  TextureFormatList() = default;
  // Names separated by ';'; blanks around a name and empty names are dropped;
  // "s3tc" is read as "dxtc" and "etc" as "etc1".
  explicit TextureFormatList(const char* text) { Parse(text); }

  // Appends the names of the text.
  void Parse(const char* text);
  // The first name, then "; " before each further name; empty for an empty list.
  Nimb::String ToString() const;

  bool IsEmpty() const { return names_.empty(); }
  size_t Count() const { return names_.size(); }
  const Nimb::PString& operator[](size_t i) const { return names_[i]; }
  bool Contains(const Nimb::PString& name) const;

 private:
  std::vector<Nimb::PString> names_;
};
