// Windows-1252 subset conversions, the decimal parser and the path helpers.
#include <gtest/gtest.h>

#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"

namespace {

// Both converters must give the same bytes for every case. Tab, CR, LF and DEL pass through, but
// U+0001 becomes '?'. U+00B0 keeps byte 0xB0, and the typographic quotes, dash and ellipsis take
// their 0x80–0x9F bytes. U+00E9 is outside the subset and also becomes '?'.
TEST(TextEncoding, WideToCp1252) {
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"a\tb", "a\tb"},
        {u"\r\n\x7F", "\r\n\x7F"},
        {u"\u00E9", "?"},
        {u"\u00B0", "\xB0"},
        {u"\u2026", "\x85"},
        {u"\u201C\u201D\u2013\u00AB\u00BB\u2018\u2019", "\x93\x94\x96\xAB\xBB\x91\x92"},
        {u"\x0001", "?"},
        {u"\U0001F600", "??"},  // a surrogate pair keeps both units
    };
    for (const auto& c : cases) {
        // The streamed value shows the actual result when a case fails.
        EXPECT_EQ(WideToCp1252(c.in), c.out) << WideToCp1252(c.in);
        EXPECT_EQ(ToCp1252(c.in), c.out);
    }
}

// Per these cases, 0x93 maps to U+201C, while 0x80 widens unchanged to U+0080. The length-taking
// std::string keeps the embedded NUL, so conversion does not stop at it.
TEST(TextEncoding, Cp1252ToWide) {
    EXPECT_EQ(Cp1252ToWide("\x93"), u"\u201C");
    EXPECT_EQ(Cp1252ToWide("\xE9"), u"\u00E9");
    EXPECT_EQ(Cp1252ToWide("\x80"), u"\u0080");
    EXPECT_EQ(Cp1252ToWide(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
    // Not inverses beyond ASCII and the table.
    EXPECT_EQ(WideToCp1252(Cp1252ToWide("\xE9\x85")), "?\x85");
}

// Only one optional sign followed by digits parses. Any other character, a leading space, an empty
// string, a lone sign or a doubled sign gives 0. Overflow wraps modulo 2^32: 4294967297 is 2^32+1
// and gives 1, and 2147483648 is 2^31 and gives INT32_MIN.
TEST(TextEncoding, WideToInt) {
    struct Case {
        std::u16string in;
        int32_t out;
    } cases[] = {
        {u"42", 42}, {u"-7", -7},        {u"+3", 3}, {u"12a", 0}, {u"", 0},
        {u"-", 0},   {u"4294967297", 1}, {u" 1", 0}, {u"--1", 0}, {u"2147483648", INT32_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WideToInt(c.in), c.out) << ToCp1252(c.in);
}

// When both kinds occur, as in "a/b\c", the expected separator is '/'. A path splits into
// directory and file only when its last component has a dot. So "C:\dir\sub" and "folder" are all
// directory, and a dot earlier in the path, as in "dir.old", does not count. The directory keeps
// its trailing separator.
TEST(PathHelpers, SeparatorDirectoryFileName) {
    struct Case {
        std::u16string path, sep, dir, file;
    } cases[] = {
        {u"a/b\\c", u"/", u"a/b\\c", u""},
        {u"a\\b", u"\\", u"a\\b", u""},
        {u"abc", u"", u"abc", u""},
        {u"", u"", u"", u""},
        {u"C:\\dir\\file.txt", u"\\", u"C:\\dir\\", u"file.txt"},
        {u"C:\\dir.old\\sub", u"\\", u"C:\\dir.old\\sub", u""},
        {u"C:\\dir\\", u"\\", u"C:\\dir\\", u""},
        {u"C:\\dir\\sub", u"\\", u"C:\\dir\\sub", u""},
        {u"file.txt", u"", u"", u"file.txt"},
        {u"folder", u"", u"folder", u""},
        {u"/home/u/log.txt", u"/", u"/home/u/", u"log.txt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathSeparatorOf(c.path), c.sep) << ToCp1252(c.path);
        EXPECT_EQ(DirectoryOf(c.path), c.dir) << ToCp1252(c.path);
        EXPECT_EQ(FileNameOf(c.path), c.file) << ToCp1252(c.path);
    }
}

// Rooted means a drive letter followed by a separator, or a leading separator of either kind.
// "C:x" is relative to the drive's current folder and is not rooted.
TEST(PathHelpers, IsRootedPath) {
    struct Case {
        std::u16string path;
        bool rooted;
    } cases[] = {
        {u"C:\\x", true},
        {u"\\\\server\\share", true},
        {u"\\x", true},
        {u"//x/y", true},
        {u"x\\y", false},
        {u"C:x", false},
        {u"", false},
        // A leading '/' is absolute on Linux.
        {u"/x/y", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRootedPath(c.path), c.rooted) << ToCp1252(c.path);
}

// JoinPath adds '/' only when the base lacks a trailing separator, and it leaves a leading
// separator on the second part in place, giving "/tmp//b". MakeRelativePath accepts either
// separator in both arguments and answers with backslashes. A path outside the base loses only its
// drive prefix, and "C:" gives an empty result.
TEST(PathHelpers, NormalizeJoinRelative) {
    std::u16string p = u"a/b\\c";
    BorinUtil::NormalizePathSeparators(p, u'\\');
    EXPECT_EQ(p, u"a\\b\\c");

    EXPECT_EQ(BorinUtil::JoinPath(u"C:\\a", u"b"), u"C:\\a/b");
    EXPECT_EQ(BorinUtil::JoinPath(u"C:\\a\\", u"b"), u"C:\\a\\b");
    EXPECT_EQ(BorinUtil::JoinPath(u"", u"b"), u"b");
    EXPECT_EQ(BorinUtil::JoinPath(u"/tmp/", u"/b"), u"/tmp//b");

    EXPECT_EQ(BorinUtil::MakeRelativePath(u"C:/Inst/bin/x.exe", u"C:\\Inst"), u"bin\\x.exe");
    EXPECT_EQ(BorinUtil::MakeRelativePath(u"C:/Inst/bin/x.exe", u"C:\\Inst\\"), u"bin\\x.exe");
    EXPECT_EQ(BorinUtil::MakeRelativePath(u"/opt/game/bin/x", u"/opt/game"), u"bin\\x");
    EXPECT_EQ(BorinUtil::MakeRelativePath(u"C:\\Other\\y", u"C:\\Inst"), u"Other\\y");
    EXPECT_EQ(BorinUtil::MakeRelativePath(u"C:", u"C:\\Inst"), u"");
}

// Extensions are taken past the last separator only, without the dot, and only the last one
// counts. GetFileName answers in the narrow encoding, so é turns into '?'.
TEST(PathHelpers, Extensions) {
    EXPECT_EQ(BorinUtil::GetExtension(u"C:\\a.b\\c"), "");
    EXPECT_EQ(BorinUtil::GetExtension(u"C:\\d\\log.txt"), "txt");
    EXPECT_EQ(BorinUtil::GetExtension(u"x.tar.gz"), "gz");
    EXPECT_EQ(BorinUtil::StripExtension(u"C:\\d\\log.txt"), "C:\\d\\log");
    EXPECT_EQ(BorinUtil::StripExtension(u"C:\\a.b\\c"), "C:\\a.b\\c");
    EXPECT_EQ(BorinUtil::GetFileName(u"C:\\d/n\u00E9.txt"), "n?.txt");
    EXPECT_EQ(BorinUtil::GetFileName(u"plain"), "plain");

    struct Case {
        std::u16string path;
        std::string ext;
        bool has;
    } cases[] = {
        {u"x.TXT", ".txt", true},  {u"x.TXT", "txt", true}, {u"x.txt", "", false},
        {u"x", "", true},          {u"x", ".txt", false},   {u"a.b\\x", "b", false},
        {u"x.txtx", "txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BorinUtil::HasExtension(c.path, c.ext), c.has)
            << ToCp1252(c.path) << " " << c.ext;
}

// Backslashes become '/' and the result is UTF-8. The curly quotes have Windows-1252 forms, so
// this path converts.
TEST(PathHelpers, FileSystemPath) {
    std::string out;
    ASSERT_TRUE(BorinUtil::ToFileSystemPath(u"C:\\a\\b/\u201Cq\u201D", out));
    EXPECT_EQ(out, "C:/a/b/\u201Cq\u201D");  // UTF-8 on disk
    ASSERT_TRUE(BorinUtil::ToFileSystemPath(u"/tmp/what?", out));
    EXPECT_EQ(out, "/tmp/what?");
    // A character with no Windows-1252 form would name another file.
    EXPECT_FALSE(BorinUtil::ToFileSystemPath(u"/tmp/caf\u00E9", out));
}

}  // namespace
