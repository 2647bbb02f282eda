// Archive requests and the client-side install of a package entry, against
// the daemon test peer with scripted handle replies that point into a
// scratch folder.
#include "assetdb/archive_requests.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assetdb/asset_requests.h"
#include "assetdb/daemon_link.h"
#include "assetdb/interface_text.h"
#include "assetdb/transactions.h"
#include "engine/kernel/file.h"
#include "foundation/data/file_utils.h"
#include "foundation/data/property.h"
#include "foundation/data/results_log.h"
#include "platform/file_system.h"
#include "tags/binary_format.h"
#include "tags/text_format.h"
#include "tests/assetdb/vad_peer_fixture.h"
#include "tests/assetdb/wire_bytes.h"

using namespace wire;

namespace {

// Builds the hex of a scripted handle reply: a 64-bit handle of 77, the KUID when withKUID is set,
// an empty text and the folder path. The revert check in FailedWritesRevert expects the same 77
// back.
std::string HandleReply(bool withKUID, const KUID& kuid, const std::string& folder) {
    Bytes b;
    Put64(b, 77);
    if (withKUID)
        PutKUID(b, kuid.userId, kuid.contentId, kuid.version);
    PutText(b, "");
    PutText(b, folder);
    return Hex(b);
}

// Builds a package entry: tags read from text, one raw file "shed.im" holding 15 bytes, the given
// compression name and a files checksum. With goodDsid false the Dsid is set to "1:1" after the
// checksum, and the install test expects a different tail on the code 34 frame.
CDPAsset MakeEntry(const KUID& kuid, const char* compression, bool goodDsid) {
    CDPAsset entry;
    const std::string text = "kuid " + std::string(kuid.GetTagString().c_str()) +
                             "\nkind \"Scenery\"\nname \"Shed_1\"\n";
    // ReadTextSoup clears the entry's soup before reading the three lines, with utf8 true so the
    // name is taken as UTF-8.
    ReadTextSoup(entry.GetSoup(), text.data(), text.size(), true);
    Soup files;
    const std::string bytes = "mesh bytes here";
    files.EnsureContainer();
    files.Chunk()->AddTag(
        TagName("shed.im"),
        TDBDataTag::Create(TagRaw, OCSRawData::MakeCopy(uint32_t(bytes.size()), bytes.data())));
    entry.GetSoup().SetNamedSoup(CDPTags::Files, files);
    entry.GetSoup().SetNamedText(CDPTags::Compression, compression);
    // The checksum is taken once the files and the compression are in place; the Dsid change below
    // comes after it.
    entry.UpdateFilesChecksum();
    if (!goodDsid)
        entry.GetSoup().SetNamedText(CDPTags::Dsid, "1:1");
    return entry;
}

// True when any message has exactly this severity and contains key somewhere in its text.
bool HasMessage(ResultsLog& log, int32_t severity, const char* key) {
    for (uint32_t i = 0; i < log.GetMessageCount(); ++i) {
        ResultsLog::Message m = log.GetMessage(i);
        if (m.severity == severity && std::string(m.text.Text()).find(key) != std::string::npos)
            return true;
    }
    return false;
}

class EntryInstallTest : public ::testing::Test {
protected:
    void Open(VADPeer& peer) { ASSERT_NO_FATAL_FAILURE(OpenPeerLink(peer)); }
    void TearDown() override { VADCloseDatabase(); }
    std::string Tail(VADPeer& peer, int code) {
        for (const auto& f : peer.Frames())
            if (f.code == code)
                return f.payload.substr(f.payload.size() > 8 ? f.payload.size() - 8 : 0);
        return "<none>";
    }
    // True when any recorded frame has the code.
    bool Sent(VADPeer& peer, int code) {
        for (const auto& f : peer.Frames())
            if (f.code == code)
                return true;
        return false;
    }
};

}  // namespace

TEST_F(EntryInstallTest, NewAssetIsCreatedWrittenAndCommitted) {
    // Runs twice with separate folders: once with the entry's own Dsid and once with "1:1" written
    // over it.
    for (bool good : {true, false}) {
        const std::string folder =
            "/tmp/velmar-install-" + std::to_string(getpid()) + (good ? "-a" : "-b");
        std::filesystem::remove_all(folder);
        const KUID kuid(300, 1, 0);
        // Code 35 is answered with a handle reply that carries the KUID and points at the folder.
        VADPeer peer("{\"requests\": {\"35\": [{\"reply\": \"" + HandleReply(true, kuid, folder) +
                     "\"}]}}");
        Open(peer);
        CDPAsset entry = MakeEntry(kuid, "", good);
        ResultsLog log;
        bool committed = false;
        // A new asset is expected to be written as config.chump rather than config.txt, with the
        // raw file beside it, and the last four bytes of its code 34 frame depend on the Dsid.
        EXPECT_EQ(VADInstallAssetWithPrompts(entry, log, 6, committed), kuid);
        EXPECT_TRUE(HasMessage(log, 4, "installed")) << good;
        EXPECT_TRUE(std::filesystem::exists(folder + "/config.chump"));
        EXPECT_FALSE(std::filesystem::exists(folder + "/config.txt"));
        std::ifstream in(folder + "/shed.im");
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), "mesh bytes here");
        // Checks that the link is still ready before the recorded frames are inspected.
        ASSERT_TRUE(VADIsReady());
        EXPECT_TRUE(Sent(peer, 35));
        EXPECT_EQ(Tail(peer, 34), good ? "06000000" : "00000000");
        VADCloseDatabase();
        std::filesystem::remove_all(folder);
    }
}

TEST_F(EntryInstallTest, LocalAssetIsRewrittenWithoutCommit) {
    const std::string folder = "/tmp/velmar-install-" + std::to_string(getpid()) + "-local";
    std::filesystem::create_directories(folder);
    // A file left over in the folder; the install is expected to remove it.
    std::ofstream(folder + "/stale.txt") << "old";
    const KUID kuid(100, 1, 0);  // local in the peer's table
    // For an asset that is local in the peer's table the scripted request is code 30, and its
    // reply carries no KUID.
    VADPeer peer("{\"requests\": {\"30\": [{\"reply\": \"" + HandleReply(false, kuid, folder) +
                 "\"}]}}");
    Open(peer);
    CDPAsset entry = MakeEntry(kuid, "", true);
    ResultsLog log;
    bool committed = false;
    // The scope lasts to the end of the test, so it covers the install that removes stale.txt.
    UnrestrictedDeleteScope scope;
    EXPECT_EQ(VADInstallAssetWithPrompts(entry, log, 6, committed), kuid);
    EXPECT_TRUE(std::filesystem::exists(folder + "/config.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/stale.txt"));
    ASSERT_TRUE(VADIsReady());
    // A local asset is rewritten as config.txt and no code 34 frame is sent.
    EXPECT_FALSE(Sent(peer, 34));
    std::filesystem::remove_all(folder);
}

TEST_F(EntryInstallTest, FailedWritesRevert) {
    // Interface texts that show the message's fields.
    std::string texts;
    // The scratch folder becomes both the working directory and the "data" substitution, so the
    // two templates written below are the interface texts the failure message uses.
    ASSERT_EQ(platform::fs::make_temp_directory("velmar-texts-", texts), 0);
    std::ofstream(texts + "/InterfaceText.txt")
        << "$vad_failed_install \"failed $(asset_kuid): $(reason_text)\"\n$vad_installed "
           "\"installed $(asset_kuid)\"\n";
    const std::string previous = platform::fs::current_directory();
    ASSERT_EQ(platform::fs::change_directory(texts), 0);
    Nimb::File::Subst("data", (texts + "/").c_str(), true);
    // Drops any interface texts read earlier so the new file is the one used.
    InterfaceTextDB::Invalidate();

    const KUID kuid(300, 2, 0);
    const std::string tag = kuid.GetTagString().c_str();
    // One case names a compression the install does not know, and the other puts a folder with
    // something inside it where config.chump must be written. Both are expected to fail with their
    // own reason text.
    struct Case {
        const char* name;
        const char* compression;
        bool blockConfig;  // a folder stands where the configuration goes
        std::string reason;
    } cases[] = {
        {"files in an unknown form", "zip", false, "Unknown compression format."},
        {"configuration not saved", "", true, "Unable to write content files to disk"},
    };
    for (const auto& c : cases) {
        const std::string folder = "/tmp/velmar-install-" + std::to_string(getpid()) + "-fail";
        std::filesystem::remove_all(folder);
        if (c.blockConfig)
            std::filesystem::create_directories(folder + "/config.chump/x");
        VADPeer peer("{\"requests\": {\"35\": [{\"reply\": \"" + HandleReply(true, kuid, folder) +
                     "\"}]}}");
        Open(peer);
        CDPAsset entry = MakeEntry(kuid, c.compression, true);
        ResultsLog log;
        bool committed = false;
        // A failed install returns NULL_KUID and logs one error: the template filled in with the
        // tag string and the reason, plus an unnamed asset-id property equal to the KUID.
        EXPECT_EQ(VADInstallAssetWithPrompts(entry, log, 6, committed), NULL_KUID) << c.name;
        ASSERT_EQ(log.GetMessageCount(), 1u) << c.name;
        const ResultsLog::Message m = log.GetMessage(0);
        EXPECT_EQ(m.severity, ResultsLog::kError) << c.name;
        EXPECT_EQ(std::string(m.text.Text()), "failed " + tag + ": " + c.reason) << c.name;
        ASSERT_FALSE(m.property.IsNull()) << c.name;
        ASSERT_EQ(m.property->GetType(), VelmarProperty::kTypeAssetID) << c.name;
        EXPECT_EQ(static_cast<VelmarPropertyAssetID*>(m.property.Get())->GetValue(), kuid)
            << c.name;
        EXPECT_TRUE(m.property->GetName().IsEmpty()) << c.name;
        // Reverted with argument 1 on the handle; never committed or marked.
        ASSERT_TRUE(VADIsReady());
        // The expected revert body is the handle 77 followed by a 32-bit 1, and exactly one code
        // 33 frame may carry it.
        Bytes revert;
        Put64(revert, 77);
        Put32(revert, 1);
        std::vector<std::string> reverts;
        for (const auto& f : peer.Frames())
            if (f.code == 33)
                reverts.push_back(f.payload);
        EXPECT_EQ(reverts, std::vector<std::string>{Hex(revert)}) << c.name;
        // A failed install sends no code 34 or code 50 frame.
        EXPECT_FALSE(Sent(peer, 34)) << c.name;
        EXPECT_FALSE(Sent(peer, 50)) << c.name;
        VADCloseDatabase();
        std::filesystem::remove_all(folder);
    }
    // Restores the working directory, removes the substitution and drops the cached texts, so
    // later tests do not see these templates.
    EXPECT_EQ(platform::fs::change_directory(previous), 0);
    Nimb::File::Subst("data", nullptr, false);
    InterfaceTextDB::Invalidate();
    std::filesystem::remove_all(texts);
}

TEST_F(EntryInstallTest, InstallFromPath) {
    // The reply is a KUID followed by a byte of 1; with it the call is expected to return that
    // KUID and set ok to true.
    Bytes reply;
    PutKUID(reply, 600, 7, 0);
    Put8(reply, 1);
    Bytes results;  // one warning for the transaction's log, sent before the reply
    // The 32-bit fields and the text below make up one results record; the test expects it as the
    // log's only message, "converted".
    Put32(results, 0);
    Put32(results, 1);
    Put32(results, 2);
    PutText(results, "converted");
    Put32(results, 0);
    // The first code 39 request gets a scripted sequence: a note of kind 3 whose payload begins
    // with the transaction id, a question, a wait of 150, and then the reply. The second code 39
    // request gets an empty reply.
    const std::string script =
        "{\"requests\": {\"39\": [[{\"note\": 3, \"payload\": \"@ID@" + Hex(results) +
        "\"}, {\"question\": \"replace?\"}, {\"wait_for\": 150}, {\"reply\": \"" + Hex(reply) +
        "\"}], {\"reply\": \"\"}]}}";
    std::string patched = script;
    Bytes id;
    Put32(id, 50);
    // Puts the hex of 50 in place of the "@ID@" mark; the note must carry the id that
    // VADSetNextTransactionIdForTest gives the transaction, so that its warning reaches this log.
    patched.replace(patched.find("@ID@"), 4, Hex(id));
    VADPeer peer(patched);
    Open(peer);

    // Records the question it is asked and answers 1.
    struct Handler : VADPromptHandler {
        int32_t Question(const Nimb::String& q, Nimb::String&, const KUID&, int32_t) override {
            asked = q.Text();
            return 1;
        }
        std::string asked;
    } handler;
    // Set before the call so that the install's transaction takes id 50, the id in the scripted
    // note.
    VADSetNextTransactionIdForTest(50);
    ResultsLog log;
    bool ok = false;
    EXPECT_EQ(VADInstallFromPath(Nimb::String("/src/my asset"), &log, 2, ok, &handler),
              KUID(600, 7, 0));
    EXPECT_TRUE(ok);
    EXPECT_EQ(handler.asked, "replace?");
    ASSERT_EQ(log.GetMessageCount(), 1u);
    EXPECT_STREQ(log.GetMessage(0).text.Text(), "converted");

    // A reply without fields: the NULL KUID, and the out bool written false.
    ok = true;
    EXPECT_EQ(VADInstallFromPath(Nimb::String("/src/other"), nullptr, 0, ok, nullptr), NULL_KUID);
    EXPECT_FALSE(ok);

    ASSERT_TRUE(VADIsReady());
    std::vector<std::string> bodies;
    for (const auto& f : peer.Frames())
        if (f.code == 39)
            bodies.push_back(f.payload);
    // Each expected body is the path text, the 32-bit level argument and a final byte. The byte is
    // 1 for the first call and 0 for the second, and the two calls differ both in the handler and
    // in the log they pass.
    Bytes first, second;
    PutText(first, "/src/my asset");
    Put32(first, 2);
    Put8(first, 1);
    PutText(second, "/src/other");
    Put32(second, 0);
    Put8(second, 0);
    EXPECT_EQ(bodies, (std::vector<std::string>{Hex(first), Hex(second)}));

    // No link: nothing written to the out bool, the link's text in the log.
    VADCloseDatabase();
    ResultsLog closed;
    ok = true;
    EXPECT_EQ(VADInstallFromPath(Nimb::String("/src/x"), &closed, 0, ok, nullptr), NULL_KUID);
    EXPECT_TRUE(ok);
    ASSERT_EQ(closed.GetMessageCount(), 1u);
    EXPECT_STREQ(closed.GetMessage(0).text.Text(), kVADTextNotOpen);
}

TEST_F(EntryInstallTest, GetAssetArchive) {
    const KUID kuid(600, 8, 0);
    CDPAsset sent = MakeEntry(kuid, "", true);
    std::string tree;
    // The tree is written in binary form; the cut copy keeps only its first half, so reading it
    // back must fail.
    ASSERT_TRUE(WriteBinarySoup(sent.GetSoup(), tree));
    const Bytes whole(tree.begin(), tree.end());
    const Bytes cut(tree.begin(), tree.begin() + long(tree.size() / 2));
    // The three code 48 replies are used in order: the whole tree, the half tree, then an empty
    // reply.
    VADPeer peer("{\"requests\": {\"48\": [{\"reply\": \"" + Hex(whole) + "\"}, {\"reply\": \"" +
                 Hex(cut) + "\"}, {\"reply\": \"\"}]}}");
    Open(peer);

    CDPAsset entry = VADGetAssetArchive(kuid, nullptr, 3);
    EXPECT_EQ(entry.GetSoup().GetNamedKUID(CDPTags::Kuid, NULL_KUID), kuid);
    EXPECT_TRUE(entry.VerifyFilesChecksum());
    EXPECT_TRUE(entry.GetCompression().IsEmpty());
    ASSERT_FALSE(entry.GetFiles().IsNull());
    // 15 is the length of "mesh bytes here".
    EXPECT_EQ(entry.GetFiles().GetNamedRawData(TagName("shed.im")).size(), 15u);
    // A damaged or an empty reply gives a null entry.
    EXPECT_TRUE(VADGetAssetArchive(kuid, nullptr, 0).GetSoup().IsNull());
    EXPECT_TRUE(VADGetAssetArchive(kuid, nullptr, 0).GetSoup().IsNull());

    ASSERT_TRUE(VADIsReady());
    std::vector<std::string> bodies;
    for (const auto& f : peer.Frames())
        if (f.code == 48)
            bodies.push_back(f.payload);
    // Each body is the KUID followed by the 32-bit argument: 3 for the first call and 0 for the
    // two after it.
    Bytes body3, body0;
    PutKUID(body3, 600, 8, 0);
    Put32(body3, 3);
    PutKUID(body0, 600, 8, 0);
    Put32(body0, 0);
    EXPECT_EQ(bodies, (std::vector<std::string>{Hex(body3), Hex(body0), Hex(body0)}));
}

TEST_F(EntryInstallTest, RequestBodies) {
    // Code 61 is answered "01" and code 40 with the reply that the expected count of 2 comes from.
    VADPeer peer(
        "{\"requests\": {\"61\": [{\"reply\": \"01\"}], \"40\": [{\"reply\": \"0200000001\"}]}}");
    Open(peer);
    KUIDList kuids;
    kuids.PushBack(KUID(1, 2, 0));
    EXPECT_TRUE(
        VADExportPackage(Nimb::String("android; dxtc"), Nimb::String("pkg"), {}, kuids, nullptr));
    bool ok = false;
    EXPECT_EQ(VADInstallArchive(Nimb::String("/p.cdp"), nullptr, 2, ok, nullptr), 2);
    EXPECT_TRUE(ok);
    ASSERT_TRUE(VADIsReady());
    // The expected code 61 body: the two texts, a 32-bit 0 for the empty argument, a 32-bit 1 and
    // then the one KUID.
    Bytes body;
    PutText(body, "android; dxtc");
    PutText(body, "pkg");
    Put32(body, 0);
    Put32(body, 1);
    PutKUID(body, 1, 2, 0);
    std::string sent;
    for (const auto& f : peer.Frames())
        if (f.code == 61)
            sent = f.payload;
    EXPECT_EQ(sent, Hex(body));
}

// With no link, VADInstallArchive returns 0 and sets ok to false, whereas VADInstallFromPath
// leaves ok untouched. VADGetAssetArchive still gives an entry with one tag and the compression
// "LZSS".
TEST(ArchiveRequests, NoLink) {
    ResultsLog log;
    bool ok = true;
    EXPECT_EQ(VADInstallArchive(Nimb::String("/x.cdp"), &log, 2, ok, nullptr), 0);
    EXPECT_FALSE(ok);
    CDPAsset entry = VADGetAssetArchive(KUID(1, 1, 0), nullptr, 3);
    EXPECT_EQ(entry.GetSoup().CountTags(), 1u);
    EXPECT_STREQ(entry.GetCompression().c_str(), "LZSS");
}
