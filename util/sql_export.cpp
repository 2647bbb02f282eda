// SQL export of ingested assets: the classification tables, the asset record
// and the batch writer (file layout in sql_export.h).
#include "util/sql_export.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "assetdb/asset_info.h"
#include "assetdb/asset_requests.h"
#include "assetdb/category_codes.h"
#include "foundation/data/kuid.h"
#include "foundation/diagnostics/log.h"
#include "platform/file_system.h"
#include "tags/tag_convert.h"
#include "util/asset_parse_root.h"

namespace {

// ---- classification tables

struct TypePattern {
    const char* pattern;
    int32_t id;
};
// Tried in this order; the first match wins, so "TR;CMP;BOGY" is rolling
// stock (26 is never reached through it).
constexpr TypePattern kTypePatterns[] = {
    {"LOCO", 1},         {"TR|TV|TEND|ROLL", 2},
    {"RT", 3},           {"BD", 4},
    {"TO", 12},          {"FA", 14},
    {"PP", 15},          {"SY|FL|SPLN", 16},
    {"TX;ENV", 17},      {"VE", 18},
    {"TK", 19},          {"SC", 25},
    {"TR;CMP;BOGY", 26}, {"CMP;MESH", 30},
    {"CY", 31},          {"SS", 35},
    {"TX;-ENV", 37},     {"RU", 38},
};
constexpr int32_t kTypeMiscellaneous = 21;

struct TypeFolder {
    int32_t id;
    const char* name;
};
constexpr TypeFolder kTypeFolders[] = {
    {1, "locomotives"},
    {2, "rollingstock"},
    {3, "layouts"},
    {4, "buildingsstructures"},
    {12, "tracksideaccessories"},
    {13, "road"},
    {14, "animals"},
    {15, "people"},
    {16, "terrainfeatures"},
    {17, "textures"},
    {18, "vehicles"},
    {19, "track"},
    {21, "miscellaneous"},
    {25, "scenarios"},
    {26, "bogey"},
    {30, "mesh"},
    {31, "product"},
    {35, "session"},
    {37, "texture"},
    {38, "rule"},
};

// Runs of consecutive category ids: the first id and the run's codes in
// order. Some codes appear twice (a class code and a country code); the
// first listing wins, so the later ids of those codes are never given.
struct CategoryRun {
    int32_t first;
    const char* codes;  // separated by ','
};
constexpr CategoryRun kCategoryRuns[] = {
    {146, "1800,1820,1840,1860,1880,1900,1910,1920,1930,1940,1950,1960,1970,1980,1990,2000"},
    {850, "BC,BI,BH,BR,BS,BT,BU,SF,SP,SS"},
    {870, "ES,EW,FC,FF,FO,FS,FT,GA,GL,GS,SV"},
    {890, "OA"},
    {900, "OH"},
    {910, "SR"},
    {920, "TB,TR,TT"},
    {930, "VA,VL,VS,MA,DE,DP,MD,ME,MF,MI,MT,MP,MS"},
    {950, "WA,WS,MC,MX"},
    {960, "YM"},
    {970, "YS"},
    {980, "ZE,ZH,ZI,ZS"},
    {990, "AA,AC,AD,AE,AG,AH,AL,AM,AS"},
    {1010, "ZB,AT,CB,CC,DX,LS,LT,LM,MB"},
    {1068, "PA,PB"},
    {1020, "PC,PD,PH,PL,PM,PO,PP,PR,PS,PU,PV,PX"},
    {1033,
     "XAA,XAB,XBD,XBG,XBI,XFA,XFC,XFD,XFH,XFM,XGB,XGC,XGE,XGR,XGS,XGT,XHB,XHC,XHE,XHR,"
     "XHS,XHT,XIB,XIT,XLA,XLC,XLH,XRI,XRM,XSN,XSU,XTA,XTS,XTM,XVG"},
    {1070, "XVP"},
    {1072, "WX"},
    {1074, "BB,BIN,BPF,BPN,TF"},
    {1080, "IB,IC,IL,IP"},
    {1088, "YP"},
    {1086, "HM"},
    {1090, "JC"},
    {1097, "JI,JP,JO"},
    {1092, "YR"},
    {1094, "YD"},
    {1096, "YH"},
    {1100, "OHD,BRS,CN,GMN"},
    {501,
     "AD,AE,AF,AG,AI,AL,AM,AN,AO,AQ,AR,AS,AT,AU,AW,AZ,BA,BB,BD,BE,BF,BG,BH,BI,BJ,BM,BN,BO,"
     "BR,BS,BT,BV,BW,BY,BZ,CA,CC,CD,CF,CG,CH,CI,CK,CL,CM,CN,CO,CR,CV,CX,CY,CZ,DE,DJ,DK,DM,"
     "DO,DZ,EC,EE,EF,EG,ER,ES,ET,FI,FJ,FK,FM,FR,GA,GB,GD,GE,GF,GH,GI,GL,GM,GP,GQ,GR,GS,GU,"
     "GW,GY,HK,HM,HN,HR,HT,HU,ID,IE,IL,IN,IO,IQ,IR,IS,IT,JM,JO,JP,KE,KG,KH,KI,KM,KN,KP,KP,"
     "KR,KW,KY,KZ,LA,LB,LC,LI,LK,LR,LS,LT,LU,LV,MA,MC,MD,MG,MH,MK,ML,MM,MN,MO,MP,MQ,MR,MS,"
     "MT,MU,MV,MW,MX,MY,MZ,NA,NC,NE,NF,NG,NI,NL,NO,NP,NR,NU,NZ,OM,PA,PE,PF,PG,PH,PK,PL,PM,"
     "PN,PR,PT,PW,PY,QA,RE,RO,RU,RW,SA,SB,SC,SE,SG,SH,SI,SJ,SK,SL,SN,SO,SR,ST,SV,SZ,TC,TD,"
     "TF,TG,TH,TJ,TK,TL,TM,TN,TO,TR,TT,TV,TW,TZ,UA,UG,UM,US,UY,UZ,VC,VE,VG,VI,VN,VU,WF,WS,"
     "YE,YT,ZA,ZM,ZW,CS,CU,GN,GT,KR,SD,YU,ZR"},
};

// Code -> id of its first listing; the views point into the literals above.
const std::unordered_map<std::string_view, int32_t>& CategoryIds() {
    static const std::unordered_map<std::string_view, int32_t> ids = [] {
        std::unordered_map<std::string_view, int32_t> m;
        for (const CategoryRun& run : kCategoryRuns) {
            int32_t id = run.first;
            std::string_view rest(run.codes);
            while (!rest.empty()) {
                const size_t comma = rest.find(',');
                m.try_emplace(rest.substr(0, comma), id++);
                rest =
                    comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
        return m;
    }();
    return ids;
}

// Calls f with each ';'-separated piece of text, empty pieces included.
template <class F>
void ForEachPiece(std::string_view text, F&& f) {
    for (;;) {
        const size_t semi = text.find(';');
        f(text.substr(0, semi));
        if (semi == std::string_view::npos)
            return;
        text.remove_prefix(semi + 1);
    }
}

// ---- record tags

struct RecordTags {
    TagName kuid{"kuid"}, asset{"asset"}, deps{"deps"}, cats{"cats"}, catEls{"cat_els"};
    TagName typeId{"assettypeid"}, title{"title"}, description{"description"},
        downloadPath{"downloadpath"}, fileSize{"filesize"}, productVersion{"productversion"};
    TagName categoryClass{"category-class"};
};
const RecordTags& Tags() {
    static const RecordTags tags;
    return tags;
}

// The record's KUID text drops the version unless the user id is above 0 and
// the version is not 0.
bool RecordKeepsVersion(const KUID& k) { return k.userId > 0 && k.version != 0; }

std::string Printed(const char* format, int32_t a, int32_t b, int32_t c) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, format, a, b, c);
    return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string RecordKUIDText(const KUID& k) {
    return RecordKeepsVersion(k) ? Printed("%d:%d:%d", k.userId, k.contentId, k.version)
                                 : Printed("%d:%d", k.userId, k.contentId, 0);
}

// Decimal text of i in a caller's buffer of at least 11 bytes.
std::string_view Decimal(uint32_t i, char* buffer) {
    const auto r = std::to_chars(buffer, buffer + 11, i);
    return std::string_view(buffer, static_cast<size_t>(r.ptr - buffer));
}

void AddIndexed(Soup& list, uint32_t index, std::string_view text) {
    char digits[11];
    list.SetNamedText(TagName::Intern(Decimal(index, digits)), text);
}

// ---- reading a batch

// Finds the children named "0", "1", ... of a container in turn. A container
// built in order holds child i at position i, so each is taken by position;
// once a position holds another name (a replaced or missing child), the rest
// are looked up by name. Both give the first child of the name: while every
// earlier position held its own number, no earlier child can carry this one.
class NumberedChildren {
public:
    explicit NumberedChildren(const Soup& container)
        : chunk_(container.Chunk()),
          list_(dynamic_cast<const TDBContainerTag*>(chunk_.get())),
          inOrder_(static_cast<bool>(chunk_)) {}

    // The child named by the decimal text of the next number; an empty chunk
    // when there is none.
    Ref<OCSChunk> Next() {
        char digits[11];
        const std::string_view name = Decimal(next_, digits);
        const uint32_t at = next_++;
        if (!chunk_)
            return GetEmptyChunk();
        if (inOrder_) {
            if (list_) {
                // Read in place: copying the name would take the string pool's lock.
                const TagEntryList& entries = list_->Entries();
                if (at < entries.size() && entries[at].first.View() == name)
                    return entries[at].second;
            } else {
                TagName found;
                Ref<OCSChunk> tag;
                if (chunk_->GetTagAt(at, found, tag) && found.View() == name)
                    return tag;
            }
            inOrder_ = false;
        }
        return chunk_->GetTagByName(TagName::Intern(name));
    }

private:
    Ref<OCSChunk> chunk_;
    const TDBContainerTag* list_;  // chunk_ when it is a plain container
    uint32_t next_ = 0;
    bool inOrder_;
};

// A value converted as the soup getters convert it.
OCSRawData ValueAs(const Ref<OCSChunk>& tag, int32_t type) {
    const int32_t from = tag->GetType();
    if (from == TagNull)
        return OCSRawData();
    OCSRawData out;
    OCSConvert(from, OCSRawData::MakeView(tag), type, out);
    return out;
}

// A text value as Soup::GetNamedText gives it, viewed in place: it ends at
// its first NUL, so no NUL ever reaches a file. Holds what keeps the bytes.
class TextValue {
public:
    explicit TextValue(Ref<OCSChunk> tag) : tag_(std::move(tag)) {
        const uint8_t* p = tag_->GetData();
        size_t n = tag_->GetDataSize();
        if (tag_->GetType() != TagText) {
            converted_ = ValueAs(tag_, TagText);
            p = converted_.data();
            n = converted_.size();
        }
        if (!p)
            return;
        const char* text = reinterpret_cast<const char*>(p);
        const void* nul = std::memchr(text, 0, n);
        text_ = std::string_view(
            text, nul ? static_cast<size_t>(static_cast<const char*>(nul) - text) : n);
    }
    std::string_view Text() const { return text_; }

private:
    Ref<OCSChunk> tag_;
    OCSRawData converted_;
    std::string_view text_;
};

TextValue NamedText(const Soup& soup, const TagName& name) {
    return TextValue(soup.IsNull() ? GetEmptyChunk() : soup.Chunk()->GetTagByName(name));
}

int32_t IntOf(const Ref<OCSChunk>& tag, int32_t def) {
    const OCSRawData r = ValueAs(tag, TagInt);
    if (r.size() != 4)
        return def;
    int32_t v;
    std::memcpy(&v, r.data(), 4);
    return v;
}

// The numbers of a record's KUID text "u:c" or "u:c:v"; 0 for any other text.
int ParseKUIDText(std::string_view text, int32_t (&n)[3]) {
    int count = 0;
    const char* p = text.data();
    const char* end = p + text.size();
    while (count < 3) {
        const auto r = std::from_chars(p, end, n[count]);
        if (r.ec != std::errc())
            return 0;
        ++count;
        p = r.ptr;
        if (p == end)
            return count >= 2 ? count : 0;
        if (*p != ':')
            return 0;
        ++p;
    }
    return 0;
}

// ---- writing

// Backslash before each backslash and quote, so that no text can end its
// quotes early; every other byte is copied. NUL never arrives here: record
// texts end at their first NUL.
void AppendEscaped(std::string& out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' || c == '\'' || c == '"') {
            out.append(text.data() + start, i - start);
            out += '\\';
            start = i;
        }
    }
    out.append(text.data() + start, text.size() - start);
}

// A value as a literal: a text of bytes below 0x80 between single quotes,
// escaped; any other as a hex literal (X'C3A9'). In a multibyte client
// character set (GBK, Big5, Shift-JIS) a byte of 0x80 or above may start a
// character whose second byte is a backslash, which would swallow the escape
// and end the literal early; hex digits read the same in every set.
void AppendLiteral(std::string& out, std::string_view text) {
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) {
        out += '\'';
        AppendEscaped(out, text);
        out += '\'';
        return;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "X'";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        out += kDigits[byte >> 4];
        out += kDigits[byte & 15];
    }
    out += '\'';
}

// One output file: bytes gather in memory and go out in large writes.
class SQLFile {
public:
    ~SQLFile() { (void)Close(); }

    bool Open(const std::string& path, unsigned flags) {
        path_ = path;
        fd_ = platform::fs::open(path, platform::fs::kWrite | platform::fs::kCreate | flags);
        buffer_.reserve(kFlushSize + 4096);
        return fd_ >= 0;
    }
    void Put(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= kFlushSize)
            Flush();
    }
    void PutInt(int32_t value) {
        char digits[12];
        const auto r = std::to_chars(digits, digits + sizeof digits, value);
        buffer_.append(digits, r.ptr);
    }
    void PutLiteral(std::string_view text) {
        AppendLiteral(buffer_, text);
        if (buffer_.size() >= kFlushSize)
            Flush();
    }
    // False when anything written was lost.
    [[nodiscard]] bool Close() {
        if (fd_ < 0)
            return !failed_;
        Flush();
        if (platform::fs::close(fd_) != 0)
            failed_ = true;
        fd_ = -1;
        return !failed_;
    }
    const std::string& Path() const { return path_; }

private:
    static constexpr size_t kFlushSize = 1 << 16;

    void Flush() {
        if (fd_ >= 0 && !buffer_.empty() && !failed_ &&
            platform::fs::write(fd_, buffer_.data(), buffer_.size()) !=
                static_cast<int64_t>(buffer_.size()))
            failed_ = true;
        buffer_.clear();
    }

    std::string path_;
    std::string buffer_;
    int fd_ = -1;
    bool failed_ = false;
};

constexpr char kCRLF[] = "\r\n";
constexpr char kRowHead[] = "((SELECT AssetID FROM Asset WHERE KUID = ";
constexpr char kRowMiddle[] = " AND AssetDownloadID='V10'), ";

enum FileIndex { kKUIDs, kAssets, kChildren, kDependencies, kCategories, kElements, kFileCount };

struct BatchFile {
    const char* prefix;  // the name, or its part before the batch index
    const char* firstLine;
};
constexpr BatchFile kBatchFiles[kFileCount] = {
    {"kuids.txt", nullptr},
    {"SQL_Asset_", nullptr},
    {"SQL_AssetChild_", "INSERT INTO AssetChild (AssetID,ChildID) VALUES "},
    {"SQL_AssetDependencies_", "INSERT INTO AssetKUIDDependency (AssetID,KUID) VALUES "},
    {"SQL_AssetCategories_",
     "INSERT INTO Asset_AssetCategory_Rels (AssetID,AssetCategoryID) VALUES "},
    {"SQL_AssetCategoryElements_",
     "INSERT INTO Asset_CategoryElement_Rels (AssetID,CategoryElementID) VALUES "},
};

// "((SELECT AssetID FROM Asset WHERE KUID = '<K>' AND AssetDownloadID='V10'), "
void PutRowHead(SQLFile& file, std::string_view k) {
    file.Put(kRowHead);
    file.PutLiteral(k);
    file.Put(kRowMiddle);
}

// A row whose value is a text.
void PutTextRow(SQLFile& file, std::string_view k, std::string_view value) {
    PutRowHead(file, k);
    file.PutLiteral(value);
    file.Put("), ");
    file.Put(kCRLF);
}

void WriteRecord(SQLFile* files, const Soup& record) {
    const RecordTags& t = Tags();
    const TextValue kuidText = NamedText(record, t.kuid);
    const std::string_view k = kuidText.Text();
    int32_t n[3] = {0, 0, 0};
    const int count = ParseKUIDText(k, n);
    // A two-number KUID text implies its version from the user id's sign.
    const int32_t version = count == 3 ? n[2] : count == 2 && n[0] < 0 ? KUID::kMaxVersion : 0;

    SQLFile& kuids = files[kKUIDs];
    kuids.Put(k);
    kuids.Put(kCRLF);

    const Soup asset = record.GetNamedSoup(t.asset);
    SQLFile& update = files[kAssets];
    update.Put("UPDATE Asset SET AssetTypeID=");
    update.PutInt(asset.GetNamedInt(t.typeId, 0));
    update.Put(",ProductID=198,Title=");
    update.PutLiteral(NamedText(asset, t.title).Text());
    update.Put(",Description=");
    update.PutLiteral(NamedText(asset, t.description).Text());
    update.Put(",DownloadPath=");
    update.PutLiteral(NamedText(asset, t.downloadPath).Text());
    update.Put(",FileSize=");
    update.PutInt(asset.GetNamedInt(t.fileSize, 0));
    update.Put(",Version=");
    update.PutInt(version);
    update.Put(",AssetStatusID='AVL',AssetDownloadID='V10',LastUpdated=NOW(),ProductVersion=");
    // A value that is not a number would print as a bare word ("nan"), which
    // the database reads as a column name.
    const float product = asset.GetNamedFloat(t.productVersion, 0.0f);
    char number[64];
    const int m = std::snprintf(number, sizeof number, "%.1f",
                                std::isfinite(product) ? static_cast<double>(product) : 0.0);
    update.Put(std::string_view(number, m > 0 ? static_cast<size_t>(m) : 0));
    update.Put(" WHERE KUID=");
    update.PutLiteral(k);
    update.Put(" AND AssetStatusID='FAK'; ");
    update.Put(kCRLF);

    if (version != 0) {
        const std::string previous = version > 1 ? Printed("%d:%d:%d", n[0], n[1], version - 1)
                                                 : Printed("%d:%d", n[0], n[1], 0);
        SQLFile& child = files[kChildren];
        PutRowHead(child, k);
        child.Put("(SELECT AssetID from Asset WHERE KUID = ");
        child.PutLiteral(previous);
        child.Put(")), ");
        child.Put(kCRLF);
    }

    const Soup deps = record.GetNamedSoup(t.deps);
    NumberedChildren depList(deps);
    for (uint32_t i = 0, c = deps.CountTags(); i < c; ++i)
        PutTextRow(files[kDependencies], k, TextValue(depList.Next()).Text());

    const Soup cats = record.GetNamedSoup(t.cats);
    NumberedChildren catList(cats);
    for (uint32_t i = 0, c = cats.CountTags(); i < c; ++i) {
        SQLFile& file = files[kCategories];
        PutRowHead(file, k);
        file.Put("'");
        file.PutInt(IntOf(catList.Next(), 0));
        file.Put("'), ");
        file.Put(kCRLF);
    }

    const Soup elements = record.GetNamedSoup(t.catEls);
    NumberedChildren elementList(elements);
    for (uint32_t i = 0, c = elements.CountTags(); i < c; ++i)
        PutTextRow(files[kElements], k, TextValue(elementList.Next()).Text());
}

}  // namespace

int32_t AssetTypeIdOf(const VADAssetInfo& info) {
    for (const TypePattern& p : kTypePatterns)
        if (MatchCategoryTokens(info.textC.c_str(), p.pattern))
            return p.id;
    return kTypeMiscellaneous;
}

const char* AssetTypeFolderName(int32_t typeId) {
    for (const TypeFolder& f : kTypeFolders)
        if (f.id == typeId)
            return f.name;
    return "UNKNOWN";
}

int32_t AssetCategoryIdOf(std::string_view code) {
    const auto& ids = CategoryIds();
    const auto it = ids.find(code);
    return it == ids.end() ? 0 : it->second;
}

Soup AssetRecordFrom(const KUID& kuid, const VADAssetInfo& info, int32_t typeId, const Soup& config,
                     const Nimb::String& description, const std::vector<KUID>& dependencies) {
    const RecordTags& t = Tags();
    const std::string k = RecordKUIDText(kuid);
    Soup record;
    record.SetNamedText(t.kuid, k);

    Soup asset;
    asset.SetNamedInt(t.typeId, typeId);
    asset.SetNamedText(t.title, std::string_view(info.name.Text(), info.name.Length()));
    asset.SetNamedText(t.description, std::string_view(description.Text(), description.Length()));
    asset.SetNamedText(
        t.downloadPath,
        RecordKeepsVersion(kuid)
            ? Printed("kuid2_%d_%d_%d.cdp", kuid.userId, kuid.contentId, kuid.version)
            : Printed("kuid_%d_%d.cdp", kuid.userId, kuid.contentId, 0));
    asset.SetNamedInt(t.fileSize, info.integerB);
    asset.SetNamedFloat(t.productVersion, info.floatValue);
    asset.SetNamedText(t.kuid, k);
    record.SetNamedSoup(t.asset, asset);

    Soup deps;
    deps.EnsureContainer();
    uint32_t n = 0;
    for (const KUID& d : dependencies)
        AddIndexed(deps, n++,
                   d.version != 0 ? Printed("%d:%d:%d", d.userId, d.contentId, d.version)
                                  : Printed("%d:%d", d.userId, d.contentId, 0));
    record.SetNamedSoup(t.deps, deps);

    Soup cats;
    cats.EnsureContainer();
    n = 0;
    auto addCategories = [&](std::string_view text) {
        ForEachPiece(text, [&](std::string_view piece) {
            if (const int32_t id = AssetCategoryIdOf(piece); id != 0) {
                char digits[11];
                cats.SetNamedInt(TagName::Intern(Decimal(n++, digits)), id);
            }
        });
    };
    addCategories(config.IsNull() ? std::string() : config.GetNamedText(t.categoryClass));
    addCategories(std::string(info.era.Text(), info.era.Length()) + ";" +
                  std::string(info.region.Text(), info.region.Length()));
    record.SetNamedSoup(t.cats, cats);

    Soup elements;
    elements.EnsureContainer();
    n = 0;
    ForEachPiece(std::string_view(info.textC.c_str(), info.textC.Length()),
                 [&](std::string_view piece) {
                     if (!piece.empty())
                         AddIndexed(elements, n++, piece);
                 });
    record.SetNamedSoup(t.catEls, elements);
    return record;
}

Soup BuildAssetRecord(const KUID& kuid, const VADAssetInfo& info, int32_t typeId) {
    // A failed request leaves its values empty: a null configuration, an
    // empty description, no dependencies.
    const Soup config = VADGetAssetConfig(kuid);
    const Nimb::String description = VADGetAssetDescription(kuid);
    std::vector<KUID> dependencies;
    (void)VADGetDependencyList(kuid, dependencies);
    return AssetRecordFrom(kuid, info, typeId, config, description, dependencies);
}

std::string EscapeSQLText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    AppendEscaped(out, text);
    return out;
}

void WriteSQLBatch(const Soup& batch, uint32_t batchIndex) {
    WriteSQLBatch(batch, batchIndex, AssetParseRoot());
}

void WriteSQLBatch(const Soup& batch, uint32_t batchIndex, const std::string& root) {
    assert(!root.empty() && root.back() == '/');
    SQLFile files[kFileCount];
    bool opened = true;
    for (int i = 0; i < kFileCount && opened; ++i) {
        std::string path = root + kBatchFiles[i].prefix;
        unsigned mode = platform::fs::kAppend;
        if (i != kKUIDs) {
            path += std::to_string(batchIndex) + ".txt";
            mode = platform::fs::kTruncate;
        }
        opened = files[i].Open(path, mode);
    }
    if (!opened) {
        VelmarLog("------------------------------------------------");
        VelmarLog(" ERROR : Failed to open on or more output files ");
        VelmarLog("------------------------------------------------");
        return;  // the files close unwritten
    }
    for (int i = 0; i < kFileCount; ++i) {
        if (kBatchFiles[i].firstLine) {
            files[i].Put(kBatchFiles[i].firstLine);
            files[i].Put(kCRLF);
        }
    }

    NumberedChildren records(batch);
    for (;;) {
        const Ref<OCSChunk> record = records.Next();
        if (record->GetType() == TagNull)
            break;
        // A record that is not a container writes with every value absent.
        WriteRecord(files, record->GetType() == TagContainer ? Soup(record) : Soup());
    }

    for (SQLFile& file : files)
        if (!file.Close())
            VelmarLog("WriteSQLBatch> failed to write %s", file.Path().c_str());
}
