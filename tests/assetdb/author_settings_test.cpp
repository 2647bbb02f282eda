// The author-name cache and the settings and local-data requests against
// the test peer.
#include "assetdb/author_cache.h"
#include "assetdb/service_settings.h"
#include "assetdb/settings_requests.h"
#include "tags/binary_format.h"
#include "tests/assetdb/peer_fixture.h"

using namespace wire;
using peer::Frame;

namespace {

// Each test runs against the test peer. TearDown takes one copy of the peer's errors before it
// reports them.
class AuthorSettingsTest : public peer::PeerTest {
protected:
    void TearDown() override {
        std::vector<std::string> errors = Errors();
        EXPECT_TRUE(errors.empty()) << errors.front();
        PeerTest::TearDown();
    }
    // The requests 90 sent for one user id.
    size_t AuthorRequests(int32_t userId) {
        Bytes b;
        Put32(b, uint32_t(userId));
        size_t n = 0;
        for (const Frame& f : FramesWithCode(90))
            n += f.payload == Hex(b);
        return n;
    }
};

// The helper expects the lookup to succeed, returns the name as a std::string, and passes the
// second id out only when a pointer is given.
std::string Name(int32_t userId, int32_t* second = nullptr) {
    int32_t s = 0;
    Nimb::PString name;
    EXPECT_TRUE(LookupAuthor(userId, s, name));
    if (second)
        *second = s;
    return name.c_str();
}

// Every id in this list is answered locally with second id -1. That is why neither request 90 nor
// request 94 appears after the Barrier.
TEST_F(AuthorSettingsTest, FixedNamesNeedNoRequest) {
    struct Case {
        int32_t id;
        const char* name;
    } cases[] = {{0, "-"},      {-2, "unknown"}, {-5, "Ostik"},
                 {-1, "Ostik"}, {523, "Ostik"},  {565830, "Ostik"}};
    for (const Case& c : cases) {
        int32_t second = 0;
        EXPECT_EQ(Name(c.id, &second), c.name) << c.id;
        EXPECT_EQ(second, -1) << c.id;
    }
    Nimb::PString name;
    EXPECT_TRUE(VADGetAuthorName(523, name));
    EXPECT_TRUE(VADIsUserIdValid(-1));
    EXPECT_FALSE(VADIsUserIdValid(-2));
    Barrier();
    EXPECT_TRUE(FramesWithCode(90).empty());
    EXPECT_TRUE(FramesWithCode(94).empty());
}

TEST_F(AuthorSettingsTest, EachIdIsAskedOnceWhenItsAnswerCanBeKept) {
    int32_t second = 0;
    EXPECT_EQ(Name(1000, &second), "alice");
    EXPECT_EQ(second, 77);
    EXPECT_EQ(Name(1000), "alice");
    EXPECT_EQ(AuthorRequests(1000), 1u);

    // A name with second id -1 still makes two known parts: kept.
    EXPECT_EQ(Name(1001), "bob");
    EXPECT_EQ(Name(1001), "bob");
    EXPECT_EQ(AuthorRequests(1001), 1u);

    // No name and no second id: nothing kept, so each lookup asks.
    Nimb::PString name;
    EXPECT_FALSE(VADGetAuthorName(1002, name));
    EXPECT_FALSE(VADGetAuthorName(1002, name));
    EXPECT_EQ(AuthorRequests(1002), 2u);

    // A second user of the same name empties the indexes; the first is asked again.
    EXPECT_EQ(Name(2000), "twin");
    EXPECT_EQ(Name(2001), "twin");
    EXPECT_EQ(Name(2001), "twin");
    EXPECT_EQ(AuthorRequests(2001), 1u);
    EXPECT_EQ(Name(2000), "twin");
    EXPECT_EQ(AuthorRequests(2000), 2u);
}

TEST_F(AuthorSettingsTest, UserIdValidity) {
    EXPECT_TRUE(VADIsUserIdValid(1000));
    EXPECT_FALSE(VADIsUserIdValid(1003));
    // Validity is request 94: the 32-bit id and then the byte 1.
    Bytes b;
    Put32(b, 1003);
    Put8(b, 1);
    EXPECT_EQ(FramesWithCode(94).back().payload, Hex(b));
    VADCloseDatabase();
    // Without a link, validity defaults to true, unlike the name lookup.
    EXPECT_TRUE(VADIsUserIdValid(1003));
    // An unknown id without a link gives the empty name and is not kept.
    EXPECT_EQ(Name(4242), "");
}

TEST_F(AuthorSettingsTest, SettingsSoups) {
    EXPECT_STREQ(VADGetSettingString(Nimb::PString("internet"), Nimb::PString("language")).c_str(),
                 "german");
    // Reading a setting is request 102, which sends the group text and the key text.
    Bytes get;
    PutText(get, "internet");
    PutText(get, "language");
    EXPECT_EQ(FramesWithCode(102).back().payload, Hex(get));

    Soup soup;
    soup.EnsureContainer();
    soup.SetNamedInt("max_backup_folders", 5);
    soup.SetNamedText("owner", "ann");
    std::string tree;
    ASSERT_TRUE(WriteBinarySoup(soup, tree));
    // The save takes the soup, leaving the caller's soup null. Its body is the group text followed
    // by the binary tree, and frame id 0 marks it as one-way.
    EXPECT_TRUE(VADSaveSettings(Nimb::PString("developer"), soup));
    EXPECT_TRUE(soup.IsNull());
    Soup back = VADLoadSettings(Nimb::PString("developer"));
    ASSERT_FALSE(back.IsNull());
    EXPECT_EQ(back.GetNamedInt("max_backup_folders", 0), 5);
    EXPECT_EQ(back.GetNamedText("owner"), "ann");
    Bytes save;
    PutText(save, "developer");
    save.insert(save.end(), tree.begin(), tree.end());
    EXPECT_EQ(FramesWithCode(101).back().payload, Hex(save));
    EXPECT_EQ(FramesWithCode(101).back().id, 0);

    EXPECT_TRUE(
        VADSetSettingInt(Nimb::PString("developer"), Nimb::PString("max_backup_folders"), 9));
    EXPECT_STREQ(
        VADGetSettingString(Nimb::PString("developer"), Nimb::PString("max_backup_folders"))
            .c_str(),
        "9");
    // Setting an int is request 105: the group, the key and the 32-bit value. Reading the value
    // back as a string then gives "9".
    Bytes set;
    PutText(set, "developer");
    PutText(set, "max_backup_folders");
    Put32(set, 9);
    EXPECT_EQ(FramesWithCode(105).back().payload, Hex(set));

    // A null soup is saved as an empty tree.
    Soup none;
    VADSaveSettings(Nimb::PString("packages"), none);
    Barrier();
    // For a null soup, the body after the group is the four-byte tag "OCS$" followed by three
    // 32-bit values.
    Bytes empty;
    PutText(empty, "packages");
    for (char c : std::string("OCS$"))
        empty.push_back(uint8_t(c));
    Put32(empty, 1);
    Put32(empty, 0);
    Put32(empty, 0);
    EXPECT_EQ(FramesWithCode(101).back().payload, Hex(empty));
    EXPECT_EQ(VADLoadSettings(Nimb::PString("packages")).CountTags(), 0u);

    VADCloseDatabase();
    EXPECT_TRUE(
        VADGetSettingString(Nimb::PString("internet"), Nimb::PString("language")).IsEmpty());
    EXPECT_TRUE(VADLoadSettings(Nimb::PString("internet")).IsNull());
}

TEST_F(AuthorSettingsTest, ContentServiceHostIsASetting) {
    // The host comes from the internet settings under kVADContentServiceHostKey, and falls back to
    // the default while that key is unset.
    EXPECT_STREQ(VADContentServiceHost().c_str(), kVADDefaultContentServiceHost);
    Soup internet = VADLoadSettings(Nimb::PString("internet"));
    ASSERT_FALSE(internet.IsNull());
    internet.SetNamedText(kVADContentServiceHostKey, "content.example.test");
    VADSaveSettings(Nimb::PString("internet"), internet);
    EXPECT_STREQ(VADContentServiceHost().c_str(), "content.example.test");
}

TEST_F(AuthorSettingsTest, LocalDataUsesLowerCaseKeys) {
    const KUID owner(100, 1, 0);
    Soup data;
    data.EnsureContainer();
    data.SetNamedInt("score", 42);
    VADSetLocalData(owner, Nimb::PString("HighScore"), data);
    // Both spellings find the data, because the key is lower-cased before it is sent.
    for (const char* key : {"highscore", "HighScore"}) {
        Soup back = VADGetLocalData(owner, Nimb::PString(key));
        ASSERT_FALSE(back.IsNull()) << key;
        EXPECT_EQ(back.GetNamedInt("score", 0), 42) << key;
    }
    // Every request 121 and 122 frame must begin with the owner KUID and the lower-cased key.
    Bytes head;
    PutKUID(head, 100, 1, 0);
    PutText(head, "highscore");
    for (int32_t code : {121, 122}) {
        for (const Frame& f : FramesWithCode(code))
            EXPECT_EQ(f.payload.substr(0, head.size() * 2), Hex(head)) << code;
    }
    // Request 121 is the read, so the two lookups above make two frames. Request 122 is the write.
    EXPECT_EQ(FramesWithCode(121).size(), 2u);

    // An empty key sends nothing.
    VADSetLocalData(owner, Nimb::PString(), data);
    EXPECT_TRUE(VADGetLocalData(owner, Nimb::PString()).IsNull());
    Barrier();
    EXPECT_EQ(FramesWithCode(122).size(), 1u);
    EXPECT_EQ(FramesWithCode(121).size(), 2u);
}

}  // namespace
