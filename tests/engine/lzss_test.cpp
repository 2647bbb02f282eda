// LZSS stream compression: round trips of many shapes of data and the
// damaged streams that must fail rather than overrun.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/lzss.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
  return out;
}

}  // namespace

TEST(LZSS, RoundTrips) {
  std::vector<uint8_t> text;
  for (int i = 0; i < 300000; ++i) text.push_back(uint8_t("the quick brown fox "[i % 20] + (i / 5000) % 3));
  std::vector<uint8_t> farRepeat = Noise(5000, 7);
  farRepeat.insert(farRepeat.end(), farRepeat.begin(), farRepeat.begin() + 4096);  // at the window's edge
  struct Case {
    const char* name;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"one", Bytes("x")},
      {"run", std::vector<uint8_t>(100000, 'a')},
      {"text", text},
      {"noise", Noise(200000, 1)},
      {"window edge", farRepeat},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> packed, back;
    Nimb::LZSSCompress::CompressBlock(c.data.data(), c.data.size(), packed);
    ASSERT_TRUE(Nimb::LZSSCompress::DecompressBlock(packed.data(), packed.size(), back)) << c.name;
    EXPECT_EQ(back, c.data) << c.name;
    if (c.data.size() >= 100000 && std::string(c.name) != "noise") {
      EXPECT_LT(packed.size(), c.data.size() / 4) << c.name;
    }
  }
}

TEST(LZSS, StreamsBetweenSlaves) {
  std::vector<uint8_t> data = Noise(1000, 3);
  data.insert(data.end(), data.begin(), data.end());
  std::vector<uint8_t> packed(data.size() * 2);
  Nimb::IOSlaveMemory in(data.data(), data.size());
  Nimb::IOSlaveMemory out(packed.data(), packed.size());
  auto* codec = new Nimb::LZSSCompress;
  ASSERT_TRUE(codec->Compress(&out, &in, data.size()));
  packed.resize(size_t(out.Tell()));
  std::vector<uint8_t> back(data.size());
  Nimb::IOSlaveMemory pin(packed.data(), packed.size());
  Nimb::IOSlaveMemory bout(back.data(), back.size());
  EXPECT_TRUE(codec->Decompress(&bout, &pin, packed.size()));
  EXPECT_EQ(back, data);
  // An output that cannot take every byte is a failure.
  std::vector<uint8_t> small(10);
  Nimb::IOSlaveMemory pin2(packed.data(), packed.size());
  Nimb::IOSlaveMemory sout(small.data(), small.size());
  EXPECT_FALSE(codec->Decompress(&sout, &pin2, packed.size()));
  // An input that holds fewer bytes than promised is a failure.
  Nimb::IOSlaveMemory pin3(packed.data(), 10);
  std::vector<uint8_t> sink(data.size());
  Nimb::IOSlaveMemory out3(sink.data(), sink.size());
  EXPECT_FALSE(codec->Decompress(&out3, &pin3, packed.size()));
  codec->Release();
}

TEST(LZSS, DamagedStreamsFail) {
  struct Case {
    const char* name;
    std::string stream;
    bool ok;
  } cases[] = {
      {"literal", std::string("\x01" "a", 2), true},
      {"flag byte alone", std::string("\xFF", 1), true},
      {"match before the start", std::string("\x00\x00\x00", 3), false},
      {"match reaching too far", std::string("\x01" "a" "\x01\x00", 4), false},
      {"match cut short", std::string("\x01" "a" "\x00", 3), false},
      {"overlapping match", std::string("\x01" "a" "\x00\x0F", 4), true},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(Nimb::LZSSCompress::DecompressBlock(reinterpret_cast<const uint8_t*>(c.stream.data()), c.stream.size(),
                                                  out),
              c.ok)
        << c.name;
  }
  std::vector<uint8_t> out;
  const std::string overlap("\x01" "a" "\x00\x0F", 4);
  ASSERT_TRUE(Nimb::LZSSCompress::DecompressBlock(reinterpret_cast<const uint8_t*>(overlap.data()), 4, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string(19, 'a'));
}
