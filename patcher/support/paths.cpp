// Path text helpers.
#include "patcher/support/paths.h"

#include <cctype>

#include "patcher/support/ascii.h"
#include "patcher/support/text_encoding.h"
#include "platform/codepage.h"

namespace {

// Index of the first character of the last component.
size_t LastComponentStart(std::u16string_view path) {
    // Walks back to just after the last '/' or '\': 0 when there is no separator, the full size
    // when the path ends with one.
    size_t i = path.size();
    while (i > 0 && !BorinUtil::IsPathSeparator(path[i - 1]))
        --i;
    return i;
}

// Index of the '.' that starts the last component's extension, or npos.
size_t ExtensionDot(std::u16string_view path) {
    size_t start = LastComponentStart(path);
    // A dot before the last component's start belongs to a directory, so "a.b/c" has no extension.
    size_t dot = path.rfind(u'.');
    if (dot == std::u16string_view::npos || dot < start)
        return std::u16string_view::npos;
    return dot;
}

}  // namespace

std::u16string PathSeparatorOf(std::u16string_view path) {
    // '/' wins when a path mixes both separators: "a\b/c" gives "/".
    if (path.find(u'/') != std::u16string_view::npos)
        return u"/";
    if (path.find(u'\\') != std::u16string_view::npos)
        return u"\\";
    return u"";
}

// Without any separator, a name holding a '.' counts as a file (empty directory) and one without
// as a directory (the whole path); otherwise "dir/file.txt" gives "dir/", while "dir.d/sub" and
// "dir/" come back whole.
std::u16string DirectoryOf(std::u16string_view path) {
    std::u16string sep = PathSeparatorOf(path);
    size_t dot = path.rfind(u'.');
    if (sep.empty())
        return dot == std::u16string_view::npos ? std::u16string(path) : std::u16string();
    // last cannot be npos here, because sep was taken from a character the path holds; only that
    // separator is searched, so in "a/b\c.txt" the cut falls after "a/".
    size_t last = path.rfind(sep[0]);
    if (last + 1 == path.size() || dot == std::u16string_view::npos || dot < last)
        return std::u16string(path);
    return std::u16string(path.substr(0, last + 1));
}

std::u16string FileNameOf(std::u16string_view path) {
    // Whatever DirectoryOf leaves is the file name, so a path that DirectoryOf returns whole gives
    // an empty name.
    size_t dir = DirectoryOf(path).size();
    return dir < path.size() ? std::u16string(path.substr(dir)) : std::u16string();
}

bool IsRootedPath(std::u16string_view path) {
    if (PathSeparatorOf(path).empty())
        return false;
    // A leading '/' is absolute on this platform, beside the drive and UNC forms.
    return path.find(u':') != std::u16string_view::npos || path.starts_with(u"//") ||
           path.starts_with(u'\\') || path.starts_with(u'/');
}

namespace BorinUtil {

void NormalizePathSeparators(std::u16string& path, char16_t separator) {
    for (char16_t& c : path)
        if (BorinUtil::IsPathSeparator(c))
            c = separator;
}

std::u16string JoinPath(std::u16string_view directory, std::u16string_view name) {
    if (directory.empty())
        return std::u16string(name);
    std::u16string out(directory);
    if (!BorinUtil::IsPathSeparator(out.back()))
        out += u'/';
    out += name;
    return out;
}

// The shared prefix is matched character by character, not by component: path "\a\bc" against base
// "\a\b" stops at index 4 and gives "c"; a separator at the cut is skipped once.
std::u16string MakeRelativePath(std::u16string path, std::u16string base) {
    NormalizePathSeparators(path, u'\\');
    NormalizePathSeparators(base, u'\\');
    size_t i = 0;
    while (i < base.size() && i < path.size() && path[i] == base[i])
        ++i;
    if (i < path.size() && path[i] == u'\\')
        ++i;
    return path.substr(i);
}

std::string GetFileName(std::u16string_view path) {
    return ToCp1252(path.substr(LastComponentStart(path)));
}

std::string GetExtension(std::u16string_view path) {
    size_t dot = ExtensionDot(path);
    return dot == std::u16string_view::npos ? std::string() : ToCp1252(path.substr(dot + 1));
}

// substr with npos keeps the whole path, so a path without an extension comes back whole,
// converted to Windows-1252.
std::string StripExtension(std::u16string_view path) {
    return ToCp1252(path.substr(0, ExtensionDot(path)));
}

bool HasExtension(std::u16string_view path, std::string_view extension) {
    // "" and "." both ask for no extension: true only when the path has none. "file." has an empty
    // extension after its dot and gives false.
    if (extension.starts_with('.'))
        extension.remove_prefix(1);
    if (ExtensionDot(path) == std::u16string_view::npos)
        return extension.empty();
    if (extension.empty())
        return false;
    return EqualsIgnoreCaseASCII(GetExtension(path), extension);
}

bool ToFileSystemPath(std::u16string_view path, std::string& out) {
    std::string narrow = ToCp1252(path);
    // narrow[i] is compared with path[i] one to one; a '?' that was not a '?' in the wide path
    // marks a character with no Windows-1252 form, and stops the conversion before out is written.
    for (size_t i = 0; i < narrow.size(); ++i) {
        if (narrow[i] == '?' && path[i] != u'?')
            return false;
        // Backslashes become '/' only after the '?' test at the same index, so both checks see the
        // same position.
        if (narrow[i] == '\\')
            narrow[i] = '/';
    }
    out = platform::Cp1252ToUtf8(narrow);
    return true;
}

}  // namespace BorinUtil
