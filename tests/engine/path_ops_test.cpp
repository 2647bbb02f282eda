// Tests of the fixed-size path's operations on Windows-style and
// Linux-style paths.
#include "engine/kernel/path.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using Nimb::FilePath;

namespace {

// One operation applied to a path: op names the method and arg is its argument.
struct Row {
    const char* op;
    const char* path;
    const char* arg;
    const char* result;  // the path afterwards
    std::string value;   // what the operation returned, as text ("" for none)
};

// Runs the named operation on p; for void ones the comma operator calls the method and returns "".
std::string Apply(FilePath& p, const Row& r) {
    const std::string op = r.op;
    if (op == "Add")
        return p.Add(r.arg), "";
    if (op == "SetExt")
        return p.SetExt(r.arg), "";
    if (op == "IsExt")
        return p.IsExt(r.arg) ? "true" : "false";
    if (op == "GetExt")
        return p.GetExt();
    if (op == "GetFileName")
        return p.GetFileName();
    if (op == "DelName")
        return p.DelName(), "";
    if (op == "DelFileName")
        return p.DelFileName(), "";
    if (op == "DelSlash")
        return p.DelSlash(), "";
    if (op == "PrevDir")
        return p.PrevDir(), "";
    if (op == "Normalize")
        return p.Normalize(), "";
    if (op == "ReplaceForwardSlashes")
        return p.ReplaceForwardSlashes(), "";
    if (op == "ToLower")
        return p.ToLower(), "";
    if (op == "MakeRelativeTo")
        return p.MakeRelativeTo(r.arg) ? "true" : "false";
    // ExtractFirstPath's result is copied into the returned string before its temporary ends.
    if (op == "ExtractFirstPath")
        return p.ExtractFirstPath().c_str();
    // The two digit characters of arg give the start and the count: "13" deletes three characters
    // from index 1.
    if (op == "Del")
        return p.Del(static_cast<std::uint32_t>(r.arg[0] - '0'),
                     static_cast<std::uint32_t>(r.arg[1] - '0')),
               "";
    // An unknown name records a failure and lets the loop go on.
    ADD_FAILURE() << "unknown op " << op;
    return "";
}

TEST(FilePathOps, Table) {
    // Rows worth noting: Add concatenates with no separator; SetExt takes the extension with or
    // without its dot, changes only the last component and removes it for ""; IsExt ignores case,
    // and "" matches a name without extension; Normalize turns backslashes into slashes, merges
    // doubled ones, resolves . and .., drops .. at the root, keeps a leading .. and a leading
    // double slash; MakeRelativeTo ignores case and separator kind, must match whole components,
    // and leaves the path on failure; Del clamps a long count and ignores a start past the end.
    const Row rows[] = {
        {"Add", "C:\\data\\test_write_access", "tmp", "C:\\data\\test_write_accesstmp", ""},
        {"Add", "/home/u/pack", ".na", "/home/u/pack.na", ""},
        {"SetExt", "C:\\a\\b.chump", "tmp", "C:\\a\\b.tmp", ""},
        {"SetExt", "/a.b/c", ".tmp", "/a.b/c.tmp", ""},
        {"SetExt", "/a/c.txt", "", "/a/c", ""},
        {"IsExt", "C:\\x\\Mesh.IM", "im", "C:\\x\\Mesh.IM", "true"},
        {"IsExt", "/x/mesh.im", ".IM", "/x/mesh.im", "true"},
        {"IsExt", "/x/mesh.imx", "im", "/x/mesh.imx", "false"},
        {"IsExt", "/x.im/mesh", "im", "/x.im/mesh", "false"},
        {"IsExt", "/x/mesh", "", "/x/mesh", "true"},
        {"GetExt", "C:\\a.b\\c", "", "C:\\a.b\\c", ""},
        {"GetExt", "/d/log.texture.txt", "", "/d/log.texture.txt", "txt"},
        {"GetFileName", "C:\\d\\log.txt", "", "C:\\d\\log.txt", "log.txt"},
        {"GetFileName", "/d/sub/", "", "/d/sub/", ""},
        {"GetFileName", "plain", "", "plain", "plain"},
        {"DelName", "C:\\games\\bin\\VelmarUtil.exe", "", "C:\\games\\bin\\", ""},
        {"DelName", "/opt/velmar/bin/VelmarUtil", "", "/opt/velmar/bin/", ""},
        {"DelName", "name", "", "", ""},
        {"DelFileName", "/opt/velmar/bin/VelmarUtil", "", "/opt/velmar/bin", ""},
        {"DelFileName", "/VelmarUtil", "", "/", ""},
        {"DelFileName", "C:\\a\\b.txt", "", "C:\\a", ""},
        {"DelSlash", "c:\\games\\", "", "c:\\games", ""},
        {"DelSlash", "/srv/x/", "", "/srv/x", ""},
        {"DelSlash", "/srv/x", "", "/srv/x", ""},
        {"PrevDir", "C:\\games\\bin\\", "", "C:\\games\\", ""},
        {"PrevDir", "/opt/velmar/bin/", "", "/opt/velmar/", ""},
        {"PrevDir", "/opt/velmar/bin", "", "/opt/velmar/", ""},
        {"PrevDir", "/", "", "/", ""},
        {"PrevDir", "bin", "", "", ""},
        {"Normalize", "C:\\games\\.\\velmar\\..\\railsim\\\\data\\", "", "C:/games/railsim/data/",
         ""},
        {"Normalize", "/home//u/./a/../b", "", "/home/u/b", ""},
        {"Normalize", "/../x", "", "/x", ""},
        {"Normalize", "../a/./b/..", "", "../a", ""},
        {"Normalize", "\\\\server\\share\\x\\..", "", "//server/share", ""},
        {"ReplaceForwardSlashes", "c:/a/b\\c", "", "c:\\a\\b\\c", ""},
        {"ToLower", "C:\\Games\\UserData", "", "c:\\games\\userdata", ""},
        {"MakeRelativeTo", "c:\\velmar\\userdata\\local\\abc\\config.txt", "c:\\velmar\\userdata\\",
         "local\\abc\\config.txt", "true"},
        {"MakeRelativeTo", "/home/U/UserData/local/x", "/home/u/userdata", "local/x", "true"},
        {"MakeRelativeTo", "c:\\a\\b", "c:/a", "b", "true"},
        {"MakeRelativeTo", "c:\\a", "c:\\a", "", "true"},
        {"MakeRelativeTo", "c:\\ab", "c:\\a", "c:\\ab", "false"},
        {"MakeRelativeTo", "/other/x", "/home/u", "/other/x", "false"},
        {"ExtractFirstPath", "local\\abc\\config.txt", "", "abc\\config.txt", "local"},
        {"ExtractFirstPath", "/mesh/body.im", "", "body.im", "mesh"},
        {"ExtractFirstPath", "single", "", "", "single"},
        {"Del", "abcdef", "13", "aef", ""},
        {"Del", "abc", "29", "ab", ""},
        {"Del", "abc", "51", "abc", ""},
    };
    for (const Row& r : rows) {
        FilePath p(r.path);
        const std::string value = Apply(p, r);
        EXPECT_STREQ(p.c_str(), r.result) << r.op << "(" << r.path << ", " << r.arg << ")";
        EXPECT_EQ(value, r.value) << r.op << "(" << r.path << ", " << r.arg << ")";
        // Length must agree with the text after every operation.
        EXPECT_EQ(p.Length(), std::strlen(r.result)) << r.op << "(" << r.path << ")";
    }
}

// The overflow flag is static, so it is cleared first to keep earlier tests from deciding the
// outcome.
TEST(FilePathOps, GrowingPastTheLimitEmptiesAndFlags) {
    FilePath::ClearOverflow();
    const std::string s250(250, 'a');
    FilePath p(s250.c_str());
    p.Add("12345678");  // 258: still fits
    EXPECT_EQ(p.Length(), 258u);
    EXPECT_FALSE(FilePath::Overflowed());
    // One more character makes 259, past the limit, so the path empties and the flag is set.
    p.Add("9");
    EXPECT_EQ(p.Length(), 0u);
    EXPECT_TRUE(FilePath::Overflowed());

    FilePath q((s250 + ".x").c_str());
    // 250 + 1 + 10 = 261 characters is past 258, so the path empties.
    q.SetExt("longer_ext");
    EXPECT_EQ(q.Length(), 0u);
    FilePath r((s250 + ".x").c_str());
    r.SetExt("abcdef");  // 250 + 7
    EXPECT_EQ(r.Length(), 257u);
}

}  // namespace
