// The texture checks of an asset folder: texture descriptions
// (name.texture.txt) and the images they name, compiled textures
// (name.texture) and descriptions left over from an interrupted conversion
// (name.convert-tex.txt).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "foundation/data/file_utils.h"
#include "platform/ascii.h"
#include "platform/file_system.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/texture_description.h"
#include "validation/texture_image.h"

namespace VETLib {

namespace {

// Folder trees deeper than this are not walked further.
constexpr int kMaxTextureFolderDepth = 64;
// At build 290 (in BuildNumber's hundredths) and above, a compiled texture without a description
// is an error rather than a warning. At 351 and above, a uniform image is an error, except that
// images of at most 64 pixels stay warnings.
constexpr int32_t kBuildDuplicateIsError = 290;
constexpr int32_t kBuildUniformIsError = 351;
constexpr uint64_t kUniformWarningPixels = 64;

// Appends '/' unless the folder already ends in either separator; an empty folder stays empty.
std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder;
}

// Compares only the tail and ignores ASCII case, so "A.TEXTURE" ends with ".texture".
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           platform::EqualsIgnoreCaseASCII(text.substr(text.size() - suffix.size()), suffix);
}

// The build as the thresholds compare it: int(build x 100 + 0.1), kept
// inside an int's range for builds that no asset can have.
int32_t BuildNumber() {
    // The 0.1 absorbs float error: a build of 2.9 held as 2.8999 gives 290.0999, which truncates
    // to 290. NaN fails the first test and is clamped to the low bound.
    const double value = double(DataManager::Instance().GetAssetBuild()) * 100.0 + 0.1;
    if (!(value > -1e9))
        return -1000000000;
    return value < 1e9 ? int32_t(value) : 1000000000;
}

// The file under folder of that name, matched without regard to case when
// the exact name is absent.
bool FileExists(const std::string& folder, const std::string& name) {
    return platform::fs::resolve_case_insensitive(folder, name).has_value();
}

// Streams the file through the reader; an unreadable file names no images.
void ReadDescription(const std::string& path, TextureDescriptionReader& out) {
    // Reads in 16 KiB blocks until read returns zero or less. Finish is called even after a read
    // error, but not when the file never opened.
    const int fd = platform::fs::open(path, platform::fs::kRead);
    if (fd < 0)
        return;
    char block[16384];
    for (int64_t got; (got = platform::fs::read(fd, block, sizeof block)) > 0;)
        out.Feed(std::string_view(block, size_t(got)));
    out.Finish();
    (void)platform::fs::close(fd);  // read only: nothing is lost on a failed close
}

// Holds the asset root, which is stripped from every reported path, and the build number, taken
// once at construction so every file of the walk uses the same thresholds.
class TextureWalk {
public:
    explicit TextureWalk(const std::string& root) : root_(WithSlash(root)), build_(BuildNumber()) {}

    bool Folder(const std::string& folder, int depth);

private:
    // The root is removed by length only, so root "A/" and "A/tex/x.texture" give "tex/x.texture".
    std::string Relative(const std::string& path) const {
        return path.size() >= root_.size() ? path.substr(root_.size()) : path;
    }
    void Report(bool error, const char* key, const std::string& file,
                const std::string* texture = nullptr) {
        std::vector<std::pair<std::string, std::string>> fields = {{"FILE", Relative(file)}};
        if (texture)
            fields.push_back({"TEXTURE", Relative(*texture)});
        Nimb::PString text = FillInterfaceText(key, fields);
        ErrorHandler& errors = DataManager::Instance().Errors();
        if (error)
            errors.AddError(text);
        else
            errors.AddWarning(text);
    }

    bool CompiledTexture(const std::string& folder, const std::string& name);
    bool TextureDescription(const std::string& folder, const std::string& name);
    // The image a description names, or empty when the name may not be opened.
    std::string ImagePath(const std::string& folder, const std::string& value) const;

    std::string root_;
    int32_t build_;
};

// Entries are sorted by name so the messages come in a fixed order, and a folder that cannot be
// listed counts as passing. Every entry is checked even after a failure; ok ends false if any
// check or sub-folder failed.
bool TextureWalk::Folder(const std::string& folder, int depth) {
    std::vector<platform::fs::DirEntry> entries;
    if (platform::fs::list_directory(folder, entries) != 0)
        return true;
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    bool ok = true;
    for (const auto& entry : entries) {
        const std::string& name = entry.name;
        if (entry.is_directory || entry.is_symlink) {
            // A link is never walked into: it could lead out of the asset or round in a circle.
            if (entry.is_directory && !entry.is_symlink && depth < kMaxTextureFolderDepth &&
                !Folder(WithSlash(folder + name), depth + 1))
                ok = false;
            // A symlink to a folder is skipped, while a symlink to a file falls through and is
            // checked like a file.
            if (entry.is_directory || platform::fs::is_directory(folder + name))
                continue;
        }
        // A leftover ".convert-tex.txt" is always reported as an error but does not clear ok;
        // names matching none of the three endings are ignored.
        if (EndsWithIgnoreCase(name, ".texture")) {
            if (!CompiledTexture(folder, name))
                ok = false;
        } else if (EndsWithIgnoreCase(name, ".convert-tex.txt")) {
            Report(true, "$vet_texture_failedload", folder + name);
        } else if (EndsWithIgnoreCase(name, ".texture.txt")) {
            if (!TextureDescription(folder, name))
                ok = false;
        }
    }
    return ok;
}

// With the skip flag set, every compiled texture passes. Otherwise "x.texture" passes when
// "x.texture.txt" sits beside it, found without regard to case. If not, it is reported, as an
// error only from build 290 on, and it fails either way.
bool TextureWalk::CompiledTexture(const std::string& folder, const std::string& name) {
    if (DataManager::Instance().skipDuplicateTextureCheck)
        return true;
    if (FileExists(folder, name.substr(0, name.rfind('.')) + ".texture.txt"))
        return true;
    Report(build_ >= kBuildDuplicateIsError, "$vet_duplicatetexture", folder + name);
    return false;
}

std::string TextureWalk::ImagePath(const std::string& folder, const std::string& value) const {
    // Names from the description stay inside the folder: an absolute name or
    // one with ".." could read any file on the machine.
    if (!IsContentRelativePath(value))
        return {};
    // The value is lower-cased before the lookup, and a match that is a folder counts as absent.
    std::optional<std::string> found =
        platform::fs::resolve_case_insensitive(folder, platform::AsciiLowered(value));
    if (!found || platform::fs::is_directory(*found))
        return {};
    return *found;
}

// Reports as much as it can, except that an image that cannot be loaded ends the check at once
// with false. Sizes start at zero, and the two images are compared only when both have loaded.
bool TextureWalk::TextureDescription(const std::string& folder, const std::string& name) {
    const std::string path = folder + name;
    TextureDescriptionReader description;
    ReadDescription(path, description);
    bool ok = true;
    if (description.nonAnsi) {
        Report(true, "$vet_non_ansi_texture", path);
        ok = false;
    }

    uint32_t primaryWidth = 0, primaryHeight = 0, alphaWidth = 0, alphaHeight = 0;
    bool primaryLoaded = false;
    if (!description.primary.empty()) {
        const std::string named = folder + platform::AsciiLowered(description.primary);
        const std::string image = ImagePath(folder, description.primary);
        if (image.empty()) {
            Report(true, "$vet_texture_missing_primary", path, &named);
            ok = false;
        } else {
            const UniformScan scan = ScanTextureImage(image, primaryWidth, primaryHeight);
            if (scan == UniformScan::Unloadable) {
                Report(true, "$vet_texture_failedload", image);
                return false;
            }
            primaryLoaded = true;
            // Zero counts as a power of two here, so a zero-sized image is not flagged.
            if (!IsPowerOfTwoOrZero(primaryWidth) || !IsPowerOfTwoOrZero(primaryHeight)) {
                Report(true, "$vet_texture_notpower2", image);
                ok = false;
            }
            if (scan == UniformScan::Uniform) {
                // Widened to 64 bits so large sizes cannot overflow: 8x8 = 64 pixels is small and
                // stays a warning, while 16x16 becomes an error from build 351.
                const bool small = uint64_t(primaryWidth) * primaryHeight <= kUniformWarningPixels;
                Report(build_ >= kBuildUniformIsError && !small, "$vet_texture_uniformcolor",
                       image);
                // A uniform image fails the check even when it is reported only as a warning.
                ok = false;
            }
        }
    }
    bool alphaLoaded = false;
    if (!description.alpha.empty()) {
        const std::string named = folder + platform::AsciiLowered(description.alpha);
        const std::string image = ImagePath(folder, description.alpha);
        if (image.empty()) {
            Report(true, "$vet_texture_missing_alpha", path, &named);
            ok = false;
        } else {
            // Only the alpha image's size is read; it is not scanned for uniformity.
            if (!ReadTextureImageSize(image, alphaWidth, alphaHeight)) {
                Report(true, "$vet_texture_failedload", image);
                return false;
            }
            alphaLoaded = true;
            if (!IsPowerOfTwoOrZero(alphaWidth) || !IsPowerOfTwoOrZero(alphaHeight)) {
                Report(true, "$vet_texture_notpower2", image);
                ok = false;
            }
        }
    }
    if (primaryLoaded && alphaLoaded &&
        (primaryWidth != alphaWidth || primaryHeight != alphaHeight)) {
        Report(true, "$vet_primaryalpha_notsamesize", path);
        ok = false;
    }
    // With checkCompiledTextures set, "x.texture.txt" needs "x.texture" beside it, which is the
    // name minus its last extension.
    if (DataManager::Instance().checkCompiledTextures &&
        !FileExists(folder, name.substr(0, name.rfind('.')))) {
        Report(true, "$vet_binary_texture_conversion_failed", path);
        ok = false;
    }
    return ok;
}

}  // namespace

// Messages are relative to assetRoot, and the walk starts at depth 0 in folder.
bool Container::CheckTextures(const std::string& assetRoot, const std::string& folder) {
    TextureWalk walk(assetRoot);
    return walk.Folder(WithSlash(folder), 0);
}

}  // namespace VETLib
