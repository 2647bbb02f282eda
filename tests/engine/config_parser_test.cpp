// The text configuration parser: entries, values, blocks, versions, limits,
// and the typed reads of configuration records.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/config_parser.h"

namespace {

// One line per entry: indent, name, '=' and the value in brackets.
void Dump(const Nimb::ConfigData& d, std::string& out, int depth = 0) {
    // Walks the children depth first with two spaces per level, so the expected trees show nesting
    // by indent and keep the children in their order.
    for (size_t i = 0; i < d.Count(); ++i) {
        const Nimb::ConfigData& c = d.Child(i);
        out += std::string(size_t(depth) * 2, ' ') + c.Name() + "=[" + c.Value() + "]\n";
        Dump(c, out, depth + 1);
    }
}

// Returns the dumped tree, which is empty when there is no root. The result code and version come
// back through the references.
std::string Parse(const std::string& text, int& result, double& version) {
    Nimb::ConfigParser parser;
    result = parser.ParseText(text);
    version = parser.GetVersion();
    std::string out;
    // The root can be null, as after an error or when the text holds only a version entry.
    if (parser.GetRoot())
        Dump(*parser.GetRoot(), out);
    return out;
}

}  // namespace

// In these cases 0 is success, 3 an unbalanced or unclosed brace and 4 a malformed version entry.
// The version reads 1.0 when no leading version entry is given.
TEST(ConfigParser, EntriesValuesAndBlocks) {
    struct Case {
        const char* name;
        std::string text;
        int result;
        std::string tree;
        double version;
    } cases[] = {
        {"empty", "", 0, "", 1.0},
        {"values of every class", "a 12\r\nb 1.5  \nc 1, 2 3\nd \"x y\"\ne plain text \nf\n", 0,
         "a=[12]\nb=[1.5]\nc=[1, 2 3]\nd=[x y]\ne=[plain text ]\nf=[]\n", 1.0},
        {"names lowered, repeats kept in order", "Mesh 10\nMESH 20\nmesh x\n", 0,
         "mesh=[10]\nmesh=[20]\nmesh=[x]\n", 1.0},
        {"block alone, on the next line, after a value",
         "a {\n b 1\n}\nc\n{\n d\n}\ne 10\n{\n f \"g\"\n}\nh \"Q r\" {\n}\n", 0,
         "a=[]\n  b=[1]\nc=[]\n  d=[]\ne=[10]\n  f=[g]\nh=[Q r]\n", 1.0},
        {"value then brace on its line", "mesh 10 {\n name a.im\n}\n", 0,
         "mesh=[10]\n  name=[a.im]\n", 1.0},
        {"one-line block ends bare values", "a { b x}\n", 0, "a=[]\n  b=[x]\n", 1.0},
        {"quoted text spans lines", "a \"x\ny\"\n", 0, "a=[x\r\ny]\n", 1.0},
        {"escaped line end in bare text", "a x\\ny\n", 0, "a=[x\r\ny]\n", 1.0},
        {"version taken out", "version 1.50\nmesh 1\n", 0, "mesh=[1]\n", 1.5},
        {"version alone leaves no root", "version 2\n", 0, "", 2.0},
        {"a later version entry is an entry", "a 1\nversion 3\n", 0, "a=[1]\nversion=[3]\n", 1.0},
        {"byte-order mark, NUL ends the text",
         std::string("\xEF\xBB\xBF"
                     "a 1\n\0b 2\n",
                     13),
         0, "a=[1]\n", 1.0},
        {"stray close brace", "a 1\n}\nb 2\n", 3, "", 1.0},
        {"block left open", "a {\n b 1\n", 3, "", 1.0},
        {"version without a number", "version x\n", 4, "", 1.0},
        {"version with a block", "version 1 {\n a\n}\n", 4, "", 1.0},
    };
    for (const auto& c : cases) {
        int result = -1;
        double version = 0;
        std::string tree = Parse(c.text, result, version);
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(tree, c.tree) << c.name;
        // The version is only checked after a successful parse.
        if (result == 0) {
            EXPECT_DOUBLE_EQ(version, c.version) << c.name;
        }
    }
}

TEST(ConfigParser, LimitsOnOutsideInput) {
    int result = -1;
    double version = 0;
    std::string deep;
    // kMaxDepth - 1 nested blocks parse. One more level fails with 3, the same code as a brace
    // error.
    for (int i = 0; i < Nimb::ConfigParser::kMaxDepth - 1; ++i)
        deep += "a {\n";
    std::string closing(Nimb::ConfigParser::kMaxDepth - 1, '}');
    Parse(deep + closing, result, version);
    EXPECT_EQ(result, 0);
    Parse("a {\n" + deep + "}" + closing, result, version);
    EXPECT_EQ(result, 3);

    Nimb::ConfigParser limited;
    // The limit counts nested entries as well: a, b and c fill it, so a fourth entry d fails with
    // 3 and leaves no root.
    limited.SetMaxEntries(3);
    EXPECT_EQ(limited.ParseText("a {\n b\n c\n}\n"), 0);
    EXPECT_EQ(limited.ParseText("a {\n b\n c\n}\nd\n"), 3);
    EXPECT_EQ(limited.GetRoot(), nullptr);

    // A 600-character name parses, and the next check shows it is lowered and cut to 511
    // characters.
    Parse(std::string(600, 'N') + " 1\n", result, version);
    EXPECT_EQ(result, 0);
    Nimb::ConfigParser parser;
    ASSERT_EQ(parser.ParseText(std::string(600, 'N') + " 1\n"), 0);
    EXPECT_EQ(parser.GetRoot()->Child(0).Name(), std::string(511, 'n'));
}

TEST(ConfigParser, ParsesFiles) {
    Nimb::ConfigParser parser;
    const auto dir = std::filesystem::temp_directory_path() / "config_parser_test";
    std::filesystem::create_directories(dir);
    const auto path = dir / "a.txt";
    {
        // Binary mode writes the line ends exactly as given.
        std::ofstream f(path, std::ios::binary);
        f << "version 1.00\nmesh 10\n{\n  name lod0.im\n}\n";
    }
    ASSERT_EQ(parser.Parse(path.c_str()), 0);
    ASSERT_NE(parser.GetRoot(), nullptr);
    EXPECT_EQ(parser.GetRoot()->Find("mesh")->Find("name")->Value(), "lod0.im");
    // A missing file returns 2 and drops the root of the previous parse.
    EXPECT_EQ(parser.Parse((dir / "missing.txt").c_str()), 2);
    EXPECT_EQ(parser.GetRoot(), nullptr);
    std::filesystem::remove_all(dir);
}

TEST(ConfigData, LookupsAndTypedReads) {
    Nimb::ConfigParser parser;
    ASSERT_EQ(parser.ParseText("mesh 1\nMesh 2\nmesh 3\nf 2.5\nl \"1, 2.5\n -3\"\nbad 1,x\n"
                               "t TRUE\nn no \nz 0\nw maybe\ni -7\nu 4294967295\t\n"),
              0);
    const Nimb::ConfigData& root = *parser.GetRoot();
    // Name lookups ignore case. Find's index counts from zero and gives nullptr past the last
    // match, here a third index for three entries.
    EXPECT_EQ(root.CountOf("MESH"), 3u);
    EXPECT_EQ(root.Find("mesh", 2)->Value(), "3");
    EXPECT_EQ(root.Find("mesh", 3), nullptr);
    EXPECT_EQ(root.CountOf("none"), 0u);
    const auto all = root.FindAll("mesh");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1]->Value(), "2");

    float f = 0;
    EXPECT_TRUE(root.GetFloat("f", f));
    EXPECT_EQ(f, 2.5f);
    // GetFloat fails on a list. GetFloats splits the quoted value on commas, spaces and the line
    // break, and leaves the list empty when an element does not parse.
    EXPECT_FALSE(root.GetFloat("l", f));
    EXPECT_FALSE(root.GetFloat("none", f));
    std::vector<float> list;
    EXPECT_TRUE(root.GetFloats("l", list));
    EXPECT_EQ(list, (std::vector<float>{1.0f, 2.5f, -3.0f}));
    EXPECT_FALSE(root.GetFloats("bad", list));
    EXPECT_TRUE(list.empty());

    struct {
        const char* name;
        bool ok;
        bool value;
    } bools[] = {{"t", true, true}, {"n", true, false}, {"z", true, false}, {"w", false, false}};
    for (const auto& b : bools) {
        // v starts as the opposite of the expected value, so an output left unwritten fails the
        // check.
        bool v = !b.value;
        EXPECT_EQ(root.GetBool(b.name, v), b.ok) << b.name;
        if (b.ok) {
            EXPECT_EQ(v, b.value) << b.name;
        }
    }
    int32_t i = 0;
    uint32_t u = 0;
    EXPECT_TRUE(root.GetInt("i", i));
    EXPECT_EQ(i, -7);
    // GetUInt rejects a negative value but accepts 4294967295 even with a tab after it.
    EXPECT_FALSE(root.GetUInt("i", u));
    EXPECT_TRUE(root.GetUInt("u", u));
    EXPECT_EQ(u, 4294967295u);
}
