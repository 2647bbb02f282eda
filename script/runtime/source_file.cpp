// Script source files: loading, decoding, encoding and saving.
#include "script/runtime/source_file.h"

#include <cstring>

#include "engine/kernel/file.h"
#include "engine/lzss.h"
#include "platform/byte_order.h"

namespace {

// Returns the text after the last dot with A to Z lowered, or an empty string when there is no dot
// or the last dot lies before the last slash or backslash. For example, "Dir.v2/Main.GS" gives
// "gs", and "Dir.v2/main" gives "" because its dot belongs to a directory name.
std::string LowerExtension(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string ext = path.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

// Our own table; the same 32 values scramble and unscramble:
// 5A C3 17 8E 21 F4 6B 90 3D A2 4F E8 71 0C B6 29
// D5 63 8A 1F C7 34 9B 40 EE 15 7C A9 02 D8 56 BF
const uint8_t kScrambleTable[32] = {
    0x5A, 0xC3, 0x17, 0x8E, 0x21, 0xF4, 0x6B, 0x90, 0x3D, 0xA2, 0x4F, 0xE8, 0x71, 0x0C, 0xB6, 0x29,
    0xD5, 0x63, 0x8A, 0x1F, 0xC7, 0x34, 0x9B, 0x40, 0xEE, 0x15, 0x7C, 0xA9, 0x02, 0xD8, 0x56, 0xBF};

// A pair of two different line-end bytes ("\r\n" or "\n\r") is one line
// end; every line end becomes a single "\n".
template <typename Bytes>
void NormaliseLineEnds(Bytes& text) {
    // Up to the first "\r" every line end is a lone "\n", which stays; a
    // "\n" right before it pairs with it.
    const auto* first =
        text.empty() ? nullptr
                     : static_cast<const uint8_t*>(std::memchr(text.data(), '\r', text.size()));
    // With no "\r" at all, every line end is already a lone "\n", and "\n\n" stays as two line
    // ends.
    if (!first)
        return;
    // The rewrite happens in place from the first "\r"; out never passes i, so bytes not yet read
    // are never overwritten.
    size_t out = static_cast<size_t>(first - text.data());
    // Backing up one byte lets "\n\r" be read as one pair: "a\n\rb" has its first "\r" at 2, out
    // becomes 1, and the result is "a\nb".
    if (out > 0 && text[out - 1] == '\n')
        --out;
    for (size_t i = out; i < text.size(); ++i) {
        uint8_t c = text[i];
        if (c == '\r' || c == '\n') {
            // Only two different bytes pair up, so "\r\r" becomes "\n\n" and "\r\n\r" becomes
            // "\n\n".
            if (i + 1 < text.size() && (text[i + 1] == '\r' || text[i + 1] == '\n') &&
                text[i + 1] != c)
                ++i;
            text[out++] = '\n';
        } else {
            text[out++] = c;
        }
    }
    text.resize(out);
}

}  // namespace

void GSSourceFile::Scramble(uint8_t* bytes, size_t n) {
    // Byte i is XOR-ed with table entry i mod 32, so a second pass restores the bytes, but only
    // when both passes start at the payload's first byte.
    for (size_t i = 0; i < n; ++i)
        bytes[i] ^= kScrambleTable[i % sizeof kScrambleTable];
}

void GSSourceFile::Reset() {
    Clear();
    // Version 1 is what a plain text load keeps and what Save later writes into an encoded header;
    // the Clear calls on the encoded failure paths leave version 0 instead.
    version_ = 1;
}

bool GSSourceFile::Load(const char* database, const std::string& path,
                        const Nimb::PString& ownerKey) {
    Reset();
    std::string ext = LowerExtension(path);
    if (ext != "gs" && ext != "gse")
        return false;
    Nimb::File file;
    // A null or empty database name gives a null root, which opens the file from the file system.
    const char* root = database && *database ? database : nullptr;
    if (file.Open(root, path.c_str(), Nimb::File::kReadAny, 0) < 0)
        return false;
    int64_t size = file.Size();
    // This limit applies to both extensions, before anything is read.
    if (size < 0 || size > kMaxSourceBytes)
        return false;
    if (ext == "gs") {
        data_.resize(static_cast<size_t>(size));
        if (size > 0 &&
            file.Read(data_.data(), static_cast<unsigned>(size)) != static_cast<unsigned>(size)) {
            Reset();
            return false;
        }
        NormaliseLineEnds(data_);
        // The plain length is taken after line ends are normalised.
        plainLength_ = Length();
    } else {
        version_ = -1;
        uint8_t header[kEncodedHeaderBytes];
        if (file.Read(header, sizeof header) != sizeof header) {
            Clear();
            return false;
        }
        version_ = static_cast<int32_t>(platform::LoadLE32(header));
        // Only the version at byte 0 and the payload length at byte 8 are read; bytes 4 and 12 are
        // ignored.
        uint32_t n = platform::LoadLE32(header + 8);
        // Checked against the file before anything is allocated.
        if (n < 1 || n > kMaxPayloadBytes || n > size - static_cast<int64_t>(sizeof header)) {
            Clear();
            return false;
        }
        data_.resize(n);
        if (file.Read(data_.data(), n) != n) {
            Clear();
            return false;
        }
        // The payload is kept scrambled and compressed until Decode runs.
        encoded_ = true;
    }
    ownerKey_ = ownerKey;
    return true;
}

bool GSSourceFile::Decode() {
    if (!encoded_)
        return true;
    if (data_.size() < 4) {
        Clear();
        return false;
    }
    // Decoding works on a copy so that data_ is still the intact payload when a plain length of 0
    // returns false without clearing.
    Bytes payload = data_;
    Scramble(payload.data(), payload.size());
    uint32_t plain = platform::LoadLE32(payload.data());
    // encoded_ stays true here, so every later Text or TextLength call decodes again and fails
    // again.
    if (plain == 0)
        return false;
    if (plain > kMaxPlainBytes) {
        Clear();
        return false;
    }
    // The declared length bounds the output, so a damaged block cannot grow
    // beyond it.
    std::vector<uint8_t> text;
    // The block must produce exactly the declared length; a shorter output also clears the source.
    if (!Nimb::LZSSCompress::DecompressBlock(payload.data() + 4, payload.size() - 4, text, plain) ||
        text.size() != plain) {
        Clear();
        return false;
    }
    data_.assign(text.begin(), text.end());
    // Assigning an empty vector releases the decoded copy's memory at once.
    text = std::vector<uint8_t>();
    if (plainLength_ == 0)
        plainLength_ = plain;
    encoded_ = false;
    // Normalising can shorten the text, so Length may end up below the declared plain length.
    NormaliseLineEnds(data_);
    return true;
}

bool GSSourceFile::Encode() {
    if (encoded_)
        return true;
    if (plainLength_ == 0)
        plainLength_ = Length();
    // The coder writes into a growing buffer, so no text can overrun it.
    std::vector<uint8_t> block;
    Nimb::LZSSCompress::CompressBlock(data_.data(), data_.size(), block);
    Bytes payload(4 + block.size());
    // The length written is the current text length, not plainLength_; Decode reads it back as its
    // output bound.
    platform::StoreLE32(payload.data(), Length());
    if (!block.empty())
        std::memcpy(payload.data() + 4, block.data(), block.size());
    // The length word is scrambled along with the block.
    Scramble(payload.data(), payload.size());
    data_ = std::move(payload);
    encoded_ = true;
    return true;
}

const char* GSSourceFile::Text() {
    if (!Decode())
        return nullptr;
    // data() of an empty vector may be null, so "" keeps a successful Text non-null.
    return data_.empty() ? "" : Data();
}

uint32_t GSSourceFile::TextLength() {
    if (!Decode())
        return 0;
    return Length();
}

bool GSSourceFile::Save(const char* database, const std::string& path) {
    if (path.empty())
        return false;
    std::string ext = LowerExtension(path);
    if (ext != "gs" && ext != "gse")
        return false;
    const char* root = database && *database ? database : nullptr;
    // An existing file is deleted before anything is written; if that deletion fails, Save returns
    // false.
    if (Nimb::File::Exists(root, path.c_str()) == Nimb::File::kOk &&
        Nimb::File::Unlink(root, path.c_str()) != Nimb::File::kOk)
        return false;
    // The held form is converted in place, so after saving a ".gse" file the source stays encoded.
    if (ext == "gse" ? !Encode() : !Decode())
        return false;
    Nimb::File file;
    if (file.Open(root, path.c_str(), Nimb::File::kWritePlain | Nimb::File::kCreate, 0) < 0)
        return false;
    bool ok = true;
    if (ext == "gse") {
        uint8_t header[kEncodedHeaderBytes] = {};
        platform::StoreLE32(header, static_cast<uint32_t>(version_));
        // Because the data is encoded at this point, Length is the payload length, not the text
        // length.
        platform::StoreLE32(header + 8, Length());
        ok = file.Write(header, sizeof header) == sizeof header;
    }
    if (ok && !data_.empty())
        ok = file.Write(data_.data(), Length()) == Length();
    // Close runs even after a failed write, and both results must succeed.
    return file.Close() == 0 && ok;
}

void GSSourceFile::Clear() {
    data_.clear();
    // shrink_to_fit gives the buffer back, which clear alone would keep.
    data_.shrink_to_fit();
    encoded_ = false;
    plainLength_ = 0;
    version_ = 0;
    ownerKey_ = Nimb::PString();
}
