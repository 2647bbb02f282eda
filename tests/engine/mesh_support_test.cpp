// Padded strings of the mesh files, bounded memory-file reads, and the vector
// and matrix helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/memory_file.h"
#include "engine/mesh_file_support.h"
#include "engine/vector_math.h"

namespace {

// The sizes show the layout: a four-byte little-endian length, the text without terminator, then
// zeros up to a multiple of four, so "wood" takes 4 + 4 = 8 and "abcde" 4 + 5 + 3 = 12.
TEST(MeshFileSupport, PaddedStringsRoundTrip) {
    struct Row {
        std::string text;
        size_t bytes;
    } rows[] = {{"", 4}, {"a", 8}, {"wood", 8}, {"abcde", 12}, {"abcdefgh", 12}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::vector<uint8_t> bytes;
        Nimb::MeshFileSupport::AppendPaddedString(bytes, row.text.c_str());
        ASSERT_EQ(bytes.size(), row.bytes);
        EXPECT_EQ(bytes[0], row.text.size());
        for (size_t i = 4 + row.text.size(); i < bytes.size(); ++i)
            EXPECT_EQ(bytes[i], 0) << i;
        // A byte after the padding checks the reader stops at the padded end: Position must equal
        // the padded size.
        bytes.push_back(0x5A);
        Nimb::MemoryFile file;
        file.SetData(bytes.data(), bytes.size());
        std::string back;
        ASSERT_TRUE(Nimb::MeshFileSupport::ReadPaddedString(file, back));
        EXPECT_EQ(back, row.text);
        EXPECT_EQ(file.Position(), row.bytes);
        EXPECT_FALSE(file.Overran());
    }
}

TEST(MeshFileSupport, ShortStringsAreRefused) {
    // A length past the data, and padding past the data.
    const std::vector<std::vector<uint8_t>> inputs = {
        {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, {3, 0, 0, 0, 'a', 'b', 'c'}, {1, 0}};
    // The last input is too short even for the length field; each failure must leave out unchanged
    // and set Overran.
    for (const auto& bytes : inputs) {
        Nimb::MemoryFile file;
        file.SetData(bytes.data(), bytes.size());
        std::string out = "kept";
        EXPECT_FALSE(Nimb::MeshFileSupport::ReadPaddedString(file, out));
        EXPECT_EQ(out, "kept");
        EXPECT_TRUE(file.Overran());
    }
}

TEST(MemoryFile, ReadsAreBounded) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
    Nimb::MemoryFile file;
    EXPECT_FALSE(file.HasData());
    file.SetData(bytes, sizeof bytes);
    uint32_t v = 0;
    ASSERT_TRUE(file.ReadU32(v));
    EXPECT_EQ(v, 0x04030201u);
    // A four-byte read with two bytes left fails without moving the position or touching v, and
    // sets Overran; the two-byte read after it still succeeds.
    EXPECT_FALSE(file.ReadU32(v));
    EXPECT_EQ(v, 0x04030201u);
    EXPECT_EQ(file.Position(), 4u);
    EXPECT_TRUE(file.Overran());
    uint16_t h = 0;
    ASSERT_TRUE(file.ReadU16(h));
    EXPECT_EQ(h, 0x0605);
    EXPECT_EQ(file.Open("/nonexistent/velmar/mesh.im"), 2);
}

TEST(VectorMath, Helpers) {
    float v[4];
    const float src[4] = {2, 4, 6, 1};
    // All four components are scaled, w included.
    Nimb::Vector4Scale(v, src, 0.5f);
    EXPECT_EQ(v[1], 2.0f);
    EXPECT_EQ(v[3], 0.5f);

    // A quarter turn about z takes the x axis to the y axis (v x M).
    const float s = std::sqrt(0.5f);
    const float q[4] = {0, 0, s, s};
    float m[9];
    Nimb::QuaternionToMatrix3(q, m);
    // Rows of three: the first row is where the x axis goes, (0, 1, 0).
    const float expected[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-6f) << i;

    float a[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};  // translation
    float b[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};  // scale by 2
    // The result goes into b: b[12] = 10 is the translation 5 doubled, so a is applied first, then
    // b.
    Nimb::Matrix4MultiplyInto(a, b);
    EXPECT_EQ(b[12], 10.0f);
    EXPECT_EQ(b[0], 2.0f);
    float c[16];
    Nimb::Matrix4Copy(c, b);
    const float scale[3] = {1, 3, 1};
    // Each of the three factors multiplies one row; c[5] = 2 * 3.
    Nimb::ScaleMatrixRows(c, scale);
    EXPECT_EQ(c[5], 6.0f);
    EXPECT_EQ(c[12], 10.0f);  // row 3 untouched
}

}  // namespace
