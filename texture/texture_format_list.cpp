// Texture format lists: parsing and the text form.
#include "texture/texture_format_list.h"

#include <string>

void TextureFormatList::Parse(const char* text) {
  if (!text) return;
  std::string name;
  auto flush = [&] {
    size_t b = name.find_first_not_of(" \t");
    size_t e = name.find_last_not_of(" \t");
    if (b != std::string::npos) {
      std::string n = name.substr(b, e - b + 1);
      for (char& c : n)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      // Older names of two compression families.
      if (n == "s3tc")
        n = "dxtc";
      else if (n == "etc")
        n = "etc1";
      names_.emplace_back(n.c_str(), n.size());
    }
    name.clear();
  };
  for (const char* p = text; *p; ++p) {
    if (*p == ';')
      flush();
    else
      name.push_back(*p);
  }
  flush();
}

Nimb::String TextureFormatList::ToString() const {
  std::string out;
  for (size_t i = 0; i < names_.size(); ++i) {
    if (i) out += "; ";
    out += names_[i].c_str();
  }
  return Nimb::String(out.c_str());
}

bool TextureFormatList::Contains(const Nimb::PString& name) const {
  for (const auto& n : names_)
    if (n == name) return true;
  return false;
}
