// Results log: stream form, field substitution, context properties, counts,
// registry and pipes; property records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kernel/dynamic_buffer.h"
#include "foundation/data/results_log.h"
#include "foundation/data/tbuffer.h"
#include "foundation/data/tfile.h"
#include "platform/file_system.h"

namespace {

struct Buffer {
    Nimb::DynamicBuffer db{0, 512};
    TBuffer s{&db, false};
    std::vector<uint8_t> Bytes() const { return {db.GetData(), db.GetData() + db.GetLength()}; }
    void Append(std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            s.WriteUInt8(b);
    }
};

std::vector<uint8_t> StringRecord(const std::string& text) {
    const uint32_t n = static_cast<uint32_t>(text.size() + 1);
    std::vector<uint8_t> out{uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

VelmarPropertyRef AssetProperty(int user, int content, int version) {
    return VelmarPropertyRef::Adopt(
        new VelmarPropertyAssetID(Nimb::PString("asset"), user, content, version));
}

std::string ContextText(const ResultsLog::Message& m) {
    Nimb::PString text;
    m.property.GetValueString(text);
    return text.c_str();
}

// Counts the notifications it hears.
struct Listener : NuMessageRecipient {
    int updated = 0, destroyed = 0, closed = 0;
    int ReceiveMessage(NuMessageData& m) override {
        if (m.name == ListUpdatedMessage())
            ++updated;
        else if (m.name == ListDestroyedMessage())
            ++destroyed;
        else if (m.name == PipeClosedMessage())
            ++closed;
        return 1;
    }
};

}  // namespace

TEST(PropertyTest, RecordsRoundTripAndUnknownTypesAreSkipped) {
    Buffer b;
    VelmarProperty::WriteToStream(b.s, VelmarPropertyRef());
    EXPECT_EQ(b.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));

    Buffer asset;
    VelmarProperty::WriteToStream(asset.s, AssetProperty(1234, 5678, 2));
    std::vector<uint8_t> expected{8, 0, 0, 0};
    for (const auto& part : {StringRecord("asset"), StringRecord("<kuid2:1234:5678:2>")})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(asset.Bytes(), expected);

    // Type 5, then a record of type 8: the first is consumed and yields nothing.
    Buffer mixed;
    mixed.s.WriteInt32(5);
    mixed.s.WriteString("other");
    mixed.s.WriteString("text");
    VelmarProperty::WriteToStream(mixed.s, AssetProperty(1234, 5678, 2));
    mixed.s.Rewind();
    VelmarPropertyRef ref = AssetProperty(1, 2, 0);
    VelmarProperty::ReadFromStream(mixed.s, ref);
    EXPECT_TRUE(ref.IsNull());
    VelmarProperty::ReadFromStream(mixed.s, ref);
    ASSERT_FALSE(ref.IsNull());
    EXPECT_STREQ(ref->GetName().c_str(), "asset");
    EXPECT_EQ(static_cast<VelmarPropertyAssetID*>(ref.Get())->GetValue(), KUID(1234, 5678, 2));
    EXPECT_EQ(mixed.s.GetError(), 0);

    // A cut record leaves the reference empty and the short-read error.
    Buffer cut;
    cut.Append({8, 0});
    cut.s.Rewind();
    VelmarProperty::ReadFromStream(cut.s, ref);
    EXPECT_TRUE(ref.IsNull());
    EXPECT_EQ(cut.s.GetError(), TStream::kErrorShortRead);
}

TEST(PropertyTest, ReferencesShareAndSelfAssignmentKeepsTheProperty) {
    VelmarPropertyRef a = AssetProperty(1, 2, 0);
    auto* counted = static_cast<VelmarPropertyAssetID*>(a.Get());
    {
        VelmarPropertyRef b(a);
        EXPECT_EQ(counted->GetRefCount(), 2);
    }
    EXPECT_EQ(counted->GetRefCount(), 1);
    a = a;
    EXPECT_EQ(counted->GetRefCount(), 1);
    Nimb::PString text;
    a.GetValueString(text);
    EXPECT_STREQ(text.c_str(), "<kuid:1:2>");
    VelmarPropertyRef().GetValueString(text);
    EXPECT_TRUE(text.IsEmpty());
    counted->SetValueFromString(Nimb::PString());
    EXPECT_EQ(counted->GetValue(), NULL_KUID);
}

TEST(ResultsLogTest, StreamFormFromAnIndex) {
    ResultsLog log;
    log.AddMessage(ResultsLog::kWarning, VelmarPropertyRef(), "first");
    log.AddMessage(ResultsLog::kError, AssetProperty(7, 8, 0), "second");
    EXPECT_FALSE(log.IsReported());

    Buffer all;
    log.WriteToStream(all.s, 0);
    EXPECT_TRUE(log.IsReported());
    const auto bytes = all.Bytes();
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8),
              (std::vector<uint8_t>{0, 0, 0, 0, 2, 0, 0, 0}));

    Buffer tail;
    log.WriteToStream(tail.s, 1);
    std::vector<uint8_t> expected{0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0};
    for (const auto& part : {StringRecord("second"), std::vector<uint8_t>{8, 0, 0, 0},
                             StringRecord("asset"), StringRecord("<kuid:7:8>")})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(tail.Bytes(), expected);

    all.s.Rewind();
    ResultsLog copy;
    copy.ReadFromStream(all.s);
    ASSERT_EQ(copy.GetMessageCount(), 2u);
    EXPECT_STREQ(copy.GetMessage(1).text.Text(), "second");
    EXPECT_EQ(ContextText(copy.GetMessage(1)), "<kuid:7:8>");
    EXPECT_EQ(copy.GetWarningCount(), 1);
    EXPECT_EQ(copy.GetErrorCount(), 1);
    EXPECT_FALSE(copy.IsReported());
}

TEST(ResultsLogTest, ReadingBadFormsNotifiesAndStopsWhenDry) {
    ResultsLog log;
    Listener listener;
    NuMessagePipe pipe;
    pipe.Open(log, &listener, nullptr);

    Buffer other;
    other.s.WriteInt32(1);
    other.s.WriteInt32(3);
    other.s.Rewind();
    log.ReadFromStream(other.s);
    EXPECT_EQ(log.GetMessageCount(), 0u);
    EXPECT_EQ(listener.updated, 1);

    // A count far beyond the bytes: the cut message is kept, nothing after it.
    Buffer lying;
    lying.s.WriteInt32(0);
    lying.s.WriteInt32(0x7FFFFFFF);
    lying.s.WriteInt32(ResultsLog::kError);
    lying.s.Rewind();
    log.ReadFromStream(lying.s);
    EXPECT_EQ(log.GetMessageCount(), 1u);
    EXPECT_EQ(log.GetErrorCount(), 1);
    EXPECT_EQ(lying.s.GetError(), TStream::kErrorShortRead);
    EXPECT_EQ(listener.updated, 2);
}

// A file stream latches its error as soon as the read-ahead reaches the end
// of a small file, before the first message is read.
TEST(ResultsLogTest, ReadsEveryMessageBackFromAFile) {
    namespace pfs = platform::fs;
    std::string root;
    ASSERT_EQ(pfs::make_temp_directory("results_log", root), 0);
    const std::string path = root + "/log.bin";

    ResultsLog log;
    log.AddMessage(ResultsLog::kWarning, VelmarPropertyRef(), "first");
    log.AddMessage(ResultsLog::kError, AssetProperty(7, 8, 0), "second");
    log.AddMessage(ResultsLog::kNote, VelmarPropertyRef(), "third");
    int64_t size = 0;
    {
        TFile out(nullptr, path.c_str(), 0x101);
        ASSERT_TRUE(out.IsOpen());
        log.WriteToStream(out, 0);
        size = out.Tell();
        EXPECT_EQ(out.GetError(), 0);
    }
    {
        TFile in(nullptr, path.c_str(), 0x10);
        ASSERT_TRUE(in.IsOpen());
        ResultsLog copy;
        copy.ReadFromStream(in);
        ASSERT_EQ(copy.GetMessageCount(), 3u);
        EXPECT_STREQ(copy.GetMessage(0).text.Text(), "first");
        EXPECT_EQ(ContextText(copy.GetMessage(1)), "<kuid:7:8>");
        EXPECT_STREQ(copy.GetMessage(2).text.Text(), "third");
        EXPECT_EQ(copy.GetWarningCount(), 1);
        EXPECT_EQ(copy.GetErrorCount(), 1);
    }

    // Cut inside the last message's text (two letters, the NUL and the
    // property gone): it is still added, nothing after.
    int fd = pfs::open(path, pfs::kWrite);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pfs::truncate(fd, static_cast<uint64_t>(size - 7)), 0);
    ASSERT_EQ(pfs::close(fd), 0);
    {
        TFile in(nullptr, path.c_str(), 0x10);
        ResultsLog copy;
        copy.ReadFromStream(in);
        ASSERT_EQ(copy.GetMessageCount(), 3u);
        EXPECT_EQ(copy.GetMessage(2).severity, ResultsLog::kNote);
        EXPECT_STREQ(copy.GetMessage(2).text.Text(), "thi");
    }
    (void)pfs::remove_tree(root);  // scratch clean-up
}

TEST(ResultsLogTest, FieldsAreReplacedWithoutRegardToCaseAndNotReexpanded) {
    struct Case {
        const char* text;
        const char* value;
        const char* expected;
    } cases[] = {
        {"Unable to read source file: $(FILEPATH)", "C:\\x.txt",
         "Unable to read source file: C:\\x.txt"},
        {"$(FILEPATH) and $(filepath)", "a", "a and a"},
        {"$(FILEPATH)!", "$(FILEPATH)", "$(FILEPATH)!"},
        {"$(FilePath)$(FILEPATH)", "", ""},
        {"no field", "x", "no field"},
    };
    for (const Case& c : cases) {
        Nimb::AnsiString text(c.text);
        ReplaceField(c.value, text, "FILEPATH");
        EXPECT_STREQ(text.Text(), c.expected) << c.text;
    }

    ResultsLog log;
    std::vector<ResultField> fields{{Nimb::PString("FILEPATH"), Nimb::PString("/tmp/x.txt")}};
    log.AddMessage(ResultsLog::kError, VelmarPropertyRef(),
                   "Unable to read source file: $(filepath)", &fields);
    EXPECT_STREQ(log.GetMessage(0).text.Text(), "Unable to read source file: /tmp/x.txt");
}

TEST(ResultsLogTest, ContextStackAndCountsBySeverity) {
    ResultsLog log;
    log.PushContextProperty(AssetProperty(3, 4, 0));
    log.AddMessage(ResultsLog::kNote, VelmarPropertyRef(), "with context");
    log.AddMessage(ResultsLog::kWarning, AssetProperty(5, 6, 0), "own property");
    log.PopContextProperty();
    log.PopContextProperty();  // nothing left: harmless
    log.AddMessage(ResultsLog::kError, VelmarPropertyRef(), "no context");
    log.AddMessage(ResultsLog::kResult, VelmarPropertyRef(), "result");
    log.AddMessage(7, VelmarPropertyRef(), "uncounted");

    EXPECT_EQ(ContextText(log.GetMessage(0)), "<kuid:3:4>");
    EXPECT_EQ(ContextText(log.GetMessage(1)), "<kuid:5:6>");
    EXPECT_TRUE(log.GetMessage(2).property.IsNull());
    EXPECT_EQ(log.GetMessageCount(), 5u);
    EXPECT_EQ(log.GetWarningCount(), 1);
    EXPECT_EQ(log.GetErrorCount(), 1);
    EXPECT_EQ(log.GetResultCount(), 1);

    ResultsLog copy;
    copy.Assign(log);
    copy.Assign(copy);
    EXPECT_EQ(copy.GetMessageCount(), 5u);
    EXPECT_EQ(copy.GetErrorCount(), 1);
    EXPECT_FALSE(copy.IsReported());
}

TEST(ResultsLogTest, RegistryForgetsADestroyedLog) {
    auto* log = new ResultsLog;
    RegisterResultsLog(41, log);
    RegisterResultsLog(42, log);
    EXPECT_EQ(FindResultsLog(41), log);
    delete log;
    EXPECT_EQ(FindResultsLog(41), nullptr);
    EXPECT_EQ(FindResultsLog(42), nullptr);
    ResultsLog other;
    RegisterResultsLog(43, &other);
    UnregisterResultsLog(43);
    EXPECT_EQ(FindResultsLog(43), nullptr);
}

TEST(ResultsLogTest, PipesHearUpdatesAndAreClosedWithTheLog) {
    Listener listener, closer;
    NuMessagePipe first, second;
    {
        ResultsLog log;
        first.Open(log, &listener, &closer);
        second.Open(log, &listener, nullptr);
        log.AddMessage(ResultsLog::kNote, VelmarPropertyRef(), "x");
        EXPECT_EQ(listener.updated, 2);
    }
    EXPECT_EQ(listener.destroyed, 2);
    EXPECT_EQ(closer.closed, 1);
    EXPECT_FALSE(first.IsLinked());
    EXPECT_FALSE(second.IsLinked());

    // A closed pipe no longer hears the log.
    ResultsLog log;
    first.Open(log, &listener, nullptr);
    first.Close();
    log.AddMessage(ResultsLog::kNote, VelmarPropertyRef(), "y");
    EXPECT_EQ(listener.updated, 2);
}
