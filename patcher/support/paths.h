// Path text helpers: separator, directory and file parts, rootedness,
// joining, relative paths and extensions. Text only; nothing touches the disk.
#pragma once

#include <string>
#include <string_view>

// "/" when the path holds a '/', else "\" when it holds a '\', else "".
std::u16string PathSeparatorOf(std::u16string_view path);
// The directory part, judged by whether the last component looks like a file
// name (holds a '.').
std::u16string DirectoryOf(std::u16string_view path);
std::u16string FileNameOf(std::u16string_view path);
// Drive forms, "\\", "//" and a leading '\' or '/' are rooted; a path
// without any separator never is.
bool IsRootedPath(std::u16string_view path);

namespace BorinUtil {

// '/' or '\': both separate components.
constexpr bool IsPathSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

void NormalizePathSeparators(std::u16string& path, char16_t separator);

// The name alone for an empty directory; otherwise joined with "/" unless
// the directory already ends with a separator.
std::u16string JoinPath(std::u16string_view directory, std::u16string_view name);
// The path after the part it shares with the base (separators normalised to
// '\'), without one separator at the cut.
std::u16string MakeRelativePath(std::u16string path, std::u16string base);

std::string GetFileName(std::u16string_view path);
std::string GetExtension(std::u16string_view path);
std::string StripExtension(std::u16string_view path);
// Case-insensitive; the extension may carry a leading '.'.
bool HasExtension(std::u16string_view path, std::string_view extension);

// The UTF-8 name that a wide path reaches the file system under: its
// Windows-1252 form with '/' separators. False when a character had no
// Windows-1252 form: the '?' standing in for it names another file here.
bool ToFileSystemPath(std::u16string_view path, std::string& out);

}  // namespace BorinUtil
