// The registry stand-in over an INI file; see registry.h for the format.
#include "platform/registry.h"

#include <algorithm>

#include "platform/access_check.h"
#include "platform/ascii.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace platform::registry {
namespace {

// Blanks and tabs go from both ends, and a trailing "\r" also goes, so a file with CRLF line ends
// parses like one with plain "\n".
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The comparison form of a key path: lower case, "\" separators, no
// separators at either end.
std::string KeyForm(std::string_view key) {
    // Example: "/Software//Ostik/" becomes "software\ostik". Only the separators and the ASCII
    // case are changed.
    std::string out;
    for (char c : key) {
        if (c == '/')
            c = '\\';
        c = AsciiLower(c);
        // A separator at the start, or one that follows another, is dropped, so doubled separators
        // compare equal to single ones.
        if (c == '\\' && (out.empty() || out.back() == '\\'))
            continue;
        out += c;
    }
    while (!out.empty() && out.back() == '\\')
        out.pop_back();
    return out;
}

// Splits on either separator and drops empty parts, keeping the case as written. Example: "A\\b/"
// gives {"A", "b"}.
std::vector<std::string> Components(std::string_view key) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : key) {
        if (c == '/' || c == '\\') {
            if (!part.empty())
                parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

// Value names are compared this way too, so "/" and "\" in a name count as the same character.
bool EqualNoCase(std::string_view a, std::string_view b) { return KeyForm(a) == KeyForm(b); }

// The file's text; empty when it is missing, unreadable or too large.
bool LoadText(std::string& text) {
    text.clear();
    // False when the file cannot be opened or read, or is larger than kMaxRegistryFileSize.
    // Callers use fs::exists to tell a missing file from a bad one.
    int fd = fs::open(RegistryFilePath(), fs::kRead);
    if (fd < 0)
        return false;
    bool ok = false;
    int64_t size = fs::size(fd);
    if (size >= 0 && static_cast<uint64_t>(size) <= kMaxRegistryFileSize) {
        text.assign(static_cast<std::size_t>(size), '\0');
        int64_t got = fs::read(fd, text.data(), text.size());
        ok = got >= 0;
        text.resize(ok ? static_cast<std::size_t>(got) : 0);
    }
    (void)fs::close(fd);  // read-only: nothing to lose
    return ok;
}

// The whole text goes to path + ".new", which is synced, closed and then renamed over the file. On
// any failure the temporary file is removed and the old file stays as it was.
bool StoreText(const std::string& text) {
    std::string path = RegistryFilePath();
    std::size_t slash = path.rfind('/');
    // With slash == 0 (a path like "/registry.ini") there is no folder to create.
    if (slash != std::string::npos && slash > 0 &&
        fs::make_directory(path.substr(0, slash), true, 0700) != 0)
        return false;
    std::string temporary = path + ".new";
    int fd = fs::create_fresh(temporary, fs::kPrivate);
    if (fd < 0)
        return false;
    bool ok = fs::write(fd, text.data(), text.size()) == static_cast<int64_t>(text.size());
    // The call comes before "&& ok" so that short-circuiting never skips it after a failed write,
    // and the close below likewise always runs.
    ok = fs::sync(fd) == 0 && ok;
    ok = fs::close(fd) == 0 && ok;
    if (!ok || fs::rename(temporary, path) != 0) {
        (void)fs::unlink(temporary);
        return false;
    }
    return true;
}

// Rewrites the text without the key's entries of that name; value, when
// given, goes behind the key's last section (or into a new one).
std::string ReplaceEntry(std::string_view text, std::string_view key, std::string_view name,
                         const std::string* value) {
    // Raw lines, comments and blank lines are kept as they were, and only matching entries inside
    // the key's sections are dropped. insertAt is the index just past the last line seen while in
    // the key. Example: "[A]\nx=1\n\n[B]\n" with y=2 gives insertAt 3, so y=2 lands after the
    // blank line and before [B].
    std::vector<std::string> lines;
    bool inKey = false;
    std::size_t insertAt = std::string::npos;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        // A last line without "\n" takes the rest of the text. Every output line ends in "\n", so
        // the result always ends with one.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        std::string_view line = Trim(raw);
        if (!line.empty() && line.front() == '[' && line.back() == ']') {
            inKey = EqualNoCase(Trim(line.substr(1, line.size() - 2)), key);
        } else if (inKey) {
            // eq is tested first so that front() is never taken on an empty line. Comment lines
            // that hold "=" are kept.
            std::size_t eq = line.find('=');
            if (eq != std::string_view::npos && line.front() != ';' && line.front() != '#' &&
                EqualNoCase(Trim(line.substr(0, eq)), name))
                continue;
        }
        lines.emplace_back(raw);
        if (inKey)
            insertAt = lines.size();
    }
    if (value) {
        std::string entry = std::string(name) + "=" + *value;
        if (insertAt == std::string::npos) {
            // The new section is written with the key exactly as the caller gave it.
            lines.push_back("[" + std::string(key) + "]");
            lines.push_back(entry);
        } else {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), entry);
        }
    }
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

// A missing, unreadable or oversized file gives no sections, so readers see an empty registry.
std::vector<Section> Load() {
    std::string path = RegistryFilePath();
    int fd = fs::open(path, fs::kRead);
    if (fd < 0)
        return {};
    std::vector<Section> sections;
    int64_t size = fs::size(fd);
    if (size >= 0 && static_cast<uint64_t>(size) <= kMaxRegistryFileSize) {
        std::string text(static_cast<std::size_t>(size), '\0');
        int64_t got = fs::read(fd, text.data(), text.size());
        if (got >= 0) {
            text.resize(static_cast<std::size_t>(got));
            sections = ParseRegistryText(text);
        }
    }
    (void)fs::close(fd);  // read-only: nothing to lose
    return sections;
}

}  // namespace

// Entries before the first section are dropped. Sections that repeat a key stay separate, and
// readers walk all of them.
std::vector<Section> ParseRegistryText(std::string_view text) {
    std::vector<Section> sections;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = Trim(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                continue;
            Section section;
            // Only the separators are changed here. Case and doubled separators stay as written,
            // and KeyForm evens them out when keys are compared.
            for (char c : Trim(line.substr(1, line.size() - 2)))
                section.key += c == '/' ? '\\' : c;
            sections.push_back(std::move(section));
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || sections.empty())
            continue;
        sections.back().values.emplace_back(std::string(Trim(line.substr(0, eq))),
                                            std::string(Trim(line.substr(eq + 1))));
    }
    return sections;
}

// Example: with HOME=/home/u and no XDG_CONFIG_HOME, the path is
// /home/u/.config/velmar/registry.ini.
std::string RegistryFilePath() {
    if (auto path = GetEnvironment("VELMAR_REGISTRY"); path && !path->empty())
        return *path;
    std::string base;
    if (auto config = GetEnvironment("XDG_CONFIG_HOME"); config && !config->empty())
        base = *config;
    else
        base = GetEnvironment("HOME").value_or("") + "/.config";
    return base + "/velmar/registry.ini";
}

// A key exists implicitly through any deeper section. Example: for key "A" with sections "a\B\C"
// and "A\b", the result is {"B"}, listed once and spelled as its first appearance. An empty key
// lists the top-level components.
std::vector<std::string> ListSubkeys(std::string_view key) {
    std::vector<std::string> parent = Components(key);
    std::vector<std::string> names;
    std::vector<std::string> seen;  // comparison forms of names
    for (const Section& section : Load()) {
        std::vector<std::string> parts = Components(section.key);
        if (parts.size() <= parent.size())
            continue;
        bool below = true;
        for (std::size_t i = 0; i < parent.size() && below; ++i)
            below = KeyForm(parts[i]) == KeyForm(parent[i]);
        std::string child = KeyForm(parts[parent.size()]);
        if (!below || std::find(seen.begin(), seen.end(), child) != seen.end())
            continue;
        seen.push_back(child);
        names.push_back(parts[parent.size()]);
    }
    return names;
}

// Every section of the key is scanned, so the last match in file order wins, even across repeated
// sections.
std::optional<std::string> ReadValue(std::string_view key, std::string_view name) {
    std::optional<std::string> value;
    for (const Section& section : Load()) {
        if (!EqualNoCase(section.key, key))
            continue;
        for (const auto& [n, v] : section.values)
            if (EqualNoCase(n, name))
                value = v;
    }
    return value;
}

// The registry folder is created here as a side effect. A path like "/registry.ini" yields an
// empty folder, which is read as "/".
bool CanWriteRegistry() {
    std::string path = RegistryFilePath();
    std::size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    if (folder.empty())
        folder = "/";
    if (fs::make_directory(folder, true, 0700) != 0)
        return false;
    if (!CanWrite(folder))
        return false;
    return !fs::exists(path) || CanWrite(path);
}

bool WriteValue(std::string_view key, std::string_view name, std::string_view value) {
    std::string text;
    // A missing file is written fresh from empty text. An existing file that is unreadable or
    // oversized gives false instead.
    if (!LoadText(text) && fs::exists(RegistryFilePath()))
        return false;  // never replace a file that could not be read
    std::string entry(value);
    return StoreText(ReplaceEntry(text, key, name, &entry));
}

bool DeleteValue(std::string_view key, std::string_view name) {
    std::string text;
    // A missing file has nothing to delete, so the result is true. An existing file that cannot be
    // read gives false.
    if (!LoadText(text))
        return !fs::exists(RegistryFilePath());
    std::string changed = ReplaceEntry(text, key, name, nullptr);
    // The file is rewritten only when the text changed. A file without a final newline always
    // differs here, so it is rewritten.
    return changed == text || StoreText(changed);
}

}  // namespace platform::registry
