// Category code tables and the rules that match, merge and derive code
// lists, and display names cleaned from asset configurations.
#include "assetdb/category_codes.h"

#include <cstring>
#include <string>
#include <vector>

#include "assetdb/interface_text.h"
#include "foundation/data/text_helpers.h"

// Each row maps a kind and a category class to a ';'-separated code list; an empty kind fits any
// kind, and the all-empty row ends the table. Order matters because the first fitting row wins.
// For class "SP" with no kind given, the "track" row's "SY;SPLN" wins over the later "spline" row.
const CategoryClassRow CategoryClassTable[] = {
    {"traincar", "AA", "TR;TV;LOC;ELEC"},
    {"traincar", "AC", "TR;TV;LOC;ELEC"},
    {"traincar", "AE", "TR;TV;LOC;OTHR"},
    {"traincar", "AD", "TR;TV;LOC;ELEC"},
    {"traincar", "AG", "TR;TV;LOC;OTHR"},
    {"traincar", "AH", "TR;TV;LOC;DIES"},
    {"traincar", "AL", "TR;TV;LOC;DIES"},
    {"traincar", "AM", "TR;TV;LOC;OTHR"},
    {"traincar", "AS", "TR;TV;TDR"},
    {"traincar", "AS", "TR;TV;LOC;STEM"},
    {"traincar", "AT", "TR;TV;LOC;STEM"},
    {"buildable", "BB", "BD;BDB;FIXD"},
    {"scenery", "BC", "BD;COM"},
    {"scenery", "BH", "BD;RES"},
    {"scenery", "BI", "BD;IND;NACT"},
    {"industry", "BIN", "BD;IND;ACTV"},
    {"scenery", "BPN", "BD;STA;NACT"},
    {"industry", "BPF", "BD;STA;ACTV"},
    {"scenery", "BR", "BD;RRD"},
    {"scenery", "BS", "BD;SPC"},
    {"scenery", "BU", "BD;UTL"},
    {"scenery", "BT", "RD;ACC"},
    {"scenery", "BR", "TO;CAT"},
    {"traincar", "CB", "TR;TV;CAB"},
    {"traincar", "CC", "TR;TV;CAB"},
    {"environment", "ES", "TX;ENV;SKYS"},
    {"water2", "EW", "TX;ENV;AQUA"},
    {"", "FT", "FL;SCEN"},
    {"", "FC", "FL;SCEN"},
    {"", "FF", "FL;SCEN"},
    {"", "FO", "FL;SCEN"},
    {"", "FS", "FL;SCEN"},
    {"groundtexture", "GA", "TX;ENV;GRND"},
    {"groundtexture", "GL", "TX;ENV;GRND"},
    {"groundtexture", "GS", "TX;ENV;GRND"},
    {"mesh", "HM", "CMP;MESH"},
    {"product", "IC", "CY;CON"},
    {"product", "IP", "CY;PAX"},
    {"product", "IB", "CY;BKL"},
    {"product", "IL", "CY;LIQ"},
    {"texture", "JC", "TX;NEV"},
    {"texture", "JI", "TX;NEV"},
    {"texture", "JO", "TX;NEV"},
    {"texture", "JP", "TX;NEV"},
    {"texture-group", "JO", "TX;NEV"},
    {"traincar", "LT", "TR;TV;TRM"},
    {"traincar", "LS", "TR;TV;LTR"},
    {"traincar", "LM", "TR;TV;MNR"},
    {"traincar", "MA", "TR;TV;MNT"},
    {"traincar", "MB", "TR;TV;FRT;HOPP"},
    {"traincar", "MC", "TR;TV;MNT"},
    {"traincar", "MD", "TR;TV;MNT"},
    {"traincar", "ME", "TR;TV;MNT"},
    {"traincar", "MF", "TR;TV;MNT"},
    {"traincar", "MI", "TR;TV;MNT"},
    {"traincar", "MT", "TR;TV;MNT"},
    {"traincar", "MP", "TR;TV;MNT"},
    {"traincar", "MS", "TR;TV;MNT"},
    {"traincar", "MX", "TR;TV;MNT"},
    {"traincar", "MW", "TR;TV;MNT"},
    {"", "OA", "FA"},
    {"", "OH", "PP"},
    {"drivercharacter", "OHD", "DR"},
    {"traincar", "PA", "TR;TV;PAX;SEAT"},
    {"traincar", "PC", "TR;TV;PAX;SEAT"},
    {"traincar", "PD", "TR;TV;PAX;SEAT"},
    {"traincar", "PO", "TR;TV;PAX;SEAT"},
    {"traincar", "PB", "TR;TV;PAX;MAIL"},
    {"traincar", "PM", "TR;TV;PAX;MAIL"},
    {"traincar", "PS", "TR;TV;PAX;OTHR"},
    {"traincar", "PP", "TR;TV;PAX;OTHR"},
    {"traincar", "PL", "TR;TV;PAX;OTHR"},
    {"traincar", "PH", "TR;TV;PAX;OTHR"},
    {"traincar", "PR", "TR;TV;PAX;OTHR"},
    {"traincar", "PU", "TR;TV;PAX;OTHR"},
    {"traincar", "PV", "TR;TV;PAX;OTHR"},
    {"traincar", "PX", "TR;TV;PAX;OTHR"},
    {"traincar", "RA", "TR;TV;RCR;ELEC"},
    {"traincar", "RC", "TR;TV;RCR;ELEC"},
    {"traincar", "RD", "TR;TV;RCR;DIES"},
    {"traincar", "RH", "TR;TV;RCR;DIES"},
    {"traincar", "RP", "TR;TV;RCR;DIES"},
    {"traincar", "RS", "TR;TV;RCR;STEM"},
    {"traincar", "RP", "TR;TV;RCR;OTHR"},
    {"track", "SF", "SY;FNC;SPLN"},
    {"track", "SP", "SY;SPLN"},
    {"track", "SR", "RD;SPLN"},
    {"track", "SS", "SY;PWL;SPLN"},
    {"track", "SV", "FL;SPLN"},
    {"bridge", "TB", "TK;BRG"},
    {"bridge", "TT", "TK;TUN"},
    {"track", "TR", "TK;RLS"},
    {"spline", "SP", "RD;SPLN"},
    {"bridge", "TR", "TK;RLS"},
    {"fixedtrack", "TF", "RLS;FIXD;SWT"},
    {"scenery", "VA", "VE;AIR"},
    {"scenery", "VL", "VE;LND"},
    {"scenery", "VS", "VE;SEA"},
    {"scenery", "WA", "TO;SIG"},
    {"scenery", "WS", "TO;SIN"},
    {"scenery", "WX", "TO"},
    {"traincar", "XT", "TR;TV;FRT;TANK"},
    {"traincar", "XTA", "TR;TV;FRT;TANK"},
    {"traincar", "XTS", "TR;TV;FRT;TANK"},
    {"traincar", "XTM", "TR;TV;FRT;TANK"},
    {"traincar", "XF", "TR;TV;FRT;FLAT"},
    {"traincar", "XFA", "TR;TV;FRT;FLAT"},
    {"traincar", "XFC", "TR;TV;FRT;FLAT"},
    {"traincar", "XFD", "TR;TV;FRT;FLAT"},
    {"traincar", "XFH", "TR;TV;FRT;FLAT"},
    {"traincar", "XFM", "TR;TV;FRT;FLAT"},
    {"traincar", "XA", "TR;TV;FRT;RACK"},
    {"traincar", "XAA", "TR;TV;FRT;RACK"},
    {"traincar", "XAB", "TR;TV;FRT;RACK"},
    {"traincar", "XG", "TR;TV;FRT;HOPP"},
    {"traincar", "XGB", "TR;TV;FRT;HOPP"},
    {"traincar", "XGC", "TR;TV;FRT;HOPP"},
    {"traincar", "XGE", "TR;TV;FRT;HOPP"},
    {"traincar", "XGR", "TR;TV;FRT;HOPP"},
    {"traincar", "XGS", "TR;TV;FRT;HOPP"},
    {"traincar", "XHC", "TR;TV;FRT;HOPP"},
    {"traincar", "XHB", "TR;TV;FRT;HOPP"},
    {"traincar", "XHE", "TR;TV;FRT;HOPP"},
    {"traincar", "XHR", "TR;TV;FRT;HOPP"},
    {"traincar", "XHS", "TR;TV;FRT;HOPP"},
    {"traincar", "XHT", "TR;TV;FRT;HOPP"},
    {"traincar", "XGT", "TR;TV;FRT;HOPP"},
    {"traincar", "XB", "TR;TV;FRT;REEF"},
    {"traincar", "XBD", "TR;TV;FRT;REEF"},
    {"traincar", "XBG", "TR;TV;FRT;REEF"},
    {"traincar", "XBI", "TR;TV;FRT;REEF"},
    {"traincar", "XR", "TR;TV;FRT;REEF"},
    {"traincar", "XRI", "TR;TV;FRT;REEF"},
    {"traincar", "XRM", "TR;TV;FRT;REEF"},
    {"traincar", "XV", "TR;TV;FRT;REEF"},
    {"traincar", "XVG", "TR;TV;FRT;REEF"},
    {"traincar", "XVP", "TR;TV;FRT;REEF"},
    {"traincar", "XL", "TR;TV;FRT;ANTX"},
    {"traincar", "XLA", "TR;TV;FRT;ANTX"},
    {"traincar", "XLC", "TR;TV;FRT;ANTX"},
    {"traincar", "XLH", "TR;TV;FRT;ANTX"},
    {"traincar", "XI", "TR;TV;FRT;OTHR"},
    {"traincar", "XIB", "TR;TV;FRT;OTHR"},
    {"traincar", "XIT", "TR;TV;FRT;OTHR"},
    {"traincar", "XS", "TR;TV;FRT;OTHR"},
    {"traincar", "XSN", "TR;TV;FRT;OTHR"},
    {"traincar", "XSU", "TR;TV;FRT;OTHR"},
    {"drivercommand", "YD", "SQ;GEN"},
    {"htmlasset", "YH", "HT"},
    {"map", "YM", "RT"},
    {"profile", "YP", "SS"},
    {"profile", "YT", "SS;TUT"},
    {"profile", "YA", "SS;ARCD"},
    {"region", "YX", "REGN"},
    {"behavior", "YR", "RU;GEN"},
    {"behavior-template", "YR", "RLTM"},
    {"activity", "YS", "SC"},
    {"traincar", "ZE", "TR;CMP;ESPC"},
    {"hornsound", "ZH", "TR;CMP;HORN"},
    {"interior", "ZI", "TR;CMP;INTR"},
    {"pantograph", "ZP", "TR;CMP;PANT"},
    {"enginesound", "ZS", "TR;CMP;ESND"},
    {"bogey", "ZB", "TR;CMP;BOGY"},
    {"hueshop-template", "ZX", "HUT"},
    {"hueshop-skin", "ZY", "HUS"},
    {"", "", ""},
};

namespace {

// Literal form of a kind row, turned into KindCategoryRow by KindCategoryTable.
struct KindText {
    const char* kind;
    const char* typePattern;
    const char* codes;
};

// Rows for one kind run from the narrowest type pattern to the empty one, and the first fitting
// row wins. A "bridge" with types "road;tunnels" gets "SPLN;TUN", while one with only "road" fails
// that row and gets "SPLN;BRG". The all-empty row ends the table.
const KindText kKindCategoryText[] = {
    {"fixedtrack", "", "FIXD;SWT"},
    {"bridge", "road;tunnels", "SPLN;TUN"},
    {"bridge", "road", "SPLN;BRG"},
    {"bridge", "bridges", "TK;BRG"},
    {"bridge", "tunnels", "TK;TUN"},
    {"bridge", "track", "TK"},
    {"bridge", "rails", "TK"},
    {"bridge", "", "SPLN;BRG"},
    {"spline", "", "SPLN;BRG"},
    {"track", "road", "SPLN"},
    {"track", "rails", "TK"},
    {"track", "track", "TK"},
    {"track", "", "SPLN"},
    {"asset-group", "", "AGRP"},
    {"groundbrush", "", "BRSH"},
    {"groundtexture", "", "TX;ENV;GRND"},
    {"map", "", "RT"},
    {"industry", "", "BD;IND;ACTV;FIXD"},
    {"profile", "", "SS"},
    {"tutorial", "", "SS;TUT"},
    {"scenery", "trackside", "TO"},
    {"scenery", "", "SY;SCEN"},
    {"mospeedboard", "", "TO;?WS"},
    {"mosignal", "", "TO;?WA"},
    {"mojunction", "", "TO;?WX"},
    {"mocrossing", "", "FIXD;CROS"},
    {"buildable", "", "BD;BDB;FIXD"},
    {"turntable", "", "FIXD;TURN"},
    {"traincar", "tender", "TR;TV;TEND"},
    {"traincar", "locomotive", "TR;TV;LOCO"},
    {"traincar", "rollingstock", "TR;TV;ROLL"},
    {"traincar", "", "TR;TV"},
    {"consist", "", "CN"},
    {"water2", "", "?EW"},
    {"environment", "", "?ENV"},
    {"engine", "", "TR;CMP;ESPC"},
    {"steam-engine", "", "TR;CMP;ESPC"},
    {"bogey", "", "TR;CMP;BOGY"},
    {"interior", "", "TR;CMP;INTR"},
    {"pantograph", "", "TR;CMP;PANT"},
    {"hornsound", "", "TR;CMP;HORN;SD"},
    {"enginesound", "", "TR;CMP;ESND;SD"},
    {"soundset", "", "SNDS"},
    {"region", "", "REGN"},
    {"activity", "", "SC"},
    {"behavior", "", "RU;GEN"},
    {"behavior-template", "", "RLTM"},
    {"drivercharacter", "", "DR"},
    {"drivercommand", "", "SQ;GEN"},
    {"library", "", "SLIB"},
    {"vni-render-plugin", "", "SLIB"},
    {"servlet", "", "SVLT"},
    {"gameplaymenu", "", "GMNU"},
    {"gameplaymenu-mobile", "", "GMNM"},
    {"product", "", "PROD"},
    {"product-category", "", "PRDC"},
    {"html-asset", "", "HT"},
    {"mesh", "", "CMP;MESH"},
    {"texture", "", "CMP;TX"},
    {"texture-group", "", "CMP;TX"},
    {"tracksound", "", "CMP;TSND;SD"},
    {"achievement-group", "", "ACHG"},
    {"achievement-category", "", "ACHC"},
    {"library", "achievementvariable", "SLIB;ACHU"},
    {"controlset", "", "CS"},
    {"", "", ""},
};

// ';' separates tokens and '|' separates alternatives; both end a token.
bool IsSeparator(char c) { return c == ';' || c == '|'; }

// The token's length: it ends at the end of text, ';' or '|'.
size_t TokenLength(const char* t) {
    // For example, "TK;BRG" gives 2 and "" gives 0.
    size_t n = 0;
    while (t[n] && !IsSeparator(t[n]))
        ++n;
    return n;
}

}  // namespace

const KindCategoryRow* KindCategoryTable() {
    // Built once on the first call, turning kind and pattern into PStrings while codes keep
    // pointing at the literals. The sentinel row is copied too, so callers stop at the first row
    // with an empty kind.
    static const std::vector<KindCategoryRow> rows = [] {
        std::vector<KindCategoryRow> out;
        for (const KindText& row : kKindCategoryText)
            out.push_back({Nimb::PString(row.kind), Nimb::PString(row.typePattern), row.codes});
        return out;
    }();
    // The vector is never changed after it is built, so the returned pointer stays usable for the
    // rest of the process.
    return rows.data();
}

Nimb::String LookupCategoryCodes(const char* kind, const char* categoryClass) {
    // Null arguments are treated as empty strings.
    const Nimb::String k(kind ? kind : "");
    const Nimb::String c(categoryClass ? categoryClass : "");
    // The loop stops at the sentinel, whose codes are empty.
    for (const CategoryClassRow* row = CategoryClassTable; *row->codes; ++row) {
        // The class must match, ignoring case. The kind then fits when the row's kind is empty,
        // the caller's kind is empty, or the two match ignoring case.
        if (!c.EqualsIgnoreCase(row->categoryClass))
            continue;
        if (!*row->kind || k.IsEmpty() || k.EqualsIgnoreCase(row->kind))
            return Nimb::String(row->codes);
    }
    // Empty when no row fits.
    return Nimb::String();
}

Nimb::String GetKindCategoryCodes(Nimb::PString kind, Nimb::PString typeList) {
    // Both inputs are taken by value and lower-cased, so the exact comparisons below work against
    // the lower-case table.
    LowerCasePStringASCII(kind);
    LowerCasePStringASCII(typeList);
    for (const KindCategoryRow* row = KindCategoryTable(); !row->kind.IsEmpty(); ++row) {
        if (row->kind != kind)
            continue;
        if (row->typePattern.IsEmpty() ||
            MatchCategoryTokens(typeList.c_str(), row->typePattern.c_str()))
            return Nimb::String(row->codes);
    }
    return Nimb::String();
}

// Compares whole tokens only, so "TK" does not match inside "TKX"; only the first token of token
// is looked for.
bool MatchCategoryToken(const char* list, const char* token) {
    if (!list || !token)
        return false;
    // A leading '-' negates, so "-TK" is true when list lacks TK; a bare "-" gives true because an
    // empty token never matches.
    if (*token == '-')
        return !MatchCategoryToken(list, token + 1);
    const size_t n = TokenLength(token);
    if (n == 0)
        return false;
    const char* p = list;
    // Only the list's first alternative is searched, since scanning stops at the first '|'.
    while (*p && *p != '|') {
        const size_t m = TokenLength(p);
        if (m == n && std::strncmp(p, token, n) == 0)
            return true;
        p += m;
        // An empty token from ";;" gives m of 0, and this step still moves past the ';', so the
        // scan always advances.
        if (*p == ';')
            ++p;
    }
    return false;
}

// Alternatives are joined by '|' and hold ';'-separated tokens that must all match; the first
// fully matching alternative gives true. With list "track", the pattern "road;tunnels|track" fails
// its first alternative on "road" and passes the second. A null pattern matches anything and a
// null list matches nothing.
bool MatchCategoryTokens(const char* list, const char* pattern) {
    if (!pattern)
        return true;
    if (!list)
        return false;
    const char* p = pattern;
    for (;;) {
        bool all = true;
        // One alternative: tokens separated by one or more ';'.
        while (*p && *p != '|') {
            while (*p == ';')
                ++p;
            if (!*p || *p == '|')
                break;
            // Once a token fails, the rest of the alternative is stepped over without testing.
            if (all && !MatchCategoryToken(list, p))
                all = false;
            while (*p && !IsSeparator(*p))
                ++p;
        }
        // An alternative with no tokens, such as an empty pattern, counts as matched.
        if (all)
            return true;
        if (!*p)
            return false;
        ++p;  // past '|'
    }
}

// Everything up to the first ';' or '|'; empty for null.
Nimb::String FirstCategoryToken(const char* text) {
    if (!text)
        return Nimb::String();
    return Nimb::String(text, TokenLength(text));
}

void AppendCategoryCode(const char* code, Nimb::String& list) {
    // Nothing is appended for a null or empty code, or one starting with a separator.
    if (!code || !*code || IsSeparator(*code))
        return;
    std::string s(list.Text());
    if (!s.empty())
        s += ';';
    // Only the first token of code is added, with a ';' only when the list already has text:
    // appending "LOC;X" to "TR" gives "TR;LOC".
    s.append(code, TokenLength(code));
    list = Nimb::String(s.c_str());
}

// out starts as a copy of base, then each token of added, with prefix in front, is appended unless
// already present. Base "TR;TV" and added "TV;LOC" give "TR;TV;?TV;?LOC" with prefix "?", or
// "TR;TV;LOC" with an empty prefix.
void MergeCategoryCodes(const char* base, const char* added, const char* prefix,
                        Nimb::String& out) {
    out = Nimb::String(base ? base : "");
    if (!added)
        return;
    const std::string pre(prefix ? prefix : "");
    for (const char* p = added; *p;) {
        // Runs of separators in added are skipped, so empty tokens are never appended.
        if (IsSeparator(*p)) {
            ++p;
            continue;
        }
        const size_t n = TokenLength(p);
        const std::string candidate = pre + std::string(p, n);
        // The presence check goes through MatchCategoryToken, so it only sees the part of out
        // before any '|'.
        if (!MatchCategoryToken(out.Text(), candidate.c_str()))
            AppendCategoryCode(candidate.c_str(), out);
        p += n;
    }
}

// Every underscore becomes a space; null becomes empty.
Nimb::String DisplayNameFromFileName(const char* text) {
    std::string s(text ? text : "");
    for (char& c : s)
        if (c == '_')
            c = ' ';
    return Nimb::String(s.c_str());
}

// Returns how many bytes form a quote mark at p, or 0. n is the number of bytes available:
// positive looks forward from p at the start of a text, and negative looks backward with p on the
// last byte.
int QuoteLengthAt(const unsigned char* p, long n) {
    if (n == 0 || !p)
        return 0;
    // These two byte values count as one-byte marks in either direction.
    if (*p == 0x27 || *p == 0x22)
        return 1;
    // A byte from 0x91 to 0x94 counts only when its inner neighbour exists and is below 0x80; that
    // neighbour is the byte after it going forward and the byte before it going backward.
    if (*p >= 0x91 && *p <= 0x94 && ((n > 1 && p[1] < 0x80) || (n < -1 && p[-1] < 0x80)))
        return 1;
    // Going forward, a three-byte mark starts at p with E2 80 and ends in 98 or 9C. Going
    // backward, it ends at p with 99 or 9D, preceded by E2 80.
    if (n >= 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0x98 || p[2] == 0x9C))
        return 3;
    if (n <= -3 && p[-2] == 0xE2 && p[-1] == 0x80 && (p[0] == 0x99 || p[0] == 0x9D))
        return 3;
    return 0;
}

Nimb::String CleanDisplayName(const char* text) {
    std::string s(text ? text : "");
    // Only tab, newline, carriage return and space are trimmed, from both ends.
    auto blank = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    size_t b = 0;
    while (b < s.size() && blank(s[b]))
        ++b;
    size_t e = s.size();
    while (e > b && blank(s[e - 1]))
        --e;
    s = s.substr(b, e - b);
    // One leading mark is removed, then one trailing mark, each only if QuoteLengthAt reports one.
    // A text that is a single mark is emptied by the first step, which the second emptiness check
    // guards.
    if (!s.empty()) {
        const auto* u = reinterpret_cast<const unsigned char*>(s.data());
        s.erase(0, size_t(QuoteLengthAt(u, long(s.size()))));
    }
    if (!s.empty()) {
        const auto* u = reinterpret_cast<const unsigned char*>(s.data());
        s.erase(s.size() - size_t(QuoteLengthAt(u + s.size() - 1, -long(s.size()))));
    }
    if (!s.empty())
        return Nimb::String(s.c_str());
    // A name that is blank, or only quote marks, falls back to the interface text for
    // "$ad_general_untitled".
    return Nimb::String(
        InterfaceTextDB::Instance().GetString(Nimb::PString("$ad_general_untitled"), true).c_str());
}

Nimb::String AssetDisplayNameFromConfig(const Soup& config) {
    // The first non-empty of username, name and asset-filename is used.
    std::string name = config.GetNamedText(TagName("username"));
    if (name.empty())
        name = config.GetNamedText(TagName("name"));
    if (name.empty())
        name = config.GetNamedText(TagName("asset-filename"));
    const float build = config.GetNamedFloat(TagName("velmar-build"), 0.0f);
    // The 0.005 offset keeps a build stored just under its decimal value from truncating one step
    // low. 2.9 gives 290 and the name keeps its underscores. 2.89 gives 289 and, like a missing
    // build tag read as 0, has its underscores turned into spaces before cleaning.
    if (static_cast<int>((build + 0.005f) * 100.0f) < 290)
        return CleanDisplayName(DisplayNameFromFileName(name.c_str()).Text());
    return CleanDisplayName(name.c_str());
}
