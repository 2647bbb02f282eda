// Archive requests and the client-side install of a package entry, against
// the daemon test peer with scripted handle replies that point into a
// scratch folder.
#include "assetdb/archive_requests.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "assetdb/asset_requests.h"
#include "assetdb/daemon_link.h"
#include "assetdb/transactions.h"
#include "foundation/results_log.h"
#include "tags/text_format.h"
#include "tests/assetdb/vad_peer_fixture.h"
#include "tests/assetdb/wire_bytes.h"

using namespace wire;

namespace {

std::string HandleReply(bool withKUID, const KUID& kuid, const std::string& folder) {
  Bytes b;
  Put64(b, 77);
  if (withKUID) PutKUID(b, kuid.userId, kuid.contentId, kuid.version);
  PutText(b, "");
  PutText(b, folder);
  return Hex(b);
}

CDPAsset MakeEntry(const KUID& kuid, const char* compression, bool goodDsid) {
  CDPAsset entry;
  const std::string text = "kuid " + std::string(kuid.GetTagString().c_str()) + "\nkind \"Scenery\"\nname \"Shed_1\"\n";
  ReadTextSoup(entry.GetSoup(), text.data(), text.size(), true);
  Soup files;
  const std::string bytes = "mesh bytes here";
  files.EnsureContainer();
  files.Chunk()->AddTag(TagName("shed.im"),
                        TDBDataTag::Create(TagRaw, OCSRawData::MakeCopy(uint32_t(bytes.size()), bytes.data())));
  entry.GetSoup().SetNamedSoup(CDPTags::Files, files);
  entry.GetSoup().SetNamedText(CDPTags::Compression, compression);
  entry.UpdateFilesChecksum();
  if (!goodDsid) entry.GetSoup().SetNamedText(CDPTags::Dsid, "1:1");
  return entry;
}

bool HasMessage(ResultsLog& log, int32_t severity, const char* key) {
  for (uint32_t i = 0; i < log.GetMessageCount(); ++i) {
    ResultsLog::Message m = log.GetMessage(i);
    if (m.severity == severity && std::string(m.text.Text()).find(key) != std::string::npos) return true;
  }
  return false;
}

class EntryInstallTest : public ::testing::Test {
 protected:
  void Open(VADPeer& peer) {
    ASSERT_GT(peer.port(), 0);
    VADSetLinkTimingForTest(1, 30000, 5000);
    VADOpenOptions options;
    options.flags[2] = 0;
    options.flags[3] = 0;
    ASSERT_TRUE(VADOpenDatabase(options));
  }
  void TearDown() override { VADCloseDatabase(); }
  std::string Tail(VADPeer& peer, int code) {
    for (const auto& f : peer.Frames())
      if (f.code == code) return f.payload.substr(f.payload.size() > 8 ? f.payload.size() - 8 : 0);
    return "<none>";
  }
  bool Sent(VADPeer& peer, int code) {
    for (const auto& f : peer.Frames())
      if (f.code == code) return true;
    return false;
  }
};

}  // namespace

TEST_F(EntryInstallTest, NewAssetIsCreatedWrittenAndCommitted) {
  for (bool good : {true, false}) {
    const std::string folder = "/tmp/velmar-install-" + std::to_string(getpid()) + (good ? "-a" : "-b");
    std::filesystem::remove_all(folder);
    const KUID kuid(300, 1, 0);
    VADPeer peer("{\"requests\": {\"35\": [{\"reply\": \"" + HandleReply(true, kuid, folder) + "\"}]}}");
    Open(peer);
    CDPAsset entry = MakeEntry(kuid, "", good);
    ResultsLog log;
    bool committed = false;
    EXPECT_EQ(VADInstallAssetWithPrompts(entry, log, 6, committed), kuid);
    EXPECT_TRUE(HasMessage(log, 4, "installed")) << good;
    EXPECT_TRUE(std::filesystem::exists(folder + "/config.chump"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/config.txt"));
    std::ifstream in(folder + "/shed.im");
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "mesh bytes here");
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
  std::ofstream(folder + "/stale.txt") << "old";
  const KUID kuid(100, 1, 0);  // local in the peer's table
  VADPeer peer("{\"requests\": {\"30\": [{\"reply\": \"" + HandleReply(false, kuid, folder) + "\"}]}}");
  Open(peer);
  CDPAsset entry = MakeEntry(kuid, "", true);
  ResultsLog log;
  bool committed = false;
  UnrestrictedDeleteScope scope;
  EXPECT_EQ(VADInstallAssetWithPrompts(entry, log, 6, committed), kuid);
  EXPECT_TRUE(std::filesystem::exists(folder + "/config.txt"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/stale.txt"));
  ASSERT_TRUE(VADIsReady());
  EXPECT_FALSE(Sent(peer, 34));
  std::filesystem::remove_all(folder);
}

TEST_F(EntryInstallTest, FailedWritesRevert) {
  const std::string folder = "/tmp/velmar-install-" + std::to_string(getpid()) + "-fail";
  std::filesystem::remove_all(folder);
  const KUID kuid(300, 2, 0);
  const std::string reply = HandleReply(true, kuid, folder);
  VADPeer peer("{\"requests\": {\"35\": [{\"reply\": \"" + reply + "\"}, {\"reply\": \"" + reply + "\"}]}}");
  Open(peer);
  // Files in an unknown form.
  CDPAsset zip = MakeEntry(kuid, "zip", true);
  ResultsLog log;
  bool committed = false;
  EXPECT_EQ(VADInstallAssetWithPrompts(zip, log, 6, committed), NULL_KUID);
  EXPECT_TRUE(HasMessage(log, 3, "failed_install") || log.GetErrorCount() > 0);
  EXPECT_FALSE(HasMessage(log, 4, "installed"));
  // A configuration that cannot be saved: a folder stands where the file goes.
  std::filesystem::create_directories(folder + "/config.chump/x");
  CDPAsset plain = MakeEntry(kuid, "", true);
  ResultsLog log2;
  EXPECT_EQ(VADInstallAssetWithPrompts(plain, log2, 6, committed), NULL_KUID);
  EXPECT_FALSE(HasMessage(log2, 4, "installed"));
  ASSERT_TRUE(VADIsReady());
  int reverts = 0;
  for (const auto& f : peer.Frames())
    if (f.code == 33) ++reverts;
  EXPECT_EQ(reverts, 2);
  EXPECT_FALSE(Sent(peer, 34));
  std::filesystem::remove_all(folder);
}

TEST_F(EntryInstallTest, RequestBodies) {
  VADPeer peer("{\"requests\": {\"61\": [{\"reply\": \"01\"}], \"40\": [{\"reply\": \"0200000001\"}]}}");
  Open(peer);
  KUIDList kuids;
  kuids.PushBack(KUID(1, 2, 0));
  EXPECT_TRUE(VADExportPackage(Nimb::String("android; dxtc"), Nimb::String("pkg"), {}, kuids, nullptr));
  bool ok = false;
  EXPECT_EQ(VADInstallArchive(Nimb::String("/p.cdp"), nullptr, 2, ok, nullptr), 2);
  EXPECT_TRUE(ok);
  ASSERT_TRUE(VADIsReady());
  Bytes body;
  PutText(body, "android; dxtc");
  PutText(body, "pkg");
  Put32(body, 0);
  Put32(body, 1);
  PutKUID(body, 1, 2, 0);
  std::string sent;
  for (const auto& f : peer.Frames())
    if (f.code == 61) sent = f.payload;
  EXPECT_EQ(sent, Hex(body));
}

TEST(ArchiveRequests, NoLink) {
  ResultsLog log;
  bool ok = true;
  EXPECT_EQ(VADInstallArchive(Nimb::String("/x.cdp"), &log, 2, ok, nullptr), 0);
  EXPECT_FALSE(ok);
  CDPAsset entry = VADGetAssetArchive(KUID(1, 1, 0), nullptr, 3);
  EXPECT_EQ(entry.GetSoup().CountTags(), 1u);
  EXPECT_STREQ(entry.GetCompression().c_str(), "LZSS");
}
