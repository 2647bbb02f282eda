// Texture compression: the uncompressed mip chains and the four back-ends.
#include "texture/texture_compress.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>

#include <nvtt/nvtt.h>

#include "engine/kernel/process.h"
#include "engine/kernel/sync.h"
#include "engine/kernel/time.h"
#include "foundation/data/user_data_paths.h"
#include "platform/atc_kit.h"
#include "platform/etc1/etc1_kit.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "texture/bitmap_file.h"
#include "texture/nvtt_handlers.h"
#include "texture/nvtt_index_repair.h"
#include "texture/texture_tools.h"

namespace {

// Pixel format of the uncompressed chain for each uncompressed format id.
const struct {
    int format;
    int pixelFormat;
} kUncompressed[] = {
    {1, Nimb::kPixelBGRA32},
    {3, Nimb::kPixelBGRX32},
    {5, Nimb::kPixelRGB24},
};

// The formats each block-compressing family can produce.
const struct {
    const char* family;
    int formats[6];
} kFamilyFormats[] = {
    {texture_targets::kDxtc, {10, 11, 12, 25, 26, 27}},
    {texture_targets::kPvrtc, {23, 24}},
    {texture_targets::kIos, {23, 24}},
};

// The ATC kit's format for each ATC format id.
const struct {
    int format;
    uint32_t kitFormat;
} kAtcFormats[] = {
    {25, platform::atc_kit::kFormatAtcRgb},
    {26, platform::atc_kit::kFormatAtcExplicitAlpha},
    {27, platform::atc_kit::kFormatAtcInterpolatedAlpha},
};

// Read by each DXT compression to choose the library's fastest quality over production quality. It
// is atomic because compressions on several threads read it while SetFastestQualityForTest may
// store it.
std::atomic<bool> gFastestQuality{false};

// Attempts to open the tools' output and the pause between two.
constexpr int kPvrOpenAttempts = 1;
// A PVR tool's output is read once, with no pause. An ATC output is tried up to 500 times with a
// 20 ms pause before each retry, so the wait is at most 499 × 20 ms, about 10 seconds.
constexpr int kAtcOpenAttempts = 500;
constexpr uint32_t kAtcOpenPauseMs = 20;

// Names the temporary files of one tool run: the process id and a
// process-wide counter started from the clock, so that runs of several
// threads and processes never share a name.
uint32_t NextTemporaryNumber() {
    // Function-local statics are initialised once, even with several threads. The counter starts
    // at the clock in microseconds, cut to 32 bits, and later increments wrap at 2^32.
    static Nimb::CriticalSection lock;
    static uint32_t counter = uint32_t(uint64_t(Nimb::GetSeconds() * 1e6L));
    Nimb::SingleLock hold(&lock, true);
    return counter++;
}

// Lower-case hex with no leading zeros. At most 8 digits plus the terminator, so 16 bytes is
// always enough.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
}

// Starts the first program of the list that can be started, with the
// argument text split as a command line, and waits for it. False when none
// could be started.
bool RunTool(const std::vector<std::string>& programs, const std::string& arguments,
             const std::string& folder) {
    // Programs are tried in list order, and the first that starts wins. Its exit status is not
    // looked at: only the output file shows whether it worked.
    for (const std::string& program : programs) {
        // A drive path names nothing here; taken as it is, it would name a
        // file below the working folder.
        const bool drivePath =
            program.size() > 2 && program[1] == ':' && (program[2] == '/' || program[2] == '\\');
        if (program.empty() || drivePath)
            continue;
        // The argument text is split behind the program's bare name, and argv[0] is then set to
        // the full path. A path containing spaces therefore never goes through the splitter. For
        // example, "/opt/t/PVRTexTool" is split as "PVRTexTool …".
        const size_t slash = program.find_last_of('/');
        const std::string name = slash == std::string::npos ? program : program.substr(slash + 1);
        std::vector<std::string> argv = platform::SplitCommandLine(name + " " + arguments);
        assert(!argv.empty());
        argv[0] = program;
        platform::ProcessStartOptions options;
        options.workingDirectory = folder;
        platform::Process process;
        if (!platform::StartProcess(argv, options, process))
            continue;
        process.Wait(-1);
        return true;
    }
    return false;
}

// Reads the whole file; false when it is missing or larger than the cap.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    // Fails on a negative size, on a size above kMaxOutputBytes, on a short read, or when close
    // reports an error. A failed close fails the read even after the bytes arrived.
    const int fd = platform::fs::open(path, platform::fs::kRead);
    if (fd < 0)
        return false;
    const int64_t size = platform::fs::size(fd);
    bool ok = size >= 0 && uint64_t(size) <= texture_tools::kMaxOutputBytes;
    if (ok) {
        bytes.resize(size_t(size));
        ok = platform::fs::read(fd, bytes.data(), bytes.size()) == size;
    }
    return platform::fs::close(fd) == 0 && ok;
}

}  // namespace

// The previous image is handed to the owner first, so images reach AppendMip in the order the
// library begins them. A negative size gives a zero-byte bitmap, and a zero width or height
// becomes 1.
void OurOutputHandler::beginImage(int size, int width, int height, int, int, int) {
    FinishImage();
    const uint32_t bytes = size > 0 ? uint32_t(size) : 0;
    pending_ =
        Nimb::Bitmap::CreateRaw(uint32_t(std::max(width, 1)), uint32_t(std::max(height, 1)), bytes);
    // If the bitmap could not be made, capacity stays 0, so every writeData for this image fails.
    capacity_ = pending_ ? bytes : 0;
    written_ = 0;
}

bool OurOutputHandler::writeData(const void* data, int size) {
    // The sum is taken in 64 bits so it cannot wrap. With capacity 16 and 8 bytes already written,
    // 8 more are taken, but 9 are refused.
    if (!pending_ || size < 0 || uint64_t(written_) + uint32_t(size) > capacity_)
        return false;
    std::memcpy(pending_->Data() + written_, data, size_t(size));
    written_ += uint32_t(size);
    return true;
}

// pending_ is moved out, so a second call appends nothing. The last image reaches the owner only
// through this call, which is made after processing.
void OurOutputHandler::FinishImage() {
    if (pending_)
        owner_.AppendMip(std::move(pending_));
}

void OurErrorHandler::error(nvtt::Error e) { owner_.SetLibraryError(nvtt::errorString(e)); }

// True when PVRTC or iOS is targeted without ATC. In that case the tool builds the mip chain from
// a single call. With ATC present, the tool is still chosen per level (see CompressLevel).
bool TextureCompress::ToolMakesMips() const {
    return (targets_.Contains(texture_targets::kPvrtc) ||
            targets_.Contains(texture_targets::kIos)) &&
           !targets_.Contains(texture_targets::kAtc);
}

// Writes 0xFF alpha into the caller's own source. Formats 1, 3 and 5 only convert and halve. Any
// listed family that lacks the format rejects it, so dxtc with format 23 returns false. DXTC goes
// to the library; PVRTC, iOS, ATC and ETC1 go per level.
bool TextureCompress::Compress(Nimb::Bitmap& source, const TextureFormatList& targets, int format,
                               bool outputAlpha, bool wrap, bool normalMap, bool mipMaps) {
    targets_ = targets;
    if (source.Format() != Nimb::kPixelBGRA32 && source.Format() != Nimb::kPixelBGRX32)
        return false;
    // ETC1 drops the alpha anyway; everything else that is opaque gets a
    // meaningful 0xFF.
    const bool etc1 = targets_.Contains(texture_targets::kEtc1) && format == 28;
    if (!etc1 && (source.Format() == Nimb::kPixelBGRX32 || format == 3)) {
        for (uint32_t y = 0; y < source.Height(); ++y) {
            uint8_t* p = source.Row(y) + 3;
            for (uint32_t x = 0; x < source.Width(); ++x, p += 4)
                *p = 0xFF;
        }
    }
    for (const auto& u : kUncompressed)
        if (u.format == format)
            return CompressUncompressed(source, u.pixelFormat);

    for (const auto& f : kFamilyFormats)
        if (targets_.Contains(f.family) &&
            std::find(std::begin(f.formats), std::end(f.formats), format) == std::end(f.formats))
            return false;
    if (targets_.Contains(texture_targets::kDxtc))
        return CompressNvtt(source, format, outputAlpha, wrap, normalMap, mipMaps);
    if (!targets_.Contains(texture_targets::kPvrtc) && !targets_.Contains(texture_targets::kIos) &&
        !targets_.Contains(texture_targets::kAtc) && !targets_.Contains(texture_targets::kEtc1))
        return false;

    // ETC1 gets a 24-bit copy. Other targets use a bitmap built from the source's own pixel
    // pointer, pitch and size.
    std::unique_ptr<Nimb::Bitmap> working =
        etc1 && source.BytesPerPixel() == 4
            ? source.ConvertedCopy(Nimb::kPixelRGB24)
            : Nimb::Bitmap::Alias(source.Width(), source.Height(), source.Format(), source.Pitch(),
                                  source.Data(), source.DataSize());
    if (!working)
        return false;
    if (ToolMakesMips())
        return CompressLevel(*working, format);
    // Every level, whatever the mip-maps setting: the writer takes as many as
    // the texture keeps.
    if (!CompressLevel(*working, format))
        return false;
    // Each level is halved from the previous one, never below 1. For example, 16×4 gives 8×2, 4×1,
    // 2×1 and 1×1: five levels in all.
    while (working->Width() > 1 || working->Height() > 1) {
        working = working->ScaledCopy(std::max(working->Width() / 2, 1u),
                                      std::max(working->Height() / 2, 1u));
        if (!working || !CompressLevel(*working, format))
            return false;
    }
    return true;
}

// The next level is scaled before the current one is moved into mips_. The loop stops after
// pushing 1×1; for example, 4×2 gives three mips. A failed conversion or scale returns false, and
// the levels already pushed stay.
bool TextureCompress::CompressUncompressed(const Nimb::Bitmap& source, int pixelFormat) {
    auto level = source.ConvertedCopy(pixelFormat);
    while (level) {
        const uint32_t w = level->Width(), h = level->Height();
        auto next =
            w <= 1 && h < 2 ? nullptr : level->ScaledCopy(std::max(w / 2, 1u), std::max(h / 2, 1u));
        mips_.push_back(std::move(level));
        if (w <= 1 && h < 2)
            return true;
        level = std::move(next);
    }
    return false;
}

bool TextureCompress::CompressNvtt(const Nimb::Bitmap& source, int format, bool outputAlpha,
                                   bool wrap, bool normalMap, bool mipMaps) {
    // Cleared so that an error text from an earlier call is not reported for this one.
    libraryError_.clear();
    const uint32_t w = source.Width(), h = source.Height();
    // The library takes packed rows of B, G, R, A: pixel format 2's memory order.
    std::vector<uint8_t> packed;
    const uint8_t* pixels = source.Data();
    // Padded rows are repacked. For example, width 3 with pitch 16 copies 12 bytes of each row
    // into a tight buffer.
    if (source.Pitch() != w * 4) {
        packed.resize(size_t(w) * h * 4);
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(&packed[size_t(y) * w * 4], source.Row(y), size_t(w) * 4);
        pixels = packed.data();
    }
    OurOutputHandler output(*this);
    OurErrorHandler errors(*this);

    nvtt::InputOptions input;
    input.setMipmapGeneration(mipMaps, -1);
    input.setNormalMap(normalMap);
    input.setWrapMode(wrap ? nvtt::WrapMode_Repeat : nvtt::WrapMode_Clamp);
    input.setTextureLayout(nvtt::TextureType_2D, int(w), int(h), 1);
    if (!input.setMipmapData(pixels, int(w), int(h), 1, 0, 0))
        return false;
    // Box for normal maps, whose vectors a wider filter would bend.
    input.setMipmapFilter(normalMap ? nvtt::MipmapFilter_Box : nvtt::MipmapFilter_Kaiser);

    nvtt::CompressionOptions compression;
    compression.setQuality(gFastestQuality.load() ? nvtt::Quality_Fastest
                                                  : nvtt::Quality_Production);
    compression.setFormat(nvtt::Format(LibraryFormat(format, outputAlpha)));

    nvtt::OutputOptions out;
    out.setOutputHandler(&output);
    out.setErrorHandler(&errors);
    // Without a header, only the image data reaches the output handler, one image per beginImage.
    out.setOutputHeader(false);

    // The library keeps no state between calls: calls on several threads run
    // at once.
    if (!nvtt::Compressor().process(input, compression, out))
        return false;
    // Reached only on success. On failure, the handler's pending image is dropped with it, while
    // images already appended stay in mips_.
    output.FinishImage();
    return true;
}

void TextureCompress::SetFastestQualityForTest(bool fastest) { gFastestQuality.store(fastest); }

// True only when the repair recognised the installed library's code.
bool TextureCompress::DxtOutputRepeatable() { return nvtt_index_repair::Active(); }

// Only 10, 11 and 12 are mapped; any other id falls to plain DXT1. Format 10 becomes DXT1a when
// alpha is output.
int TextureCompress::LibraryFormat(int format, bool outputAlpha) {
    switch (format) {
    case 10:
        return outputAlpha ? nvtt::Format_DXT1a : nvtt::Format_DXT1;
    case 11:
        return nvtt::Format_DXT3;
    case 12:
        return nvtt::Format_DXT5;
    default:
        return nvtt::Format_DXT1;
    }
}

// The order decides mixed lists: PVRTC or iOS wins over ETC1, and ETC1 wins over ATC.
bool TextureCompress::CompressLevel(Nimb::Bitmap& bitmap, int format) {
    if (targets_.Contains(texture_targets::kPvrtc) || targets_.Contains(texture_targets::kIos))
        return CompressWithTool(bitmap, format);
    if (targets_.Contains(texture_targets::kEtc1))
        return CompressEtc1(bitmap);
    if (targets_.Contains(texture_targets::kAtc))
        return CompressAtc(bitmap, format);
    return false;
}

bool TextureCompress::CompressEtc1(const Nimb::Bitmap& bitmap) {
    std::unique_ptr<Nimb::Bitmap> rgb;
    const Nimb::Bitmap* image = &bitmap;
    if (bitmap.Format() != Nimb::kPixelRGB24) {
        rgb = bitmap.ConvertedCopy(Nimb::kPixelRGB24);
        if (!rgb)
            return false;
        image = rgb.get();
    }
    const uint32_t w = image->Width(), h = image->Height();
    // At least 8 bytes, the size of one ETC1 block, so a level smaller than a block still gets a
    // whole block.
    const uint32_t bytes = std::max(platform::etc1_kit::EncodedSize(w, h), 8u);
    auto level = Nimb::Bitmap::CreateRaw(w, h, bytes);
    if (!level || !platform::etc1_kit::EncodeImage(image->Data(), w, h, image->Pitch(),
                                                   level->Data(), level->DataSize()))
        return false;
    mips_.push_back(std::move(level));
    return true;
}

bool TextureCompress::CompressAtc(const Nimb::Bitmap& bitmap, int format) {
    namespace kit = platform::atc_kit;
    const auto* entry = std::find_if(std::begin(kAtcFormats), std::end(kAtcFormats),
                                     [&](const auto& a) { return a.format == format; });
    // Only ids 25–27 with a 4-byte-per-pixel source are accepted.
    if (entry == std::end(kAtcFormats) || bitmap.BytesPerPixel() != 4)
        return false;
    const uint32_t w = bitmap.Width(), h = bitmap.Height();
    // The pitch is given as 0 when rows are packed at width × 4, and as the real pitch otherwise.
    // The kit then sizes both buffers, and a zero size fails.
    kit::Texture source{sizeof(kit::Texture),
                        w,
                        h,
                        bitmap.Pitch() == w * 4 ? 0 : bitmap.Pitch(),
                        kit::kFormatBgra8888,
                        0,
                        const_cast<uint8_t*>(bitmap.Data())};
    source.dataSize = kit::CalculateBufferSize(source);
    kit::Texture destination{sizeof(kit::Texture), w, h, 0, entry->kitFormat, 0, nullptr};
    destination.dataSize = kit::CalculateBufferSize(destination);
    if (!source.dataSize || !destination.dataSize)
        return false;
    auto level = Nimb::Bitmap::CreateRaw(w, h, destination.dataSize);
    if (!level)
        return false;
    // The kit writes straight into the new level's raw buffer, so no copy is needed afterwards.
    destination.data = level->Data();
    kit::Options options{};
    options.size = sizeof(kit::Options);
    if (kit::ConvertTexture(source, destination, options) != kit::kOk)
        return false;
    mips_.push_back(std::move(level));
    return true;
}

// Files go to the user data "cache" folder, created when missing. Without a user data path, the
// bare stem names a file in the working folder. For example, process 1a2b and number 3c give
// "nimb_texturecompress_1a2b_3c.bmp" and ".pvr". ATC uses .tga and .dds instead.
bool TextureCompress::CompressWithTool(const Nimb::Bitmap& bitmap, int format) {
    const bool atc = targets_.Contains(texture_targets::kAtc);
    const uint32_t number = NextTemporaryNumber();
    std::string folder;
    if (!GetUserDataPath().IsEmpty()) {
        folder = std::string(GetUserDataPath().c_str()) + "/cache";
        if (!platform::fs::is_directory(folder) && platform::fs::make_directory(folder, true) != 0)
            return false;
    }
    const std::string stem = (folder.empty() ? "" : folder + "/") + "nimb_texturecompress_" +
                             Hex(Nimb::ThreadInfo::GetProcessId()) + "_" + Hex(number);
    const std::string in = stem + (atc ? ".tga" : ".bmp");
    const std::string out = stem + (atc ? ".dds" : ".pvr");

    // PVRTC needs a square of at least 8 x 8.
    if (!atc && bitmap.Width() != bitmap.Height())
        return false;
    std::unique_ptr<Nimb::Bitmap> enlarged;
    const Nimb::Bitmap* image = &bitmap;
    // A square smaller than 8 is scaled up to 8×8. Because non-square sources were already
    // refused, the height follows.
    if (!atc && bitmap.Width() < 8) {
        enlarged = bitmap.ScaledCopy(8, 8);
        if (!enlarged)
            return false;
        image = enlarged.get();
    }
    const bool mips = ToolMakesMips();
    // When the tool makes mips, the enlarged size is expected back. Otherwise the level's own size
    // is expected, even if an 8×8 copy was written.
    const uint32_t width = mips ? image->Width() : bitmap.Width();
    const uint32_t height = mips ? image->Height() : bitmap.Height();

    // Locks mutex_ only for ATC, and holds it until return, through the file removal.
    Nimb::SingleLock hold(&mutex_, atc);

    bool ok = texture_files::SaveBitmapFile(in, *image);
    if (ok) {
        std::vector<std::string> programs;
        std::string arguments;
        if (atc) {
            programs = {texture_tools::kCompressonatorWindowsPath,
                        texture_tools::ToolPath(texture_tools::kCompressonatorSetting,
                                                texture_tools::kCompressonatorName)};
            arguments = texture_tools::CompressonatorCommandLine(format, in, out);
        } else {
            programs = {texture_tools::kPvrTexToolWindowsPaths[0],
                        texture_tools::kPvrTexToolWindowsPaths[1],
                        texture_tools::ToolPath(texture_tools::kPvrTexToolSetting,
                                                texture_tools::kPvrTexToolName)};
            arguments = texture_tools::PvrTexToolCommandLine(mips, in, out);
        }
        // A tool that cannot be started leaves no output, and opening fails.
        (void)RunTool(programs, arguments, folder);
        std::vector<uint8_t> bytes;
        bool read = false;
        const int attempts = atc ? kAtcOpenAttempts : kPvrOpenAttempts;
        // The loop stops at the first whole read. A file that is still being written, or too
        // large, counts as not read and is tried again.
        for (int i = 0; i < attempts && !read; ++i) {
            if (i > 0)
                Nimb::Time::Delay(kAtcOpenPauseMs);
            read = ReadWholeFile(out, bytes);
        }
        ok = read && texture_tools::ReadToolOutput(bytes.data(), bytes.size(), atc, format, width,
                                                   height, mips_);
    }
    // The files are ours whatever happened; a missing one is no failure.
    (void)platform::fs::unlink(in);
    (void)platform::fs::unlink(out);
    return ok;
}
