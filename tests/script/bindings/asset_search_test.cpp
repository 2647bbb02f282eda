// The asset lists and searches of VelmarScriptBase against the daemon test
// peer: the filters they send and the warning of an empty list.
#include <memory>

#include "assetdb/asset_filter.h"
#include "context_peer_fixture.h"
#include "tests/assetdb/wire_bytes.h"

namespace bindings_test {
namespace {

// Each function returns only the size of the result. The searches themselves are checked through
// the filters they send.
constexpr const char* kSearches = R"(
  public int List(string kind) { return VelmarScriptBase.GetAssetList(kind).size(); }
  public int ListIn(string kind, string categories) {
    return VelmarScriptBase.GetAssetList(kind, categories).size();
  }
  public int Search(string text, bool local) { return VelmarScriptBase.SearchAssets(text, local).size(); }
  public int Updated() { return VelmarScriptBase.FindUpdatedAssets().size(); }
)";

class AssetSearch : public ContextPeerTest {
protected:
    // A script string in the Velmar context, passed to a call as its handle.
    std::uint32_t Text(const char* text) {
        return script_host::ScriptHost::String(velmar_.get(), text);
    }
    // The text form of the filter of each search request sent.
    std::vector<std::string> Filters() {
        Barrier();
        std::vector<std::string> out;
        for (const peer::Frame& frame : FramesWithCode(2)) {
            wire::Bytes bytes;
            // The payload is hex text with two digits per byte, so "0aff" gives 0x0a, 0xff. An odd
            // trailing digit is skipped by the i + 1 bound.
            for (std::size_t i = 0; i + 1 < frame.payload.size(); i += 2)
                bytes.push_back(
                    static_cast<std::uint8_t>(std::stoi(frame.payload.substr(i, 2), nullptr, 16)));
            Nimb::DynamicBuffer buffer;
            TBuffer stream(&buffer, false);
            stream.Write(bytes.data(), bytes.size());
            // The stream is rewound so the element is read from the first byte written.
            stream.Seek(0, TStream::kFromStart);
            std::unique_ptr<VADFilterElement> element = ReadFilterElement(stream);
            // A payload that does not parse is recorded as a marker, so the comparison shows it
            // instead of stopping the test.
            out.push_back(element ? element->GetText().c_str() : "<unreadable>");
        }
        return out;
    }
};

TEST_F(AssetSearch, AnUnknownKindSearchesNothingAndWarnsWithTheLowerCasedKind) {
    ASSERT_NE(NewProbe(kSearches), nullptr);
    script_host::Outcome out = Call("$int@Probe::List(string)", {Text("NoSuchKind")});
    ASSERT_TRUE(out.ok) << out.result;
    EXPECT_EQ(out.value, 0u);
    EXPECT_EQ(Logged("World.GetAssetList> warning: found zero assets of type 'nosuchkind'"), 1);
    // The unknown kind sends no search request at all.
    EXPECT_TRUE(Filters().empty());
}

TEST_F(AssetSearch, TheSearchesSendTheirFilterGroups) {
    ASSERT_NE(NewProbe(kSearches), nullptr);
    ASSERT_TRUE(Call("$int@Probe::List(string)", {Text("TrainCar")}).ok);
    ASSERT_TRUE(Call("$int@Probe::ListIn(string,string)", {Text("traincar"), Text("bd;ind")}).ok);
    ASSERT_TRUE(Call("$int@Probe::Search(string,bool)", {Text("Steam"), 1}).ok);
    ASSERT_TRUE(Call("$int@Probe::Search(string,bool)", {Text("Steam"), 0}).ok);
    ASSERT_TRUE(Call("$int@Probe::Updated()").ok);
    // The warning comes twice, from List and from ListIn, since the peer returns no assets.
    EXPECT_EQ(Logged("found zero assets of type 'traincar'"), 2);
    const std::string listed =
        "local:(true), locally-available:(true), locally-enabled:(true), "
        "listing-privilege:(true), group:(obsolete:(true)), compatible:(true), ";
    const std::string searched =
        "listing-privilege:(true), group:(obsolete:(true)), compatible:(true), "
        "category-list:(Steam)";
    // One filter per call, in call order. The categories "bd;ind" become #BD;#IND, appended to the
    // kind's TR;TV;LOC;ELEC, and only the plain list adds the faulty group. The local search adds
    // the three local conditions that the other search lacks.
    EXPECT_EQ(Filters(),
              (std::vector<std::string>{
                  listed + "group:(faulty:(true)), category-list:(TR;TV;LOC;ELEC)",
                  listed + "category-list:(TR;TV;LOC;ELEC;#BD;#IND)",
                  "local:(true), locally-available:(true), locally-enabled:(true), " + searched,
                  searched,
                  "local:(true), group:(obsolete:(true)), group:(up-to-date:(true))",
              }));
}

}  // namespace
}  // namespace bindings_test
