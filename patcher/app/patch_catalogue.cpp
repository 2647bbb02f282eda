// Loading and reading the patch catalogue, and the patch download.
#include "patcher/app/patch_catalogue.h"

#include "patcher/app/capped_buffer.h"
#include "patcher/app/message_table.h"
#include "patcher/app/patcher_settings.h"
#include "patcher/support/ascii.h"
#include "patcher/support/file_buffer.h"
#include "patcher/support/paths.h"
#include "patcher/support/text_encoding.h"

namespace {

// A catalogue lists a few records; anything this large is not one.
constexpr uint64_t kMaxCatalogueSize = 4 * 1024 * 1024;

bool IsAbsoluteUrl(std::string_view url) {
    // "https://" counts too: joining it to the server address can never be right.
    return BorinUtil::StartsWithIgnoreCaseASCII(url, "ftp://") ||
           BorinUtil::StartsWithIgnoreCaseASCII(url, "http://") ||
           BorinUtil::StartsWithIgnoreCaseASCII(url, "https://");
}

// The URL as it may be shown: any password written "user:***@".
std::u16string Shown(const std::u16string& url) { return Cp1252ToWide(RedactUrl(ToCp1252(url))); }

// Splits the text into lines at CR, LF, CR LF or LF CR.
std::vector<std::string_view> SplitLines(std::string_view text) {
    // Example: "a\r\nb\n\nc" gives "a", "b", "", "c". Only the single opposite character after a
    // break is absorbed, so "a\n\r\nb" gives "a", "", "b". A break at the end of the text adds no
    // empty line.
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        char other = text[end] == '\r' ? '\n' : '\r';
        start = end + 1;
        if (start < text.size() && text[start] == other)
            ++start;
    }
    return lines;
}

}  // namespace

void TrimSpaces(std::string& text) {
    // Only the ' ' character is trimmed, not tabs. A line made only of blanks becomes empty.
    std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    // The tail is erased first, so the index first still points at the same character.
    text.erase(text.find_last_not_of(' ') + 1);
    text.erase(0, first);
}

void ToLowerInPlace(std::string& text) {
    for (char& c : text)
        c = BorinUtil::AsciiLower(c);
}

void StripQuotes(std::string& text) {
    // Removes only one pair, and only when both ends are quotes: "\"x" stays as it is, and
    // "\"\"x\"\"" becomes "\"x\"".
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"')
        text = text.substr(1, text.size() - 2);
}

void OstikPatchTask::ReportMessage(int32_t, const std::string&) {}
void OstikPatchTask::ReportMessage(int32_t, const std::u16string&) {}

// Empty server entries are skipped. A failed download is reported as a status, and a text with no
// valid record is passed over without a message; either way the next server is tried.
bool OstikPatchTask::LoadPatchCatalogue(const std::vector<std::u16string>& servers) {
    for (const std::u16string& server : servers) {
        if (server.empty())
            continue;
        const std::u16string url = BorinUtil::JoinPath(server, u"patches.txt");
        CappedMemoryBuffer text(kMaxCatalogueSize);
        if (DownloadUrl(ToCp1252(url), text, DOWNLOAD_BYPASS_CACHE, nullptr) != TRANSFER_OK) {
            ReportMessage(PATCHER_MESSAGE_STATUS,
                          std::u16string(PatcherText::kCannotDownloadPatch) + Shown(url));
            continue;
        }
        // Rewound so the parser starts at the first downloaded byte.
        if (text.SetPosition(0) == BORINRESULT_OK && ParseCatalogue(text, server)) {
            catalogueServer_ = server;
            return true;
        }
    }
    // Reached only when no server gave a valid record, so CatalogueServer() returns empty.
    ReportMessage(PATCHER_MESSAGE_STATUS, std::u16string(PatcherText::kNoPatchServer));
    catalogueServer_.clear();
    return false;
}

bool OstikPatchTask::ParseCatalogue(BorinDataBuffer& source, const std::u16string& server) {
    std::string text;
    if (BorinUtil::ReadAllText(text, source) != BORINRESULT_OK)
        return false;
    bool anyValid = false;
    BorinDataBufferMemoryDynamic record;
    bool collecting = false;
    // ParseRecord is written before || so it runs for every record. With the operands swapped, the
    // records after the first valid one would never be parsed.
    auto finish = [&] {
        if (collecting && record.SetPosition(0) == BORINRESULT_OK)
            anyValid = ParseRecord(record, server) || anyValid;
        record = BorinDataBufferMemoryDynamic();
        collecting = false;
    };
    for (std::string_view line : SplitLines(text)) {
        if (line.empty()) {
            // An empty line closes the current record; several empty lines in a row close nothing
            // extra, because collecting is false.
            finish();
            continue;
        }
        collecting = true;
        // Each line is stored with a "\n" so ParseRecord can split it again. A write failure stops
        // the whole parse: the partial record is dropped and the result so far is returned.
        if (record.Write(line.data(), static_cast<uint32_t>(line.size())) != BORINRESULT_OK ||
            record.Write("\n", 1) != BORINRESULT_OK)
            return anyValid;
    }
    // Closes the last record when the text does not end with an empty line.
    finish();
    return anyValid;
}

bool OstikPatchTask::ParseRecord(BorinDataBuffer& source, const std::u16string& server) {
    std::string text;
    if (BorinUtil::ReadAllText(text, source) != BORINRESULT_OK)
        return false;
    std::map<std::string, std::string> values;
    bool valid = true;
    for (std::string_view raw : SplitLines(text)) {
        std::string line(raw);
        TrimSpaces(line);
        if (line.empty())
            continue;
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            valid = false;  // the other lines are still read
            continue;
        }
        std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        TrimSpaces(key);
        ToLowerInPlace(key);
        TrimSpaces(value);
        StripQuotes(value);
        values[key] = value;
    }
    // operator[] inserts an empty value for a missing key, so a missing key and an empty one are
    // treated alike. The references stay valid because inserting into a std::map moves no existing
    // element.
    const std::string& sourceBuild = values["source-version"];
    const std::string& target = values["target-version"];
    const std::string& program = values["patch-exe-url"];
    const std::string& data = values["patch-data-url"];
    if (!valid || sourceBuild.empty() || target.empty() || program.empty() || data.empty())
        return false;
    CatalogueRecord record;
    record.targetBuild = target;
    record.programUrl = Cp1252ToWide(program);
    if (IsAbsoluteUrl(data)) {
        record.dataUrl = Cp1252ToWide(data);
    } else {
        // A relative data URL needs a server to join to; without one the record is dropped.
        if (server.empty())
            return false;
        record.dataUrl = BorinUtil::JoinPath(server, Cp1252ToWide(data));
    }
    // Keyed by source build, so a later record for the same build replaces the earlier one.
    catalogue_[sourceBuild] = std::move(record);
    return true;
}

const CatalogueRecord* OstikPatchTask::FindCatalogueRecord(const std::string& sourceBuild) const {
    auto found = catalogue_.find(sourceBuild);
    return found == catalogue_.end() ? nullptr : &found->second;
}

bool OstikPatchTask::QueryPatchSize(const std::u16string& url) {
    bytesDone_ = 0;
    uint64_t size = 0;
    if (GetRemoteFileSize(ToCp1252(url), size) != TRANSFER_OK) {
        // A total of 0 makes GetPercent report 0 rather than divide by zero.
        bytesTotal_ = 0;
        return false;
    }
    bytesTotal_ = size;
    return true;
}

bool OstikPatchTask::DownloadPatch(const std::u16string& url, const std::u16string& destination,
                                   DownloadURLCallback& callback) {
    // The state is set to running before the file opens, so progress readers see the run even when
    // it fails at once.
    state_ = DOWNLOAD_STATE_RUNNING;
    {
        OS::MutexLock hold(mutex_);
        bytesDone_ = 0;
    }
    BorinDataBufferFile file(destination, BorinDataBufferFile::AccessUpdateOrCreate);
    if (!file.IsOpen()) {
        ReportMessage(PATCHER_MESSAGE_ERROR,
                      std::u16string(PatcherText::kCannotStorePatch) + destination);
        return false;
    }
    {
        OS::MutexLock hold(mutex_);
        // Publishes the file so GetPercent can read its position while DownloadUrl writes to it.
        // It is cleared before file leaves scope, so no reader touches the buffer after it is
        // destroyed.
        destination_ = &file;
    }
    int32_t result = DownloadUrl(ToCp1252(url), file, 0, &callback);
    {
        OS::MutexLock hold(mutex_);
        destination_ = nullptr;
    }
    if (result != TRANSFER_OK) {
        ReportMessage(PATCHER_MESSAGE_ERROR,
                      std::u16string(PatcherText::kCannotDownloadPatch) + Shown(url));
        (void)file.Close();  // the caller keeps what arrived; it decides
        return false;
    }
    // Flushed and then closed with the result checked, so data that fails to reach the disk turns
    // success into false.
    file.Flush();
    if (file.Close() != BORINRESULT_OK) {
        ReportMessage(PATCHER_MESSAGE_ERROR,
                      std::u16string(PatcherText::kCannotStorePatch) + destination);
        return false;
    }
    return true;
}

uint32_t OstikPatchTask::GetPercent() {
    // The state is read once, so both checks below see the same value. COMPLETE gives 100 whatever
    // the byte counts are.
    const int32_t state = state_;
    if (state == DOWNLOAD_STATE_COMPLETE)
        return 100;
    uint64_t done;
    {
        OS::MutexLock hold(mutex_);
        // Refreshed from the file's position only while running; otherwise the last stored count
        // is used.
        if (state == DOWNLOAD_STATE_RUNNING && destination_)
            bytesDone_ = destination_->GetPosition();
        done = bytesDone_;
    }
    const uint64_t total = bytesTotal_;
    // Example: 512 bytes done of 2048 gives 512 × 100 / 2048 = 25.
    return total == 0 ? 0 : static_cast<uint32_t>(done * 100 / total);
}

DownloadSnapshot OstikPatchTask::GetSnapshot() {
    DownloadSnapshot snapshot;
    // Called before the lock is taken here, because GetPercent locks mutex_ itself.
    snapshot.percent = GetPercent();
    OS::MutexLock hold(mutex_);
    snapshot.bytesDone = bytesDone_;
    snapshot.bytesTotal = bytesTotal_;
    return snapshot;
}
