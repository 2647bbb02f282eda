// Soup handle: loading and saving files, the format chosen by the extension.
#include <cstdint>
#include <cstring>

#include "engine/kernel/file.h"
#include "platform/file_system.h"
#include "tags/binary_format.h"
#include "tags/soup.h"
#include "tags/text_format.h"

namespace {

// A binary body is below 2 GiB; text files are read whole, so they get the same bound.
constexpr uint64_t kMaxFileSize = 0x80000000ull + 16;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The extension of a path: the text after the last '.' of its file name.
std::string ExtensionOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    return path.substr(dot + 1);
}

// The path with its extension set to "tmp".
std::string TemporaryPath(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + ".tmp";
    return path.substr(0, dot) + ".tmp";
}

// A root that names a mounted data folder goes through the mount table
// (reads find a name in another letter case); any other root is a folder.
std::string FullPath(const char* root, const std::string& path, bool forReading = false) {
    if (!root || !*root)
        return path;
    std::string mounted;
    if (Nimb::File::ToSystemPath(root, path.c_str(), mounted, forReading))
        return mounted;
    std::string full = root;
    if (full.back() != '/' && full.back() != '\\')
        full += '/';
    size_t skip = path.find_first_not_of("/\\");
    return full + (skip == std::string::npos ? std::string() : path.substr(skip));
}

bool Exists(const std::string& path) { return platform::fs::exists(path); }

void Delete(const std::string& path) { (void)platform::fs::unlink(path); }

std::string Reason(const char* what, const std::string& path, int err) {
    return std::string(what) + " '" + path + "': " + std::strerror(err);
}

// The whole file, when it is a regular file of at most kMaxFileSize bytes.
bool ReadWholeFile(const std::string& path, std::string& out) {
    namespace fs = platform::fs;
    fs::Stat st;
    if (fs::stat(path, st) != 0 || !st.is_file || st.size > kMaxFileSize)
        return false;
    int fd = fs::open(path, fs::kRead);
    if (fd < 0)
        return false;
    out.resize(static_cast<size_t>(st.size));
    int64_t got = fs::read(fd, out.data(), out.size());
    (void)fs::close(fd);  // read only: the bytes are in hand
    if (got < 0)
        return false;
    out.resize(static_cast<size_t>(got));
    return true;
}

// Writes every byte to the open file and closes it; with sync the bytes are
// on the disk before it returns. Each failure is reported, the close included.
bool WriteAndClose(int fd, const std::string& path, const std::string& bytes, bool sync,
                   std::string& why) {
    namespace fs = platform::fs;
    int err = 0;
    if (fs::write(fd, bytes.data(), bytes.size(), &err) < 0) {
        why = Reason("cannot write", path, err);
        (void)fs::close(fd);
        return false;
    }
    if (sync && (err = fs::sync(fd)) != 0) {
        why = Reason("cannot flush", path, err);
        (void)fs::close(fd);
        return false;
    }
    if ((err = fs::close(fd)) != 0) {
        why = Reason("cannot close", path, err);
        return false;
    }
    return true;
}

// Creates or empties the file and writes every byte, as WriteAndClose.
bool WriteWholeFile(const std::string& path, const std::string& bytes, bool sync,
                    std::string& why) {
    namespace fs = platform::fs;
    int err = 0;
    int fd = fs::open(path, fs::kWrite | fs::kCreate | fs::kTruncate, &err);
    if (fd < 0) {
        why = Reason("cannot create", path, err);
        return false;
    }
    return WriteAndClose(fd, path, bytes, sync, why);
}

// Renames in one step, replacing the target (never deleting it first), and
// flushes the folder entry.
bool RenameReplacing(const std::string& from, const std::string& to, std::string& why) {
    namespace fs = platform::fs;
    if (int err = fs::rename(from, to); err != 0) {
        why = Reason("cannot rename to", to, err);
        return false;
    }
    // Until the folder is on the disk, a power cut can undo the rename: a save
    // is reported only once it is.
    size_t slash = to.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : to.substr(0, slash);
    if (int err = fs::sync_directory(folder); err != 0) {
        why = Reason("cannot sync the folder of", to, err);
        return false;
    }
    return true;
}

enum class LoadResult { NotOpened, Loaded, Damaged };

LoadResult Load(Soup& soup, const char* root, const std::string& path, const std::string& ext,
                bool utf8, std::string* cutAt = nullptr) {
    if (cutAt)
        cutAt->clear();
    SoupFormat format = SoupFormatOf(path, ext);
    if (format == SoupFormat::Unknown)
        return LoadResult::NotOpened;
    std::string bytes;
    if (!ReadWholeFile(FullPath(root, path, true), bytes))
        return LoadResult::NotOpened;
    if (format == SoupFormat::Text) {
        ReadTextSoup(soup, bytes.data(), bytes.size(), utf8, true, cutAt);
        return LoadResult::Loaded;
    }
    bool damaged = false;
    ReadBinarySoup(soup, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &damaged);
    return damaged ? LoadResult::Damaged : LoadResult::Loaded;
}

bool Fail(std::string* error, const std::string& message) {
    WriteTagLogLine(message);
    if (error)
        *error = message;
    return false;
}

// sync: the file is one of ours (a temporary copy), flushed to the disk, and
// deleted when it could not be written in full.
bool Save(const Soup& soup, const std::string& full, SoupFormat format, bool sync,
          std::string* error) {
    std::string bytes;
    std::string why;
    if (format == SoupFormat::Text) {
        WriteTextSoup(soup, bytes);
    } else if (!WriteBinarySoup(soup, bytes, &why)) {
        return Fail(error, "Soup::SaveToFile> " + full + ": " + why);
    }
    if (!WriteWholeFile(full, bytes, sync, why)) {
        if (sync)
            Delete(full);
        return Fail(error, "Soup::SaveToFile> " + why);
    }
    return true;
}

}  // namespace

std::string TagFilePath(const char* root, const std::string& path, bool forReading) {
    return FullPath(root, path, forReading);
}

SoupFormat SoupFormatOf(const std::string& path, const std::string& ext) {
    std::string e = ext.empty() ? ExtensionOf(path) : (ext[0] == '.' ? ext.substr(1) : ext);
    e = Lower(e);
    if (e == "txt")
        return SoupFormat::Text;
    if (e == "chump" || e == "cdp" || e == "cdp2")
        return SoupFormat::Binary;
    return SoupFormat::Unknown;
}

bool Soup::LoadFromFile(const char* root, const std::string& path, const std::string& ext,
                        bool utf8, std::string* cutAt) {
    return Load(*this, root, path, ext, utf8, cutAt) != LoadResult::NotOpened;
}

bool Soup::SaveToFile(const char* root, const std::string& path, const std::string& ext,
                      std::string* error) const {
    SoupFormat format = SoupFormatOf(path, ext);
    if (format == SoupFormat::Unknown)
        return Fail(error, "Soup::SaveToFile> Unknown tag file extension: " + path);
    return Save(*this, FullPath(root, path), format, false, error);
}

bool Soup::SaveToFileSafely(const char* root, const std::string& path, const std::string& ext,
                            std::string* error) const {
    SoupFormat format = SoupFormatOf(path, ext);
    if (format == SoupFormat::Unknown)
        return Fail(error, "Soup::SaveToFileSafely> Unknown tag file extension: " + path);
    std::string target = FullPath(root, path);
    std::string temp = TemporaryPath(target);
    Delete(temp);
    // The new file is complete and on the disk before it replaces the target,
    // so a failure at any step leaves the old target in place.
    if (!Save(*this, temp, format, true, error))
        return false;
    std::string why;
    if (!RenameReplacing(temp, target, why))
        return Fail(error, "Soup::SaveToFileSafely> " + why);
    return true;
}

bool Soup::SaveToFileReplacing(const std::string& path, std::string* error) const {
    SoupFormat format = SoupFormatOf(path, "");
    if (format == SoupFormat::Unknown)
        return Fail(error, "Soup::SaveToFileReplacing> Unknown tag file extension: " + path);
    std::string bytes;
    std::string why;
    if (format == SoupFormat::Text)
        WriteTextSoup(*this, bytes);
    else if (!WriteBinarySoup(*this, bytes, &why))
        return Fail(error, "Soup::SaveToFileReplacing> " + path + ": " + why);
    // A name of our own, made here, so that no other file (nor a file a link
    // points to) is emptied or deleted on the way.
    std::string temp;
    int err = 0;
    int fd = platform::fs::create_unique_file(path + ".~", "", temp, 0, &err);
    if (fd < 0)
        return Fail(error, "Soup::SaveToFileReplacing> " +
                               Reason("cannot create a file beside", path, err));
    if (!WriteAndClose(fd, temp, bytes, true, why) || !RenameReplacing(temp, path, why)) {
        Delete(temp);
        return Fail(error, "Soup::SaveToFileReplacing> " + why);
    }
    return true;
}

bool Soup::LoadFromFileSafely(const char* root, const std::string& path, const std::string& ext,
                              bool utf8) {
    std::string target = FullPath(root, path);
    std::string temp = TemporaryPath(target);
    std::string e = ext.empty() ? ExtensionOf(path) : ext;
    if (Exists(target)) {
        if (Load(*this, nullptr, target, e, utf8) == LoadResult::Loaded) {
            Delete(temp);
            return true;
        }
        // An unreadable or damaged target stays on the disk until a good
        // temporary copy replaces it.
    }
    if (Exists(temp)) {
        Soup loaded;
        std::string why;
        if (Load(loaded, nullptr, temp, e, false) == LoadResult::Loaded &&
            RenameReplacing(temp, target, why)) {
            *this = loaded;
            return true;
        }
    }
    Delete(temp);
    Clear();
    return false;
}
