// Fuzzes the SQL batch writer with records of arbitrary texts: in the written
// statements every value must read back, under MySQL's backslash rules in a
// single-byte and in a multibyte client character set, as exactly the text
// the record holds, and nothing may stand outside a literal but the
// statement's own text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "util/sql_export.h"

namespace {

// The output root, removed again when the run ends.
struct Folder {
    Folder() {
        if (platform::fs::make_temp_directory("velmar-fuzz-sql", dir) != 0)
            std::abort();
        root = dir + "/";
    }
    ~Folder() { (void)platform::fs::remove_tree(dir); }
    std::string dir, root;
};

const std::string& Root() {
    static const Folder folder;
    return folder.root;
}

const std::string kHex = "0123456789ABCDEF";

std::string ReadAll(const std::string& path) {
    std::string text;
    const int fd = platform::fs::open(path, platform::fs::kRead);
    if (fd < 0)
        std::abort();
    char buffer[4096];
    for (int64_t n; (n = platform::fs::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    (void)platform::fs::close(fd);
    return text;
}

// The literals of MySQL text, and the text around them with each literal as
// '?'; aborts on a quote, backtick, comment or backslash outside a literal.
// With multibyte on, a byte from 0x81 and the byte after it, when that is
// from 0x40 (a backslash among them), form one character, as in GBK.
void Lex(const std::string& text, bool multibyte, std::vector<std::string>& literals,
         std::string& skeleton) {
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == 'X' && i + 1 < text.size() && text[i + 1] == '\'') {
            const size_t end = text.find('\'', i + 2);
            if (end == std::string::npos || (end - i) % 2 != 0)
                std::abort();
            std::string value;
            for (size_t k = i + 2; k < end; k += 2) {
                const size_t high = kHex.find(text[k]), low = kHex.find(text[k + 1]);
                if (high == std::string::npos || low == std::string::npos)
                    std::abort();
                value += static_cast<char>(high * 16 + low);
            }
            // Hex only for texts that a quoted literal could not carry.
            if (std::all_of(value.begin(), value.end(),
                            [](char v) { return static_cast<unsigned char>(v) < 0x80; }))
                std::abort();
            literals.push_back(value);
            skeleton += '?';
            i = end + 1;
            continue;
        }
        if (c == '"' || c == '`' || c == '#' || c == '\\' || text.compare(i, 2, "--") == 0 ||
            text.compare(i, 2, "/*") == 0)
            std::abort();
        if (c != '\'') {
            skeleton += c;
            ++i;
            continue;
        }
        std::string value;
        for (++i;;) {
            if (i >= text.size())
                std::abort();
            const auto lead = static_cast<unsigned char>(text[i]);
            if (multibyte && lead >= 0x81 && i + 1 < text.size() &&
                static_cast<unsigned char>(text[i + 1]) >= 0x40) {
                value.append(text, i, 2);
                i += 2;
            } else if (text[i] == '\\' && i + 1 < text.size()) {
                // Only the three escapes the writer makes may appear.
                const char e = text[i + 1];
                if (e != '\\' && e != '\'' && e != '"')
                    std::abort();
                value += e;
                i += 2;
            } else if (text[i] == '\'') {
                ++i;
                break;
            } else {
                value += text[i++];
            }
        }
        literals.push_back(value);
        skeleton += '?';
    }
}

std::string Cut(const std::string& s) { return s.substr(0, s.find('\0')); }

}  // namespace

// Input: fields separated by 0x01: the KUID text, the title, the description,
// then dependency texts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> fields(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 1)
            fields.emplace_back();
        else
            fields.back() += static_cast<char>(data[i]);
    }
    fields.resize(std::max<size_t>(fields.size(), 3));
    if (fields.size() > 64)
        return 0;

    Soup record, asset, deps, batch;
    record.SetNamedText("kuid", fields[0]);
    asset.SetNamedText("title", fields[1]);
    asset.SetNamedText("description", fields[2]);
    record.SetNamedSoup("asset", asset);
    for (size_t i = 3; i < fields.size(); ++i)
        deps.SetNamedText(TagName::Intern(std::to_string(i - 3)), fields[i]);
    record.SetNamedSoup("deps", deps);
    batch.SetNamedSoup("0", record);
    WriteSQLBatch(batch, 0, Root());
    (void)platform::fs::unlink(Root() + "kuids.txt");

    const std::string k = Cut(fields[0]);
    const std::string updates = ReadAll(Root() + "SQL_Asset_0.txt");
    const std::string dependencies = ReadAll(Root() + "SQL_AssetDependencies_0.txt");
    const std::string child = ReadAll(Root() + "SQL_AssetChild_0.txt");
    for (const bool multibyte : {false, true}) {
        std::vector<std::string> literals;
        std::string skeleton;
        Lex(updates, multibyte, literals, skeleton);
        const std::vector<std::string> update = {
            Cut(fields[1]), Cut(fields[2]), "", "AVL", "V10", k, "FAK"};
        if (literals != update)
            std::abort();

        literals.clear();
        skeleton.clear();
        Lex(dependencies, multibyte, literals, skeleton);
        if (literals.size() != 3 * (fields.size() - 3))
            std::abort();
        for (size_t i = 3; i < fields.size(); ++i) {
            const size_t at = 3 * (i - 3);
            if (literals[at] != k || literals[at + 1] != "V10" ||
                literals[at + 2] != Cut(fields[i]))
                std::abort();
        }

        literals.clear();
        skeleton.clear();
        Lex(child, multibyte, literals, skeleton);
        if (!literals.empty() && (literals.size() != 3 || literals[0] != k))
            std::abort();
    }
    return 0;
}
