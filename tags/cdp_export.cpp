// Package entry export: the install configuration and the files of an entry
// written to disk in their stored, LZSS or local-file form.
#include "tags/cdp_export.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/kernel/dynamic_buffer.h"
#include "engine/kernel/file.h"
#include "engine/kernel/io_slave.h"
#include "engine/lzss.h"
#include "foundation/data/file_utils.h"
#include "foundation/data/tbuffer.h"
#include "foundation/data/text_helpers.h"
#include "platform/file_system.h"
#include "tags/kuid_collect.h"

namespace {

// File extensions that may be written into an asset folder. A raw tag whose name has none of them
// is skipped without an error.
const char* const kContentExtensions[] = {
    "txt", "bmp", "tga", "chump",   "pm",  "im",  "kin", "wav", "jpg",  "jpeg", "gnd", "ref",
    "tso", "obs", "trk", "texture", "bmk", "dat", "gs",  "gse", "html", "htm",  "evt", "lm",
    "mp3", "lst", "pfx", "tfx",     "avi", "wmv", "lyr", "trc", "srt",  "rlr",
};

const char kTooLong[] = "ExportFileTree> filepath too long";
const char kUnknownType[] = "Unknown data type encountered. Content package may be damaged";
const char kCannotWrite[] = "Unable to write content files to disk";
const char kBadLZSS[] = "Failed to decompress data. Content package may be damaged";
const char kNoDecompressor[] =
    "Unknown compression type encountered. Content package may be damaged";
const char kDamaged[] = "Content could not be read, as the CDP file is damaged";

// Deeper folder trees are not walked (the binary format stops well before).
constexpr int kMaxFolderDepth = 256;

// "known" stays false when the folder cannot be resolved; InsideRoot then refuses every target.
struct ExportRoot {
    std::string system;  // canonical file-system path of the asset folder
    bool known = false;
};

// True when the target, with links resolved, stays inside the asset folder.
bool InsideRoot(const ExportRoot& root, const Nimb::PString& database, const char* path) {
    std::string sys;
    if (!root.known || !Nimb::File::ToSystemPath(database.c_str(), path, sys))
        return false;
    return platform::fs::is_inside(root.system, sys);
}

// Recursive walk in tag order. A failing item does not stop its siblings, and a later failure text
// replaces an earlier one. Names that IsValidAssetFileName rejects are skipped before any path is
// built. For example, "a.txt" is written, while "readme" and ".x.txt" are skipped silently.
Nimb::PString Export(const Soup& files, const Nimb::PString& database, const char* folder,
                     const std::string& relative, const Nimb::PString& compression, ResultsLog* log,
                     bool allowLocalFiles, const ExportRoot& root, int depth) {
    Nimb::PString last;
    // Trees deeper than kMaxFolderDepth are reported as damage rather than walked.
    if (depth > kMaxFolderDepth)
        return Nimb::PString(kUnknownType);
    // The folder is created even when files is null, so an entry without files still gets its
    // folder.
    CreateFolder(Nimb::File::Path(folder), database);
    if (!files.Chunk())
        return last;
    for (uint32_t i = 0, n = files.CountTags(); i < n; ++i) {
        TagName name = files.GetIndexedTagName(i);
        if (!IsValidAssetFileName(name.c_str()))
            continue;
        Ref<OCSChunk> child = files.Chunk()->GetTagByName(name);
        const int32_t type = child->GetType();
        // Tags of other types are recorded as a failure, but the loop goes on.
        if (type != TagContainer && type != TagRaw) {
            last = Nimb::PString(kUnknownType);
            continue;
        }
        Nimb::File::Path path(folder);
        path.AddPath(name.c_str());
        // An empty path means AddPath could not fit the name. Unlike the other failures, this
        // abandons the rest of this level.
        if (path.Length() == 0)
            return Nimb::PString(kTooLong);
        // The path below the export root, checked by IsPlainRelative for folders and joined with
        // "/" whatever the platform.
        const std::string below =
            relative.empty() ? std::string(name.c_str()) : relative + "/" + name.c_str();
        // Checked for both folders and files before anything is created under the target, so a
        // link leading out of the root writes nothing.
        if (!InsideRoot(root, database, path.c_str())) {
            last = Nimb::PString(kCannotWrite);
            continue;
        }
        if (type == TagContainer) {
            if (!Path::IsPlainRelative(below.c_str()))
                continue;
            Nimb::PString r = Export(Soup(child), database, path.c_str(), below, compression, log,
                                     allowLocalFiles, root, depth + 1);
            if (!r.IsEmpty())
                last = r;
        } else {
            if (!IsContentFileType(path.c_str()))
                continue;
            Nimb::PString r = CDPExtractFile(OCSRawData::MakeView(child), database, path.c_str(),
                                             compression, log, allowLocalFiles);
            if (!r.IsEmpty())
                last = r;
        }
    }
    return last;
}

bool OpenTarget(Nimb::File& file, const Nimb::PString& database, const char* target) {
    return file.Open(database.IsEmpty() ? nullptr : database.c_str(), target, 0x121, 0) != -1;
}

}  // namespace

namespace Path {
// Dots are skipped outright, so a component made only of dots counts as empty. "../x" and "a/../b"
// both reach a separator with start set and return false. "a.b/c" returns true, and so does an
// empty or null path.
bool IsPlainRelative(const char* path) {
    bool start = true;
    for (const char* p = path; p && *p; ++p) {
        if (*p == '.')
            continue;
        if (*p == '/' || *p == '\\') {
            if (start)
                return false;
            start = true;
        } else {
            start = false;
        }
    }
    return true;
}
}  // namespace Path

// "a b.txt" and "x_1~.png" pass; ".hidden", "~tmp", "name " and "a/b" fail. Any byte of 0x80 or
// above fails, because it is neither alphanumeric nor in the punctuation set.
bool IsValidAssetFileName(const char* name) {
    if (!name || !*name)
        return false;
    const size_t n = std::strlen(name);
    if (name[0] == ' ' || name[0] == '.' || name[0] == '~' || name[n - 1] == ' ')
        return false;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            continue;
        if (!std::strchr(" $&'()+,-._~", c) || c == 0)
            return false;
    }
    return true;
}

namespace {

// Depth-first in tag order, checking a folder's name before its contents. Only names are checked,
// not types or extensions. When it returns true, refused holds the first failing path; when it
// returns false, refused is cleared.
bool FindRefused(const Soup& files, const std::string& below, int depth, std::string& refused) {
    for (uint32_t i = 0, n = files.Chunk() ? files.CountTags() : 0; i < n; ++i) {
        const TagName name = files.GetIndexedTagName(i);
        refused = below.empty() ? std::string(name.c_str()) : below + "/" + name.c_str();
        if (!IsValidAssetFileName(name.c_str()))
            return true;
        Ref<OCSChunk> child = files.Chunk()->GetTagByName(name);
        if (child && child->GetType() == TagContainer) {
            if (depth >= kMaxFolderDepth)
                return true;
            // A copy is taken because the recursive call overwrites refused, while this level's
            // prefix is still needed.
            const std::string path = refused;
            if (FindRefused(Soup(child), path, depth + 1, refused))
                return true;
        }
    }
    refused.clear();
    return false;
}

}  // namespace

bool FindRefusedFileName(const Soup& files, std::string& refused) {
    return FindRefused(files, std::string(), 0, refused);
}

bool IsContentFileType(const char* path) {
    Nimb::File::Path p(path);
    for (const char* ext : kContentExtensions)
        if (p.IsExt(ext))
            return true;
    return false;
}

// With an existing table, only KUIDs not already in it are appended. They are named from one past
// the largest numeric tag name: names "0", "1" and "4" make the new ones "5", "6" and so on.
// Non-numeric names do not count. When the table is empty, it is built from the whole list.
void MergeKUIDTable(Soup& config, const KUIDList& list) {
    Soup table = config.GetNamedSoup(CDPTags::KuidTable);
    if (table.CountTags() > 0) {
        if (!list.IsEmpty()) {
            KUIDList present;
            // Starts at -1 so that a table with no numeric names gets "0" first.
            long top = -1;
            for (uint32_t i = 0, n = table.CountTags(); i < n; ++i) {
                TagName name = table.GetIndexedTagName(i);
                AddUniqueKUID(table.GetNamedKUID(name, NULL_KUID), present);
                int number = 0;
                if (std::sscanf(name.c_str(), "%d", &number) == 1 && number > top)
                    top = number;
            }
            for (auto it = list.Begin(); !it.IsEnd(); it.Next()) {
                if (!present.Find(*it).IsEnd())
                    continue;
                ++top;
                table.SetNamedKUID(TagName(std::to_string(top).c_str()), *it);
            }
        }
    } else {
        KUIDListToSoup(list, table);
    }
    config.EnsureContainer();
    config.RemoveNamedTag(CDPTags::KuidTable);
    config.Chunk()->AddTag(CDPTags::KuidTable, table.Chunk());
}

// Works on a copy, removing the four package-only tags and ".cache". Dependencies are gathered
// from the entry itself, not from the trimmed copy. "kind" is rewritten only when lower-casing
// changes it.
Soup CDPAsset::MakeInstallConfig() const {
    Soup copy;
    copy.Copy(soup_);
    for (const Nimb::PString* tag :
         {&CDPTags::Files, &CDPTags::Dsid, &CDPTags::Compression, &CDPTags::FolderIcon})
        copy.RemoveNamedTag(*tag);
    Nimb::PString kind = copy.GetNamedString(CDPTags::Kind);
    Nimb::PString lower = kind;
    LowerCasePStringASCII(lower);
    if (lower != kind)
        copy.SetNamedString(CDPTags::Kind, lower);
    const TagName cache(".cache");
    if (copy.HasNamedTag(cache))
        copy.RemoveNamedTag(cache);
    KUIDList deps;
    CollectAssetDependencies(soup_.GetNamedKUID(CDPTags::Kuid, NULL_KUID), soup_, deps);
    MergeKUIDTable(copy, deps);
    return copy;
}

// The folder is created before it is resolved, so that weakly_canonical can resolve links in the
// whole path. If resolution fails, the root stays unknown and every target is refused with the
// write error.
Nimb::PString ExportFileTree(const Soup& files, const Nimb::PString& database, const char* folder,
                             const Nimb::PString& compression, ResultsLog* log,
                             bool allowLocalFiles) {
    ExportRoot root;
    CreateFolder(Nimb::File::Path(folder), database);
    std::string sys;
    if (Nimb::File::ToSystemPath(database.c_str(), folder, sys)) {
        if (auto canon = platform::fs::weakly_canonical(sys)) {
            root.system = *canon;
            root.known = true;
        }
    }
    return Export(files, database, folder, std::string(), compression, log, allowLocalFiles, root,
                  0);
}

// The compression value selects the form. An empty value writes the bytes as they are. "filepath"
// holds a source database name and a path to copy from. "LZSS" holds a 4-byte prefix followed by
// compressed data. Any other value is refused.
Nimb::PString CDPExtractFile(const OCSRawData& bytes, const Nimb::PString& database,
                             const char* target, const Nimb::PString& compression, ResultsLog* log,
                             bool allowLocalFiles) {
    if (compression.IsEmpty()) {
        Nimb::File file;
        if (!OpenTarget(file, database, target))
            return Nimb::PString(kCannotWrite);
        // Zero bytes still create an empty file. Close runs even after a failed write, and a
        // failure of either is reported.
        bool ok = bytes.size() == 0 || file.Write(bytes.data(), bytes.size()) == bytes.size();
        ok = file.Close() == 0 && ok;
        return ok ? Nimb::PString() : Nimb::PString(kCannotWrite);
    }
    if (compression == CDPTags::FilePath) {
        if (!allowLocalFiles)
            return Nimb::PString(kDamaged);
        // The bytes are copied into a growable buffer so that the database name and then the path
        // can be read in that order. Any read error is reported before copying.
        TBuffer buffer(new Nimb::DynamicBuffer(0, 512), true);
        if (bytes.size())
            buffer.Write(bytes.data(), bytes.size());
        buffer.Seek(0, 0);
        Nimb::PString sourceDatabase;
        Nimb::String source;
        buffer.ReadPString(sourceDatabase);
        buffer.ReadString(source);
        if (buffer.GetError() != 0)
            return Nimb::PString("Internal error while copying local file.");
        if (!CopyFileWithReport(sourceDatabase, Nimb::File::Path(source.Text()), database,
                                Nimb::File::Path(target), 0, log))
            return Nimb::PString("Failed to copy local file.");
        return Nimb::PString();
    }
    if (compression == CDPTags::LZSS) {
        // Fewer than 4 bytes is refused before the target is opened. Exactly 4 bytes gives an
        // empty file.
        if (bytes.size() < 4)
            return Nimb::PString(kBadLZSS);
        Nimb::File file;
        if (!OpenTarget(file, database, target))
            return Nimb::PString(kCannotWrite);
        Nimb::LZSSCompress* codec = new (std::nothrow) Nimb::LZSSCompress;
        if (!codec) {
            (void)file.Close();  // nothing was written
            return Nimb::PString(kNoDecompressor);
        }
        bool ok = true;
        if (bytes.size() > 4) {
            Nimb::IOSlaveMemory in(bytes.data() + 4, bytes.size() - 4);
            Nimb::IOSlaveFile out(&file);
            ok = codec->Decompress(&out, &in, bytes.size() - 4);
        }
        codec->Release();
        if (!file.Flush())
            ok = false;
        // A close failure is reported as a write failure, ahead of any decompression failure.
        if (file.Close() != 0)
            return Nimb::PString(kCannotWrite);
        return ok ? Nimb::PString() : Nimb::PString(kBadLZSS);
    }
    return Nimb::PString("Unknown compression format.");
}
