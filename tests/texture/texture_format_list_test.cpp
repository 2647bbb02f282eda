// Texture format lists: parsing into lower-case names and the text form.
#include <gtest/gtest.h>

#include "texture/texture_format_list.h"

TEST(TextureFormatList, ParseAndText) {
  struct Case {
    const char* in;
    const char* text;
    size_t count;
  } cases[] = {
      {"DXT1", "dxt1", 1},
      {"dxt1;ETC1;pvrtc", "dxt1; etc1; pvrtc", 3},
      {" PC ; ;android;", "pc; android", 2},
      {"", "", 0},
      {"S3TC;etc", "dxtc; etc1", 2},
      {nullptr, "", 0},
  };
  for (const auto& c : cases) {
    TextureFormatList list(c.in);
    EXPECT_STREQ(list.ToString().Text(), c.text) << (c.in ? c.in : "null");
    EXPECT_EQ(list.Count(), c.count) << (c.in ? c.in : "null");
  }
  TextureFormatList list("A;b");
  EXPECT_TRUE(list.Contains(Nimb::PString("a")));
  EXPECT_FALSE(list.Contains(Nimb::PString("A")));
}
