// SQL export: classification tables, the asset record, the batch files
// against golden files, the quoting of every value under the database's
// backslash rules, and the unopenable-file case.
#include "util/sql_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "assetdb/asset_info.h"
#include "foundation/data/kuid.h"
#include "foundation/diagnostics/log.h"
#include "tests/assetdb/peer_fixture.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary mode, so the "\r\n" line ends and any high bytes reach the
// comparison unchanged. A path that cannot be opened gives an empty string, and the
// unopenable-file test relies on that for the SQL file it expects to be absent.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh folder for one test's output root ("/" at the end).
class OutputRoot {
public:
    // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates the folder, so
    // tests never share output files. On failure the test is marked failed but goes on with the
    // unchanged pattern as its folder.
    OutputRoot() {
        std::string pattern = (fs::temp_directory_path() / "velmar-sql-XXXXXX").string();
        EXPECT_NE(mkdtemp(pattern.data()), nullptr);
        // pattern now holds the name mkdtemp chose, not the XXXXXX template.
        dir_ = pattern;
    }
    // The error_code overload of remove_all reports failures instead of throwing, so a destructor
    // that runs during a failing test cannot throw.
    ~OutputRoot() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // The batch writer takes this string as its output root, hence the trailing slash.
    std::string Root() const { return dir_.string() + "/"; }
    // Resolves names inside this test's folder; a missing file reads as "".
    std::string Read(const char* name) const { return ReadFile(dir_ / name); }
    const fs::path& Dir() const { return dir_; }

private:
    fs::path dir_;
};

// Fills only the fields the exporter reads in these tests. The record test shows textC feeding the
// type id and cat_els, integerB becoming "filesize" and floatValue becoming "productversion".
VADAssetInfo Info(const char* name, const char* categoryClass, const char* era, const char* region,
                  int32_t fileSize, float build) {
    VADAssetInfo info;
    info.name = Nimb::String(name);
    info.textC = Nimb::PString(categoryClass);
    info.era = Nimb::String(era);
    info.region = Nimb::String(region);
    info.integerB = fileSize;
    info.floatValue = build;
    return info;
}

// A configuration whose category-class codes go first in the record's "cats" list, ahead of the
// era and region codes taken from the info.
Soup ConfigWithClass(const char* categoryClass) {
    Soup config;
    config.SetNamedText("kind", "traincar");
    config.SetNamedText("category-class", categoryClass);
    return config;
}

// Children are named by their decimal index because WriteSQLBatch finds records by the names "0",
// "1", … and stops at the first missing name.
void AddRecord(Soup& batch, uint32_t index, Soup record) {
    batch.SetNamedSoup(TagName::Intern(std::to_string(index)), record);
}

// The type id is derived from the info the same way the exporter derives it, so records built here
// match what the export path produces.
Soup Record(const KUID& kuid, const VADAssetInfo& info, const Soup& config, const char* description,
            const std::vector<KUID>& deps) {
    return AssetRecordFrom(kuid, info, AssetTypeIdOf(info), config, Nimb::String(description),
                           deps);
}

// ---- classification

TEST(SqlExportTypes, TypeIdsAndFolders) {
    // One class text with the type id it must give and the folder that id maps to.
    struct Case {
        const char* categoryClass;
        int32_t id;
        const char* folder;
    } cases[] = {
        {"LOCO;EL", 1, "locomotives"},
        {"TR;CMP;BOGY", 2, "rollingstock"},  // the earlier pattern matches first
        {"TEND", 2, "rollingstock"},
        {"", 21, "miscellaneous"},
        {"XYZ", 21, "miscellaneous"},
        {"RT", 3, "layouts"},
        {"BD;IND", 4, "buildingsstructures"},
        {"TO;CAT", 12, "tracksideaccessories"},
        {"FA", 14, "animals"},
        {"PP", 15, "people"},
        {"FL;SCEN", 16, "terrainfeatures"},
        {"TX;ENV;SKYS", 17, "textures"},
        {"VE", 18, "vehicles"},
        {"TK", 19, "track"},
        {"SC", 25, "scenarios"},
        {"CMP;MESH", 30, "mesh"},
        {"CY;CON", 31, "product"},
        {"SS", 35, "session"},
        {"TX;NEV", 37, "texture"},
        {"RU", 38, "rule"},
        {"loco", 21, "miscellaneous"},  // codes compare with case
    };
    // Runs each class through both lookups. "TR;CMP;BOGY" gives 2 rather than the mesh or bogey id
    // because the patterns are tried in order and an earlier one matches first.
    for (const Case& c : cases) {
        const VADAssetInfo info = Info("", c.categoryClass, "", "", 0, 0);
        EXPECT_EQ(AssetTypeIdOf(info), c.id) << c.categoryClass;
        EXPECT_STREQ(AssetTypeFolderName(c.id), c.folder) << c.categoryClass;
    }
    // Ids no pattern gives keep their folders; the gaps have none.
    EXPECT_STREQ(AssetTypeFolderName(13), "road");
    EXPECT_STREQ(AssetTypeFolderName(26), "bogey");
    // Ids between the ones that are assigned, plus negatives, all fall back to the "UNKNOWN"
    // folder.
    for (int32_t id : {0, 5, 11, 20, 22, 24, 27, 29, 32, 34, 36, 39, -1})
        EXPECT_STREQ(AssetTypeFolderName(id), "UNKNOWN") << id;
}

// Every entry of the category list in order: its code, its listed id and the
// id the lookup gives (the first listing of a code).
struct CategoryRow {
    // The code as it appears in the list; it may be listed more than once.
    const char* code;
    // The id printed next to this listing of the code.
    int32_t listed;
    // What AssetCategoryIdOf must return. For a repeated code this is the id of its first listing.
    // For example, "AD" is listed as 992 and later as 501, and the lookup gives 992 both times.
    int32_t expected;
};
// Order matters: a repeated code always resolves to its earliest row. "KP" appears as 611 and then
// 612, and both rows expect 611. "KR" appears as 613 and then 734, and both expect 613.
constexpr CategoryRow kCategoryRows[] = {
    {"1800", 146, 146},  {"1820", 147, 147},  {"1840", 148, 148},  {"1860", 149, 149},
    {"1880", 150, 150},  {"1900", 151, 151},  {"1910", 152, 152},  {"1920", 153, 153},
    {"1930", 154, 154},  {"1940", 155, 155},  {"1950", 156, 156},  {"1960", 157, 157},
    {"1970", 158, 158},  {"1980", 159, 159},  {"1990", 160, 160},  {"2000", 161, 161},
    {"BC", 850, 850},    {"BI", 851, 851},    {"BH", 852, 852},    {"BR", 853, 853},
    {"BS", 854, 854},    {"BT", 855, 855},    {"BU", 856, 856},    {"SF", 857, 857},
    {"SP", 858, 858},    {"SS", 859, 859},    {"ES", 870, 870},    {"EW", 871, 871},
    {"FC", 872, 872},    {"FF", 873, 873},    {"FO", 874, 874},    {"FS", 875, 875},
    {"FT", 876, 876},    {"GA", 877, 877},    {"GL", 878, 878},    {"GS", 879, 879},
    {"SV", 880, 880},    {"OA", 890, 890},    {"OH", 900, 900},    {"SR", 910, 910},
    {"TB", 920, 920},    {"TR", 921, 921},    {"TT", 922, 922},    {"VA", 930, 930},
    {"VL", 931, 931},    {"VS", 932, 932},    {"MA", 933, 933},    {"DE", 934, 934},
    {"DP", 935, 935},    {"MD", 936, 936},    {"ME", 937, 937},    {"MF", 938, 938},
    {"MI", 939, 939},    {"MT", 940, 940},    {"MP", 941, 941},    {"MS", 942, 942},
    {"WA", 950, 950},    {"WS", 951, 951},    {"MC", 952, 952},    {"MX", 953, 953},
    {"YM", 960, 960},    {"YS", 970, 970},    {"ZE", 980, 980},    {"ZH", 981, 981},
    {"ZI", 982, 982},    {"ZS", 983, 983},    {"AA", 990, 990},    {"AC", 991, 991},
    {"AD", 992, 992},    {"AE", 993, 993},    {"AG", 994, 994},    {"AH", 995, 995},
    {"AL", 996, 996},    {"AM", 997, 997},    {"AS", 998, 998},    {"ZB", 1010, 1010},
    {"AT", 1011, 1011},  {"CB", 1012, 1012},  {"CC", 1013, 1013},  {"DX", 1014, 1014},
    {"LS", 1015, 1015},  {"LT", 1016, 1016},  {"LM", 1017, 1017},  {"MB", 1018, 1018},
    {"PA", 1068, 1068},  {"PB", 1069, 1069},  {"PC", 1020, 1020},  {"PD", 1021, 1021},
    {"PH", 1022, 1022},  {"PL", 1023, 1023},  {"PM", 1024, 1024},  {"PO", 1025, 1025},
    {"PP", 1026, 1026},  {"PR", 1027, 1027},  {"PS", 1028, 1028},  {"PU", 1029, 1029},
    {"PV", 1030, 1030},  {"PX", 1031, 1031},  {"XAA", 1033, 1033}, {"XAB", 1034, 1034},
    {"XBD", 1035, 1035}, {"XBG", 1036, 1036}, {"XBI", 1037, 1037}, {"XFA", 1038, 1038},
    {"XFC", 1039, 1039}, {"XFD", 1040, 1040}, {"XFH", 1041, 1041}, {"XFM", 1042, 1042},
    {"XGB", 1043, 1043}, {"XGC", 1044, 1044}, {"XGE", 1045, 1045}, {"XGR", 1046, 1046},
    {"XGS", 1047, 1047}, {"XGT", 1048, 1048}, {"XHB", 1049, 1049}, {"XHC", 1050, 1050},
    {"XHE", 1051, 1051}, {"XHR", 1052, 1052}, {"XHS", 1053, 1053}, {"XHT", 1054, 1054},
    {"XIB", 1055, 1055}, {"XIT", 1056, 1056}, {"XLA", 1057, 1057}, {"XLC", 1058, 1058},
    {"XLH", 1059, 1059}, {"XRI", 1060, 1060}, {"XRM", 1061, 1061}, {"XSN", 1062, 1062},
    {"XSU", 1063, 1063}, {"XTA", 1064, 1064}, {"XTS", 1065, 1065}, {"XTM", 1066, 1066},
    {"XVG", 1067, 1067}, {"XVP", 1070, 1070}, {"WX", 1072, 1072},  {"BB", 1074, 1074},
    {"BIN", 1075, 1075}, {"BPF", 1076, 1076}, {"BPN", 1077, 1077}, {"TF", 1078, 1078},
    {"IB", 1080, 1080},  {"IC", 1081, 1081},  {"IL", 1082, 1082},  {"IP", 1083, 1083},
    {"YP", 1088, 1088},  {"HM", 1086, 1086},  {"JC", 1090, 1090},  {"JI", 1097, 1097},
    {"JP", 1098, 1098},  {"JO", 1099, 1099},  {"YR", 1092, 1092},  {"YD", 1094, 1094},
    {"YH", 1096, 1096},  {"OHD", 1100, 1100}, {"BRS", 1101, 1101}, {"CN", 1102, 1102},
    {"GMN", 1103, 1103}, {"AD", 501, 992},    {"AE", 502, 993},    {"AF", 503, 503},
    {"AG", 504, 994},    {"AI", 505, 505},    {"AL", 506, 996},    {"AM", 507, 997},
    {"AN", 508, 508},    {"AO", 509, 509},    {"AQ", 510, 510},    {"AR", 511, 511},
    {"AS", 512, 998},    {"AT", 513, 1011},   {"AU", 514, 514},    {"AW", 515, 515},
    {"AZ", 516, 516},    {"BA", 517, 517},    {"BB", 518, 1074},   {"BD", 519, 519},
    {"BE", 520, 520},    {"BF", 521, 521},    {"BG", 522, 522},    {"BH", 523, 852},
    {"BI", 524, 851},    {"BJ", 525, 525},    {"BM", 526, 526},    {"BN", 527, 527},
    {"BO", 528, 528},    {"BR", 529, 853},    {"BS", 530, 854},    {"BT", 531, 855},
    {"BV", 532, 532},    {"BW", 533, 533},    {"BY", 534, 534},    {"BZ", 535, 535},
    {"CA", 536, 536},    {"CC", 537, 1013},   {"CD", 538, 538},    {"CF", 539, 539},
    {"CG", 540, 540},    {"CH", 541, 541},    {"CI", 542, 542},    {"CK", 543, 543},
    {"CL", 544, 544},    {"CM", 545, 545},    {"CN", 546, 1102},   {"CO", 547, 547},
    {"CR", 548, 548},    {"CV", 549, 549},    {"CX", 550, 550},    {"CY", 551, 551},
    {"CZ", 552, 552},    {"DE", 553, 934},    {"DJ", 554, 554},    {"DK", 555, 555},
    {"DM", 556, 556},    {"DO", 557, 557},    {"DZ", 558, 558},    {"EC", 559, 559},
    {"EE", 560, 560},    {"EF", 561, 561},    {"EG", 562, 562},    {"ER", 563, 563},
    {"ES", 564, 870},    {"ET", 565, 565},    {"FI", 566, 566},    {"FJ", 567, 567},
    {"FK", 568, 568},    {"FM", 569, 569},    {"FR", 570, 570},    {"GA", 571, 877},
    {"GB", 572, 572},    {"GD", 573, 573},    {"GE", 574, 574},    {"GF", 575, 575},
    {"GH", 576, 576},    {"GI", 577, 577},    {"GL", 578, 878},    {"GM", 579, 579},
    {"GP", 580, 580},    {"GQ", 581, 581},    {"GR", 582, 582},    {"GS", 583, 879},
    {"GU", 584, 584},    {"GW", 585, 585},    {"GY", 586, 586},    {"HK", 587, 587},
    {"HM", 588, 1086},   {"HN", 589, 589},    {"HR", 590, 590},    {"HT", 591, 591},
    {"HU", 592, 592},    {"ID", 593, 593},    {"IE", 594, 594},    {"IL", 595, 1082},
    {"IN", 596, 596},    {"IO", 597, 597},    {"IQ", 598, 598},    {"IR", 599, 599},
    {"IS", 600, 600},    {"IT", 601, 601},    {"JM", 602, 602},    {"JO", 603, 1099},
    {"JP", 604, 1098},   {"KE", 605, 605},    {"KG", 606, 606},    {"KH", 607, 607},
    {"KI", 608, 608},    {"KM", 609, 609},    {"KN", 610, 610},    {"KP", 611, 611},
    {"KP", 612, 611},    {"KR", 613, 613},    {"KW", 614, 614},    {"KY", 615, 615},
    {"KZ", 616, 616},    {"LA", 617, 617},    {"LB", 618, 618},    {"LC", 619, 619},
    {"LI", 620, 620},    {"LK", 621, 621},    {"LR", 622, 622},    {"LS", 623, 1015},
    {"LT", 624, 1016},   {"LU", 625, 625},    {"LV", 626, 626},    {"MA", 627, 933},
    {"MC", 628, 952},    {"MD", 629, 936},    {"MG", 630, 630},    {"MH", 631, 631},
    {"MK", 632, 632},    {"ML", 633, 633},    {"MM", 634, 634},    {"MN", 635, 635},
    {"MO", 636, 636},    {"MP", 637, 941},    {"MQ", 638, 638},    {"MR", 639, 639},
    {"MS", 640, 942},    {"MT", 641, 940},    {"MU", 642, 642},    {"MV", 643, 643},
    {"MW", 644, 644},    {"MX", 645, 953},    {"MY", 646, 646},    {"MZ", 647, 647},
    {"NA", 648, 648},    {"NC", 649, 649},    {"NE", 650, 650},    {"NF", 651, 651},
    {"NG", 652, 652},    {"NI", 653, 653},    {"NL", 654, 654},    {"NO", 655, 655},
    {"NP", 656, 656},    {"NR", 657, 657},    {"NU", 658, 658},    {"NZ", 659, 659},
    {"OM", 660, 660},    {"PA", 661, 1068},   {"PE", 662, 662},    {"PF", 663, 663},
    {"PG", 664, 664},    {"PH", 665, 1022},   {"PK", 666, 666},    {"PL", 667, 1023},
    {"PM", 668, 1024},   {"PN", 669, 669},    {"PR", 670, 1027},   {"PT", 671, 671},
    {"PW", 672, 672},    {"PY", 673, 673},    {"QA", 674, 674},    {"RE", 675, 675},
    {"RO", 676, 676},    {"RU", 677, 677},    {"RW", 678, 678},    {"SA", 679, 679},
    {"SB", 680, 680},    {"SC", 681, 681},    {"SE", 682, 682},    {"SG", 683, 683},
    {"SH", 684, 684},    {"SI", 685, 685},    {"SJ", 686, 686},    {"SK", 687, 687},
    {"SL", 688, 688},    {"SN", 689, 689},    {"SO", 690, 690},    {"SR", 691, 910},
    {"ST", 692, 692},    {"SV", 693, 880},    {"SZ", 694, 694},    {"TC", 695, 695},
    {"TD", 696, 696},    {"TF", 697, 1078},   {"TG", 698, 698},    {"TH", 699, 699},
    {"TJ", 700, 700},    {"TK", 701, 701},    {"TL", 702, 702},    {"TM", 703, 703},
    {"TN", 704, 704},    {"TO", 705, 705},    {"TR", 706, 921},    {"TT", 707, 922},
    {"TV", 708, 708},    {"TW", 709, 709},    {"TZ", 710, 710},    {"UA", 711, 711},
    {"UG", 712, 712},    {"UM", 713, 713},    {"US", 714, 714},    {"UY", 715, 715},
    {"UZ", 716, 716},    {"VC", 717, 717},    {"VE", 718, 718},    {"VG", 719, 719},
    {"VI", 720, 720},    {"VN", 721, 721},    {"VU", 722, 722},    {"WF", 723, 723},
    {"WS", 724, 951},    {"YE", 725, 725},    {"YT", 726, 726},    {"ZA", 727, 727},
    {"ZM", 728, 728},    {"ZW", 729, 729},    {"CS", 730, 730},    {"CU", 731, 731},
    {"GN", 732, 732},    {"GT", 733, 733},    {"KR", 734, 613},    {"SD", 735, 735},
    {"YU", 736, 736},    {"ZR", 737, 737},
};

// Checks every row in list order and reports the listed id, so a mismatch on a repeated code is
// easy to spot.
TEST(SqlExportCategories, EveryEntryOfTheList) {
    for (const CategoryRow& row : kCategoryRows)
        EXPECT_EQ(AssetCategoryIdOf(row.code), row.expected)
            << row.code << " listed as " << row.listed;
    // Edge cases: a code plus a suffix ("1990s"), lower case ("de"), a trailing space ("DE "), an
    // unknown code and the empty text all give 0. Matching is exact and case-sensitive.
    struct Case {
        const char* code;
        int32_t id;
    } cases[] = {
        {"DE", 934}, {"KR", 613}, {"1990", 160}, {"1990s", 0}, {"TZ", 710}, {"BS", 854},
        {"KP", 611}, {"XYZ", 0},  {"", 0},       {"de", 0},    {"DE ", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AssetCategoryIdOf(c.code), c.id) << c.code;
}

// Only backslash, single quote and double quote get a leading backslash. CR, LF, high bytes and
// embedded NULs pass through unchanged. Each escaped character gets exactly one backslash, so
// "\\'" becomes backslash, backslash, backslash, quote.
TEST(SqlExportEscape, BackslashBeforeBackslashesAndQuotes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"O'Brien", "O\\'Brien"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"", ""},
        {"\r\n\xe9", "\r\n\xe9"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"\\'", "\\\\\\'"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EscapeSQLText(c.in), c.out) << c.in;
}

// ---- the record

TEST(SqlExportRecord, TagsInOrderWithTheirValues) {
    // "LOCO;;EL" checks that an empty piece between semicolons is dropped from cat_els. Era "1990"
    // gives 160. Region "DE;XX" keeps only DE (934), because XX is no code.
    const VADAssetInfo info = Info("Name", "LOCO;;EL", "1990", "DE;XX", 2048, 3.5f);
    const Soup record = Record(KUID(123, 456, 3), info, ConfigWithClass("BS;XYZ"), "Text",
                               {KUID(1, 2, 0), KUID(1, 3, 4), KUID(-5, 6, 127)});
    // The top-level tags must appear in exactly this order.
    const char* top[] = {"kuid", "asset", "deps", "cats", "cat_els"};
    ASSERT_EQ(record.CountTags(), 5u);
    for (uint32_t i = 0; i < 5; ++i)
        EXPECT_STREQ(record.GetIndexedTagName(i).c_str(), top[i]);
    // The version 3 stays in the text because the user id 123 is positive.
    EXPECT_EQ(record.GetNamedText("kuid"), "123:456:3");

    const Soup asset = record.GetNamedSoup("asset");
    const char* fields[] = {"assettypeid", "title",          "description", "downloadpath",
                            "filesize",    "productversion", "kuid"};
    ASSERT_EQ(asset.CountTags(), 7u);
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_STREQ(asset.GetIndexedTagName(i).c_str(), fields[i]);
    // Numeric fields must keep their tag types, an int for the type id and a float for the product
    // version, not text.
    EXPECT_EQ(asset.GetNamedTagType("assettypeid"), TagInt);
    EXPECT_EQ(asset.GetNamedInt("assettypeid", 0), 1);
    EXPECT_EQ(asset.GetNamedText("title"), "Name");
    EXPECT_EQ(asset.GetNamedText("description"), "Text");
    // A kept version switches the file name to the "kuid2_" form, with the version as a third
    // part.
    EXPECT_EQ(asset.GetNamedText("downloadpath"), "kuid2_123_456_3.cdp");
    EXPECT_EQ(asset.GetNamedInt("filesize", 0), 2048);
    EXPECT_EQ(asset.GetNamedTagType("productversion"), TagFloat);
    EXPECT_FLOAT_EQ(asset.GetNamedFloat("productversion", 0), 3.5f);
    EXPECT_EQ(asset.GetNamedText("kuid"), "123:456:3");

    // Checks that a list's children are named "0", "1", … in order, and returns their values as
    // text. For the int-typed "cats" entries, GetNamedText gives the decimal text.
    auto texts = [](const Soup& list) {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < list.CountTags(); ++i) {
            EXPECT_EQ(list.GetIndexedTagName(i).View(), std::to_string(i));
            out.push_back(list.GetNamedText(list.GetIndexedTagName(i)));
        }
        return out;
    };
    // Dependency texts drop a zero version ("1:2") but keep version 127 for the negative user id
    // -5, unlike the record's own kuid text in the next test.
    EXPECT_EQ(texts(record.GetNamedSoup("deps")),
              (std::vector<std::string>{"1:2", "1:3:4", "-5:6:127"}));
    // The configuration's class codes first (BS; XYZ is no code), then era and region.
    EXPECT_EQ(texts(record.GetNamedSoup("cats")), (std::vector<std::string>{"854", "160", "934"}));
    // Category ids are stored as ints even though texts() compares them as decimal text.
    EXPECT_EQ(record.GetNamedSoup("cats").GetNamedTagType("0"), TagInt);
    EXPECT_EQ(texts(record.GetNamedSoup("cat_els")), (std::vector<std::string>{"LOCO", "EL"}));
}

// The version is kept only when the user id is positive and the version is not 0. Otherwise the
// text has two parts and the file name uses the "kuid_" prefix: (0,456,3) gives "0:456", and
// (-7,99,127) gives "-7:99".
TEST(SqlExportRecord, KUIDTextsDropTheVersionUnlessTheUserIdIsPositive) {
    struct Case {
        KUID kuid;
        const char* text;
        const char* path;
    } cases[] = {
        {KUID(123, 456, 3), "123:456:3", "kuid2_123_456_3.cdp"},
        {KUID(123, 456, 0), "123:456", "kuid_123_456.cdp"},
        {KUID(0, 456, 3), "0:456", "kuid_0_456.cdp"},
        {KUID(-7, 99, 127), "-7:99", "kuid_-7_99.cdp"},
    };
    for (const Case& c : cases) {
        // A default info, an empty configuration and no dependencies must leave all three lists
        // empty.
        const Soup record = Record(c.kuid, VADAssetInfo(), Soup(), "", {});
        EXPECT_EQ(record.GetNamedText("kuid"), c.text);
        EXPECT_EQ(record.GetNamedSoup("asset").GetNamedText("downloadpath"), c.path);
        EXPECT_EQ(record.GetNamedSoup("deps").CountTags(), 0u);
        EXPECT_EQ(record.GetNamedSoup("cats").CountTags(), 0u);
        EXPECT_EQ(record.GetNamedSoup("cat_els").CountTags(), 0u);
    }
}

class SqlExportPeerTest : public peer::PeerTest {};

// Unlike AssetRecordFrom, BuildAssetRecord fetches the description and dependencies from the
// daemon peer itself. The type id passed in, 7, is used as given.
TEST_F(SqlExportPeerTest, BuildAssetRecordAsksTheDaemon) {
    const KUID alpha(100, 1, 0);
    VADAssetInfo info;
    ASSERT_TRUE(VADGetAssetInfo(alpha, info, 13));
    const Soup record = BuildAssetRecord(alpha, info, 7);
    EXPECT_EQ(record.GetNamedText("kuid"), "100:1");
    const Soup asset = record.GetNamedSoup("asset");
    EXPECT_EQ(asset.GetNamedInt("assettypeid", 0), 7);
    EXPECT_EQ(asset.GetNamedText("title"), "Alpha");
    EXPECT_EQ(asset.GetNamedText("description"), "Description of 1");
    const Soup deps = record.GetNamedSoup("deps");
    ASSERT_EQ(deps.CountTags(), 1u);
    EXPECT_EQ(deps.GetNamedText("0"), "100:1001");
    // Era "1950s" and region "Europe" are no codes; the class "loco" is one piece.
    EXPECT_EQ(record.GetNamedSoup("cats").CountTags(), 0u);
    EXPECT_EQ(record.GetNamedSoup("cat_els").GetNamedText("0"), "loco");
    // Each of the two request codes must be sent exactly once while the record is built.
    for (int32_t code : {20, 28})
        EXPECT_EQ(FramesWithCode(code).size(), 1u) << code;
    EXPECT_TRUE(Errors().empty());
}

// ---- the batch files

const char* const kBatchFiles[] = {
    "SQL_Asset_0.txt",
    "SQL_AssetChild_0.txt",
    "SQL_AssetDependencies_0.txt",
    "SQL_AssetCategories_0.txt",
    "SQL_AssetCategoryElements_0.txt",
    "kuids.txt",
};

// Record 0 carries quotes, backslashes, CR/LF and a high byte in several fields. Record 1 has
// version 1, so its child link goes to the bare "123:456". Record 2 has version 0, so it gets no
// link, and its categories come from "KR;1990" in the configuration. Record 3 has a negative user
// id.
TEST(SqlExportBatch, FilesMatchTheGoldenFiles) {
    OutputRoot out;
    Soup batch;
    AddRecord(batch, 0,
              Record(KUID(123, 456, 3),
                     Info("O'Brien \"Big\" \\ Loco", "LOCO;E'L\\", "1990", "DE", 2048, 3.5f),
                     ConfigWithClass("BS;XYZ"), "Line one\r\nLine two \xe9",
                     {KUID(123, 457, 0), KUID(-5, 12, 127), KUID(200, 1, 2)}));
    AddRecord(batch, 1, Record(KUID(123, 456, 1), Info("Plain", "", "", "", 0, 0), Soup(), "", {}));
    AddRecord(batch, 2,
              Record(KUID(123, 456, 0), Info("Zero", "TR;;CMP;BOGY", "1990s", "KR", -1, 2.7f),
                     ConfigWithClass("KR;1990"), "", {}));
    AddRecord(batch, 3,
              Record(KUID(-7, 99, 127), Info("Builtin", "", "", "", 10, 3.6f), Soup(), "", {}));
    // A gap ends the batch: record 5 is never written.
    AddRecord(batch, 5, Record(KUID(1, 1, 1), Info("Lost", "", "", "", 0, 0), Soup(), "", {}));
    // The batch number becomes the "_0" suffix of each SQL file name. kuids.txt has no suffix and
    // is shared by all batches.
    WriteSQLBatch(batch, 0, out.Root());

    // The KUID list grows over batches; a batch without rows leaves the
    // INSERT files with their first lines.
    Soup next;
    AddRecord(next, 0, Record(KUID(300, 1, 5), Info("Next", "", "", "", 0, 0), Soup(), "", {}));
    // A second batch into the same root, expected to write "_1" files and to add to kuids.txt,
    // which the golden file holds after both batches.
    WriteSQLBatch(next, 1, out.Root());

    // VELMAR_TEST_DATA is the build's test-data folder; the expected files sit under util/sql.
    const fs::path golden = fs::path(VELMAR_TEST_DATA) / "util" / "sql";
    for (const char* name : kBatchFiles)
        EXPECT_EQ(out.Read(name), ReadFile(golden / name)) << name;
    // Version 5 links to version 4 of the same KUID.
    EXPECT_EQ(out.Read("SQL_AssetChild_1.txt"),
              "INSERT INTO AssetChild (AssetID,ChildID) VALUES \r\n"
              "((SELECT AssetID FROM Asset WHERE KUID = '300:1:5' AND AssetDownloadID='V10'), "
              "(SELECT AssetID from Asset WHERE KUID = '300:1:4')), \r\n");
    // Without dependencies the file is just the INSERT header, and no statement is completed.
    EXPECT_EQ(out.Read("SQL_AssetDependencies_1.txt"),
              "INSERT INTO AssetKUIDDependency (AssetID,KUID) VALUES \r\n");
    EXPECT_EQ(out.Read("SQL_AssetCategoryElements_1.txt"),
              "INSERT INTO Asset_CategoryElement_Rels (AssetID,CategoryElementID) VALUES \r\n");

    // The same batch again replaces the batch's SQL files.
    WriteSQLBatch(next, 1, out.Root());
    EXPECT_EQ(out.Read("SQL_AssetDependencies_1.txt"),
              "INSERT INTO AssetKUIDDependency (AssetID,KUID) VALUES \r\n");
}

// The version is the third number of the KUID text, and the link is to the next lower version.
// Version 1 links to the two-part text, version 0 has no link, "-7:99" counts as version 127
// linking to 126, and unparsable text counts as 0.
TEST(SqlExportBatch, VersionLinks) {
    struct Case {
        const char* kuid;
        const char* version;
        const char* link;  // null: no link
    } cases[] = {
        {"123:456:3", "3", "123:456:2"}, {"123:456:2", "2", "123:456:1"},
        {"123:456:1", "1", "123:456"},   {"123:456", "0", nullptr},
        {"-7:99", "127", "-7:99:126"},   {"not a kuid", "0", nullptr},
    };
    // Each case gets a fresh folder and a record holding only "kuid", so every other column shows
    // its default.
    for (const Case& c : cases) {
        OutputRoot out;
        Soup record, batch;
        record.SetNamedText("kuid", c.kuid);
        AddRecord(batch, 0, record);
        WriteSQLBatch(batch, 0, out.Root());
        const std::string update = out.Read("SQL_Asset_0.txt");
        EXPECT_NE(update.find(std::string(",Version=") + c.version + ","), std::string::npos)
            << c.kuid << ": " << update;
        // Absent values give 0, 0.0 and empty texts.
        EXPECT_NE(update.find("AssetTypeID=0,ProductID=198,Title='',Description='',"
                              "DownloadPath='',FileSize=0,"),
                  std::string::npos);
        // The product version is written with one decimal place even when it is absent.
        EXPECT_NE(update.find("ProductVersion=0.0 WHERE"), std::string::npos);
        std::string child = "INSERT INTO AssetChild (AssetID,ChildID) VALUES \r\n";
        // Without a link the child file is only its header line.
        if (c.link)
            child += std::string("((SELECT AssetID FROM Asset WHERE KUID = '") + c.kuid +
                     "' AND AssetDownloadID='V10'), (SELECT AssetID from Asset WHERE KUID = '" +
                     c.link + "')), \r\n";
        EXPECT_EQ(out.Read("SQL_AssetChild_0.txt"), child) << c.kuid;
    }
}

// Records are found by name whatever their positions: the first child of
// each name counts, and the first missing name ends the batch.
TEST(SqlExportBatch, RecordsGoByNameNotPosition) {
    // Each case lists the children in insertion order and the kuids.txt that must result. The
    // cases show that order is ignored, the first of two "0" children wins, a non-numeric name is
    // skipped without ending the scan, the gap at "2" drops "3", and without a "0" nothing is
    // listed.
    struct Case {
        std::vector<std::pair<const char*, const char*>> children;  // name, KUID text
        const char* kuids;
    } cases[] = {
        {{{"1", "1:1"}, {"0", "0:0"}, {"2", "2:2"}}, "0:0\r\n1:1\r\n2:2\r\n"},
        {{{"0", "first:0"}, {"0", "second:0"}, {"1", "1:1"}}, "first:0\r\n1:1\r\n"},
        {{{"0", "0:0"}, {"x", "x:x"}, {"1", "1:1"}, {"3", "3:3"}}, "0:0\r\n1:1\r\n"},
        {{{"1", "1:1"}}, ""},
    };
    for (const Case& c : cases) {
        OutputRoot out;
        Soup batch;
        // Gives the batch a container, so that Chunk() has something to append raw tags to.
        batch.EnsureContainer();
        for (const auto& [name, kuid] : c.children) {
            Soup record;
            record.SetNamedText("kuid", kuid);
            // Appended without replacing, so that names may repeat.
            batch.Chunk()->AddTag(TagName(name), record.Chunk());
        }
        WriteSQLBatch(batch, 0, out.Root());
        EXPECT_EQ(out.Read("kuids.txt"), c.kuids);
    }
}

// kuids.txt already has content, and a folder stands where SQL_AssetChild_0.txt must be opened as
// a file. Both roots fail: the first on that single file, the second because the "missing/" folder
// does not exist.
TEST(SqlExportBatch, AFileThatCannotBeOpenedWritesNothing) {
    OutputRoot out;
    { std::ofstream(out.Dir() / "kuids.txt", std::ios::binary) << "1:2\r\n"; }
    // A folder where a batch file belongs.
    fs::create_directory(out.Dir() / "SQL_AssetChild_0.txt");
    Soup record, batch;
    record.SetNamedText("kuid", "5:6:7");
    AddRecord(batch, 0, record);

    // The same batch goes to two roots that fail in different ways, and each attempt must log the
    // error.
    for (const std::string& root : {out.Root(), out.Root() + "missing/"}) {
        // The program log is routed to standard output only while the output is captured, so the
        // capture holds the log lines.
        RouteProgramLog(true);
        testing::internal::CaptureStdout();
        WriteSQLBatch(batch, 0, root);
        const std::string log = testing::internal::GetCapturedStdout();
        RouteProgramLog(false);
        // The error line must stand between two rule lines; the second search starts at the error
        // so the same rule is not counted twice.
        const std::string rule = "------------------------------------------------";
        const size_t first = log.find(rule);
        // The message text is matched verbatim, spaces included.
        const size_t error = log.find(" ERROR : Failed to open on or more output files ");
        ASSERT_NE(first, std::string::npos) << log;
        ASSERT_NE(error, std::string::npos) << log;
        EXPECT_LT(first, error);
        EXPECT_NE(log.find(rule, error), std::string::npos) << log;
    }
    // After both failures kuids.txt keeps only its earlier line and the other SQL files are empty
    // or absent. A failure to open any file means nothing is written.
    EXPECT_EQ(out.Read("kuids.txt"), "1:2\r\n");
    EXPECT_EQ(out.Read("SQL_AssetDependencies_0.txt"), "");
}

// ---- quoting under the database's rules

// The client character sets the lexer may read a file in. In the multibyte
// ones a lead byte and its trail byte form one character, whatever the trail
// byte is (a backslash or a quote among them).
enum class Charset { SingleByte, GBK, Big5, ShiftJIS };
// Every quoting check is run under each of these readings.
constexpr Charset kCharsets[] = {Charset::SingleByte, Charset::GBK, Charset::Big5,
                                 Charset::ShiftJIS};

// Returns 2 when the byte at i and the next one form a single double-byte character in the set,
// otherwise 1. The last byte and every byte in SingleByte count as 1. For example, under GBK the
// bytes 0xB9 0x5C give 2, so that 0x5C cannot act as a backslash.
size_t CharLength(Charset set, const std::string& text, size_t i) {
    if (i + 1 >= text.size())
        return 1;
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto trail = static_cast<unsigned char>(text[i + 1]);
    bool pair = false;
    switch (set) {
    case Charset::SingleByte:
        break;
    case Charset::GBK:
        // 0x7F is excluded as a trail byte even inside the range.
        pair = lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
        break;
    case Charset::Big5:
        pair = lead >= 0xA1 && lead <= 0xF9 &&
               ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0xA1 && trail <= 0xFE));
        break;
    case Charset::ShiftJIS:
        pair = ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) &&
               trail >= 0x40 && trail <= 0xFC && trail != 0x7F;
        break;
    }
    return pair ? 2 : 1;
}

// Literals of MySQL text as its lexer reads them with backslash escapes on,
// in the given client character set: quoted texts and hex literals (X'..').
// Outside a literal only our own statement text may stand, so a double
// quote, a backtick or a comment there means a value escaped its quotes.
struct Lexed {
    // The decoded value of each literal, in the order the literals appear.
    std::vector<std::string> literals;
    std::string skeleton;  // the text with each literal replaced by '?'
    // Empty when the whole text lexed; otherwise the reason, and lexing stops at that point.
    std::string fault;
};

// Scans left to right. A hex literal X'..' is decoded two digits per byte. A quoted text is read
// with multibyte characters taken whole first, then backslash escapes, doubled quotes and the
// closing quote. Any other byte is copied to the skeleton, unless it could start a quoted name, a
// comment or an escape outside a literal, which is a fault.
Lexed LexMySQL(const std::string& text, Charset set = Charset::SingleByte) {
    Lexed out;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        // X counts as a hex prefix only at the start or after a non-alphanumeric byte. An
        // identifier ending in X just before a quote is then read as text followed by a quoted
        // literal.
        const bool hex = (c == 'X' || c == 'x') && i + 1 < text.size() && text[i + 1] == '\'' &&
                         (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1])));
        if (hex) {
            const size_t end = text.find('\'', i + 2);
            // With no closing quote the count wraps to a huge value, which substr clamps; the
            // check below then reports the fault.
            const std::string digits = text.substr(i + 2, end - (i + 2));
            if (end == std::string::npos || digits.size() % 2 != 0 ||
                digits.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
                out.fault = "bad hex literal";
                return out;
            }
            std::string value;
            for (size_t k = 0; k < digits.size(); k += 2)
                value += static_cast<char>(std::stoi(digits.substr(k, 2), nullptr, 16));
            out.literals.push_back(value);
            out.skeleton += '?';
            i = end + 1;
            continue;
        }
        if (c == '\'') {
            std::string value;
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    out.fault = "unterminated literal";
                    return out;
                }
                const char d = text[i];
                // The multibyte check comes before the escape check, so a trail byte 0x5C is part
                // of its character and cannot escape the byte after it. This is how the lexer
                // finds a quote that a byte-by-byte escaper did not protect.
                if (const size_t n = CharLength(set, text, i); n > 1) {
                    value.append(text, i, n);
                    i += n;
                } else if (d == '\\' && i + 1 < text.size()) {
                    const char e = text[i + 1];
                    switch (e) {
                    case '0':
                        value += '\0';
                        break;
                    case 'b':
                        value += '\b';
                        break;
                    case 'n':
                        value += '\n';
                        break;
                    case 'r':
                        value += '\r';
                        break;
                    case 't':
                        value += '\t';
                        break;
                    case 'Z':
                        value += '\x1a';
                        break;
                    case '%':
                        value += "\\%";
                        break;
                    case '_':
                        value += "\\_";
                        break;
                    default:
                        value += e;
                        break;
                    }
                    i += 2;
                } else if (d == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
                    value += '\'';
                    i += 2;
                } else if (d == '\'') {
                    ++i;
                    break;
                } else {
                    value += d;
                    ++i;
                }
            }
            out.literals.push_back(value);
            out.skeleton += '?';
            continue;
        }
        if (c == '"' || c == '`' || c == '#' || c == '\\' || text.compare(i, 2, "--") == 0 ||
            text.compare(i, 2, "/*") == 0) {
            out.fault = "outside a literal: " + text.substr(i, 20);
            return out;
        }
        out.skeleton += c;
        ++i;
    }
    return out;
}

// Names whose multibyte characters end in a backslash (0x5C) or stand before
// a quote: read byte by byte they are harmless, read in their own character
// set an escape after them would be swallowed.
TEST(SqlExportQuoting, MultibyteNamesCannotEndTheirLiteral) {
    // Each name is used as both title and description, and must come back as the first two
    // literals under every character set.
    const std::string names[] = {
        "\x95\x5C",  // Shift-JIS: a character ending in 0x5C
        "\x83\x5C'; DROP TABLE Asset; -- ",
        "\xA5\x5C\\",              // Big5, then a backslash of its own
        "\xB9\x5C' OR '1'='1",     // GBK
        "\x81'",                   // a lead byte before a quote
        "plain O'Brien \\ ascii",  // stays a quoted text
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        OutputRoot out;
        Soup batch;
        AddRecord(batch, 0,
                  Record(KUID(123, 456, 0), Info(name.c_str(), "", "", "", 0, 0), Soup(),
                         name.c_str(), {}));
        WriteSQLBatch(batch, 0, out.Root());
        const std::string text = out.Read("SQL_Asset_0.txt");
        // The same file is lexed under every character set. The values must survive whichever set
        // the server uses to read the file.
        for (const Charset set : kCharsets) {
            const Lexed lexed = LexMySQL(text, set);
            ASSERT_EQ(lexed.fault, "") << static_cast<int>(set);
            ASSERT_GE(lexed.literals.size(), 2u) << static_cast<int>(set);
            EXPECT_EQ(lexed.literals[0], name) << static_cast<int>(set);
            EXPECT_EQ(lexed.literals[1], name) << static_cast<int>(set);
            // The injected statement text must stay inside a literal and never reach the skeleton.
            EXPECT_EQ(lexed.skeleton.find("DROP"), std::string::npos);
        }
        // The quoting rule inferred here: names with any byte at or above 0x80 are written as hex
        // literals, and pure ASCII names as quoted text.
        const bool ascii = std::all_of(name.begin(), name.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        EXPECT_EQ(text.find(",Title=X'") != std::string::npos, !ascii) << text;
    }
}

// Builds 0 to maxLength bytes, each drawn evenly from four kinds: SQL-special characters, any
// byte, a high byte (0x80 to 0xFF) or a lower-case letter. Lead/trail byte pairs and quotes next
// to them are therefore common.
std::string RandomText(std::mt19937& rng, size_t maxLength) {
    static const char kSpecial[] = {'\'', '"', '\\', '\r', '\n', '\0', '%', '_', '#', '-', ';'};
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<int> kind(0, 3), byte(0, 255), special(0, sizeof kSpecial - 1);
    std::string s;
    for (size_t n = length(rng); n > 0; --n) {
        switch (kind(rng)) {
        case 0:
            s += kSpecial[special(rng)];
            break;
        case 1:
            s += static_cast<char>(byte(rng));
            break;
        case 2:
            s += static_cast<char>(0x80 + byte(rng) % 0x80);
            break;
        default:
            s += static_cast<char>('a' + byte(rng) % 26);
            break;
        }
    }
    return s;
}

// As the record keeps a text: up to its first NUL.
std::string Stored(const std::string& s) { return s.substr(0, s.find('\0')); }

// Random records are written and lexed back. Each file's skeleton and literals must equal the
// expected ones under every character set. The seed is traced so that a failing run can be
// repeated.
TEST(SqlExportQuoting, EveryValueStaysInsideItsQuotes) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int round = 0; round < 40; ++round) {
        OutputRoot out;
        Soup batch;
        std::vector<std::string> update, child, deps, cats, elements;
        std::string updateSkeleton, childSkeleton, depsSkeleton, catsSkeleton, elementsSkeleton;
        // The expected literals and skeletons are built alongside the records, in the same order
        // the writer emits them.
        for (uint32_t r = 0; r < 6; ++r) {
            // Half the KUID texts are valid "u:c:v", half any bytes after a quote.
            std::string k;
            int32_t version = 0;
            // A valid KUID has a user id of 1 to 1000 and a version of 1 to 127, so it always gets
            // a Version value and a child link. A random text starts with a quote to probe the
            // quoting of the KUID itself.
            if (rng() % 2) {
                version = 1 + static_cast<int32_t>(rng() % 127);
                k = std::to_string(rng() % 1000 + 1) + ":" + std::to_string(rng() % 1000) + ":" +
                    std::to_string(version);
            } else {
                k = "'" + RandomText(rng, 12);
            }
            const std::string title = RandomText(rng, 30), description = RandomText(rng, 60),
                              path = RandomText(rng, 10);
            Soup record, asset, depList, catList, elementList;
            record.SetNamedText("kuid", k);
            asset.SetNamedText("title", title);
            asset.SetNamedText("description", description);
            asset.SetNamedText("downloadpath", path);
            record.SetNamedSoup("asset", asset);
            const std::string ks = Stored(k);
            // Only a valid KUID text gives a nonzero Version; every random text gives 0 and no
            // child link.
            const std::string v = version && ks == k ? std::to_string(version) : "0";
            // The expected literals follow the skeleton's ? marks in order: title, description,
            // path, the two status and download texts, the KUID, and the status text again in the
            // WHERE clause.
            update.insert(update.end(), {Stored(title), Stored(description), Stored(path), "AVL",
                                         "V10", ks, "FAK"});
            updateSkeleton +=
                "UPDATE Asset SET AssetTypeID=0,ProductID=198,Title=?,Description=?,"
                "DownloadPath=?,FileSize=0,Version=" +
                v +
                ",AssetStatusID=?,AssetDownloadID=?,LastUpdated=NOW(),"
                "ProductVersion=0.0 WHERE KUID=? AND AssetStatusID=?; \r\n";
            // Shared row form for dependency, category and element rows: the KUID, the download
            // id, then the value as a quoted literal.
            const std::string row =
                "((SELECT AssetID FROM Asset WHERE KUID = ? AND "
                "AssetDownloadID=?), ?), \r\n";
            // The link goes to the next lower version, or to the two-part text for version 1. For
            // example, "5:6:2" links to "5:6:1" and "5:6:1" links to "5:6".
            if (v != "0") {
                const size_t colon = ks.rfind(':');
                child.insert(
                    child.end(),
                    {ks, "V10",
                     ks.substr(0, colon) + (version > 1 ? ":" + std::to_string(version - 1) : "")});
                childSkeleton +=
                    "((SELECT AssetID FROM Asset WHERE KUID = ? AND "
                    "AssetDownloadID=?), (SELECT AssetID from Asset WHERE KUID = ?)), \r\n";
            }
            // Zero to three dependencies per record; each adds one row of three literals.
            for (uint32_t i = 0, n = rng() % 4; i < n; ++i) {
                const std::string d = RandomText(rng, 8);
                depList.SetNamedText(TagName::Intern(std::to_string(i)), d);
                deps.insert(deps.end(), {ks, "V10", Stored(d)});
                depsSkeleton += row;
            }
            for (uint32_t i = 0, n = rng() % 4; i < n; ++i) {
                // Any 32-bit id, negative ones included, is expected as its decimal text inside
                // quotes, not as a bare number.
                const int32_t id = static_cast<int32_t>(rng());
                catList.SetNamedInt(TagName::Intern(std::to_string(i)), id);
                cats.insert(cats.end(), {ks, "V10", std::to_string(id)});
                catsSkeleton += row;
            }
            for (uint32_t i = 0, n = rng() % 4; i < n; ++i) {
                const std::string e = RandomText(rng, 8);
                elementList.SetNamedText(TagName::Intern(std::to_string(i)), e);
                elements.insert(elements.end(), {ks, "V10", Stored(e)});
                elementsSkeleton += row;
            }
            record.SetNamedSoup("deps", depList);
            record.SetNamedSoup("cats", catList);
            record.SetNamedSoup("cat_els", elementList);
            AddRecord(batch, r, record);
        }
        WriteSQLBatch(batch, 0, out.Root());

        // Ties each output file to its header line and to the expected literals and skeleton built
        // above. The Asset file has no header because it consists of UPDATE statements only.
        struct File {
            const char* name;
            const char* head;
            const std::vector<std::string>& literals;
            const std::string& skeleton;
        } files[] = {
            {"SQL_Asset_0.txt", "", update, updateSkeleton},
            {"SQL_AssetChild_0.txt", "INSERT INTO AssetChild (AssetID,ChildID) VALUES \r\n", child,
             childSkeleton},
            {"SQL_AssetDependencies_0.txt",
             "INSERT INTO AssetKUIDDependency (AssetID,KUID) VALUES \r\n", deps, depsSkeleton},
            {"SQL_AssetCategories_0.txt",
             "INSERT INTO Asset_AssetCategory_Rels (AssetID,AssetCategoryID) VALUES \r\n", cats,
             catsSkeleton},
            {"SQL_AssetCategoryElements_0.txt",
             "INSERT INTO Asset_CategoryElement_Rels (AssetID,CategoryElementID) VALUES \r\n",
             elements, elementsSkeleton},
        };
        // Every file under every character set must lex without a fault. Its skeleton must be
        // exactly the header plus the expected statements, and its literals must match one for
        // one.
        for (const File& f : files)
            for (const Charset set : kCharsets) {
                const Lexed lexed = LexMySQL(out.Read(f.name), set);
                ASSERT_EQ(lexed.fault, "") << f.name << " in set " << static_cast<int>(set);
                EXPECT_EQ(lexed.skeleton, f.head + f.skeleton) << f.name;
                EXPECT_EQ(lexed.literals, f.literals) << f.name;
            }
    }
}

}  // namespace
