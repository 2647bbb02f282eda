// Soup: the handle through which code reads and writes tag trees, with typed
// getters and setters by child name, deep copy, text dumps and file load and save.
#pragma once

#include <string>
#include <vector>

#include "tags/tag_tree.h"

class Soup {
public:
    Soup() = default;
    explicit Soup(Ref<OCSChunk> tag) : tag_(std::move(tag)) {}
    // Null unless the tag exists, is not the empty chunk and has a type other than 0.
    static Soup FromChunk(Ref<OCSChunk> tag);

    const Ref<OCSChunk>& Chunk() const { return tag_; }

    // Structure and identity.
    bool IsNull() const;
    uint32_t CountTags() const;
    bool HasNamedTag(const TagName& name) const;
    int32_t GetNamedTagType(const TagName& name) const;
    TagName GetIndexedTagName(uint32_t index) const;
    Soup GetNamedSoup(const TagName& name) const;
    Soup GetIndexedSoup(uint32_t index) const;
    OCSRawData GetNamedRawData(const TagName& name) const;
    TagName GetUniqueTagName() const;
    void Assign(const Soup& other) { tag_ = other.tag_; }
    void Set(const Soup& other) { tag_ = other.tag_; }
    void CopyTo(Soup& out) const { out.tag_ = tag_; }
    void Clear() { tag_.reset(); }
    void EnsureContainer();
    void EnsureAndShare(Soup& out);
    void Copy(const Soup& source);
    void RemoveNamedTag(const TagName& name);
    void RemoveTag(Ref<OCSChunk> tag);

    // Typed getters: a missing, null or unconvertible value gives the default.
    int32_t GetNamedInt(const TagName& name, int32_t def) const;
    bool GetNamedBool(const TagName& name, bool def) const;
    float GetNamedFloat(const TagName& name, float def) const;
    KUID GetNamedKUID(const TagName& name, const KUID& def) const;
    TagName GetNamedString(const TagName& name) const;
    // The text as bytes, without interning it.
    std::string GetNamedText(const TagName& name) const;
    bool GetNamedFloatArray(const TagName& name, std::vector<float>& out) const;

    // Typed setters: remove the first child of the name, then append the new one.
    void SetNamedInt(const TagName& name, int32_t value);
    void SetNamedBool(const TagName& name, bool value) { SetNamedInt(name, value ? 1 : 0); }
    void SetNamedFloat(const TagName& name, float value);
    void SetNamedKUID(const TagName& name, const KUID& value);
    void SetNamedFloatArray(const TagName& name, const std::vector<float>& values);
    void SetNamedString(const TagName& name, const TagName& value);
    void SetNamedText(const TagName& name, std::string_view value);
    void SetNamedNull(const TagName& name);
    // Shares the other handle's tag; a null other handle first gets a new container.
    void SetNamedSoup(const TagName& name, Soup& other);

    // Text dumps.
    void LogAsText() const;
    // False, logging nothing, when the text would pass limit bytes.
    [[nodiscard]] bool LogAsText(size_t limit) const;
    void PrintAsText() const;

    // Files; the format follows from the extension ("txt" text; "chump",
    // "cdp", "cdp2" binary). An empty extension takes the path's own.
    // root names an engine data folder, or is null for a plain path. A text
    // file nested past the reader's depth limit is read up to that block;
    // *cutAt, when given, receives its path (see ReadTextSoup), else empty.
    bool LoadFromFile(const char* root, const std::string& path, const std::string& ext = "",
                      bool utf8 = false, std::string* cutAt = nullptr);
    // False, with the reason in *error when given, when the file could not be
    // written completely or the tree cannot be stored in the format.
    bool SaveToFile(const char* root, const std::string& path, const std::string& ext = "",
                    std::string* error = nullptr) const;
    // Writes "<path>.tmp" in full and renames it over the target, so the target
    // is either the old or the new file.
    bool SaveToFileSafely(const char* root, const std::string& path, const std::string& ext = "",
                          std::string* error = nullptr) const;
    // Writes the file under a new unique name in the target's folder and
    // renames it over the target, so the target is either the old or the new
    // file and no other file is touched. The format follows the path.
    bool SaveToFileReplacing(const std::string& path, std::string* error = nullptr) const;
    bool LoadFromFileSafely(const char* root, const std::string& path, const std::string& ext = "",
                            bool utf8 = false);

private:
    void Put(const TagName& name, int32_t type, OCSRawData raw);
    // The child's bytes converted to `type`, or null.
    OCSRawData Converted(const TagName& name, int32_t type) const;

    Ref<OCSChunk> tag_;
};

// The format of an extension; a leading '.' is skipped, case is ignored.
enum class SoupFormat { Unknown, Text, Binary };
SoupFormat SoupFormatOf(const std::string& path, const std::string& ext);
// The file-system path of a tag file named below a data root, as
// LoadFromFile (forReading) and SaveToFile find it; a null root leaves it.
std::string TagFilePath(const char* root, const std::string& path, bool forReading);
