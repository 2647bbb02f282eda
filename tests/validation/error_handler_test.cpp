// The checker's message collector: the duplicate rule per owner, removal by
// owner, clearing, echo, and owner identities that outlive their objects.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tests/validation/checker_test_support.h"
#include "validation/container.h"
#include "validation/data_manager.h"
#include "validation/error_handler.h"

namespace {

using VETLib::Container;
using VETLib::ErrorHandler;
using VETLib::Tag;

// The collector tests that use DataManager::Instance().Errors() need a data manager, so each test
// creates one and destroys it afterwards.
class Collector : public ::testing::Test {
protected:
    void SetUp() override { VETLib::DataManager::Create(); }
    void TearDown() override { VETLib::DataManager::Destroy(); }

    // "text/severity" of every record, oldest first.
    static std::vector<std::string> Dump(const ErrorHandler& errors) {
        // Severity prints as its number; the tables show 3 for errors, 2 for warnings and 0 for
        // messages.
        std::vector<std::string> out;
        for (const auto& record : errors.GetRecords())
            out.push_back(std::string(record->text.c_str()) + "/" +
                          std::to_string(record->severity));
        return out;
    }
    using Strings = std::vector<std::string>;
};

// Kinds ending in C report against a container, T against the tag t, N with no owner; each row
// lists whether each call stored a record and the records left.
TEST_F(Collector, DuplicateRuleTable) {
    Container a, b;
    Tag t;
    const Nimb::PString x("x"), y("y");
    enum Kind { kErrorC, kWarnC, kErrorT, kErrorN, kWarnN, kMessageN };
    struct Call {
        Kind kind;
        const Container* container;
        const Nimb::PString* text;
        bool stored;
    };
    // Traced rules: one owner cannot hold a text twice, even as a warning and then an error, where
    // the first severity stays; an ownerless text is refused while any owner holds it; an
    // ownerless text blocks no later owner.
    const struct {
        const char* name;
        std::vector<Call> calls;
        std::vector<std::string> records;
    } rows[] = {
        {"same text twice for one container",
         {{kErrorC, &a, &x, true}, {kErrorC, &a, &x, false}},
         {"x/3"}},
        {"same text for two containers",
         {{kErrorC, &a, &x, true}, {kErrorC, &b, &x, true}},
         {"x/3", "x/3"}},
        {"without owner after a container holds it",
         {{kErrorC, &a, &x, true}, {kErrorN, nullptr, &x, false}},
         {"x/3"}},
        {"without owner after a tag holds it",
         {{kErrorT, nullptr, &x, true}, {kWarnN, nullptr, &x, false}},
         {"x/3"}},
        {"without owner first blocks no container or tag",
         {{kMessageN, nullptr, &x, true}, {kErrorC, &a, &x, true}, {kErrorT, nullptr, &x, true}},
         {"x/0", "x/3", "x/3"}},
        {"warning then error of one owner",
         {{kWarnC, &a, &x, true}, {kErrorC, &a, &x, false}},
         {"x/2"}},
        {"different texts", {{kErrorC, &a, &x, true}, {kErrorC, &a, &y, true}}, {"x/3", "y/3"}},
    };
    for (const auto& row : rows) {
        // A fresh collector per row keeps earlier rows from blocking texts in later ones.
        ErrorHandler errors;
        for (const Call& call : row.calls) {
            bool stored = false;
            switch (call.kind) {
            case kErrorC:
                stored = errors.AddError(*call.text, call.container);
                break;
            case kWarnC:
                stored = errors.AddWarning(*call.text, call.container);
                break;
            case kErrorT:
                // Tag calls always use t; the row's container field is ignored.
                stored = errors.AddError(*call.text, &t);
                break;
            case kErrorN:
                stored = errors.AddError(*call.text);
                break;
            case kWarnN:
                stored = errors.AddWarning(*call.text);
                break;
            case kMessageN:
                stored = errors.AddMessage(*call.text);
                break;
            }
            EXPECT_EQ(stored, call.stored) << row.name;
        }
        EXPECT_EQ(Dump(errors), row.records) << row.name;
    }
}

TEST_F(Collector, RemovalTakesTheOldestRecordOfItsOwner) {
    ErrorHandler errors;
    Container a, b;
    Tag t;
    // Records in order: a1, b1, a2, t1, a3, t2; removal takes a1 for a and t1 for t, the oldest of
    // each owner.
    ASSERT_TRUE(errors.AddError(Nimb::PString("a1"), &a));
    ASSERT_TRUE(errors.AddError(Nimb::PString("b1"), &b));
    ASSERT_TRUE(errors.AddWarning(Nimb::PString("a2"), &a));
    ASSERT_TRUE(errors.AddError(Nimb::PString("t1"), &t));
    ASSERT_TRUE(errors.AddMessage(Nimb::PString("a3"), &a));
    ASSERT_TRUE(errors.AddError(Nimb::PString("t2"), &t));
    errors.RemoveContainerRecord(&a);
    EXPECT_EQ(Dump(errors), (Strings{"b1/3", "a2/2", "t1/3", "a3/0", "t2/3"}));
    errors.RemoveTagRecord(&t);
    EXPECT_EQ(Dump(errors), (Strings{"b1/3", "a2/2", "a3/0", "t2/3"}));
    // The repeat test follows the removals: a removed text is new again.
    EXPECT_FALSE(errors.AddError(Nimb::PString("t2"), &t));
    // a2 is still held by a, so an ownerless error with that text is refused.
    EXPECT_FALSE(errors.AddError(Nimb::PString("a2")));
    EXPECT_TRUE(errors.AddError(Nimb::PString("t1"), &t));
    // The tag's oldest record is now t2, then the re-added t1, so two removals take both.
    errors.RemoveTagRecord(&t);
    errors.RemoveTagRecord(&t);
    EXPECT_EQ(Dump(errors), (Strings{"b1/3", "a2/2", "a3/0"}));
    EXPECT_TRUE(errors.IsTextNew(Nimb::PString("t2")));
    EXPECT_TRUE(errors.AddError(Nimb::PString("t2"), &t));
    EXPECT_EQ(Dump(errors), (Strings{"b1/3", "a2/2", "a3/0", "t2/3"}));
    // A list with a gap in it: removal passes over the gap.
    VETLib::ErrorRecordList gapped = errors.GetRecords();
    // A null entry at the front stands for a gap in the list.
    gapped.insert(gapped.begin(), nullptr);
    errors.SetRecords(gapped);
    // Removal skips the null and takes a2, a's oldest, leaving null, b1, a3 and t2.
    errors.RemoveContainerRecord(&a);
    EXPECT_EQ(errors.GetRecords().size(), 4u);
    EXPECT_FALSE(errors.IsTextNew(Nimb::PString("a3")));
    EXPECT_TRUE(errors.IsTextNew(Nimb::PString("a2")));

    errors.Clear();
    EXPECT_TRUE(errors.GetRecords().empty());
    // After Clear every text is new again, so b1 is stored once more.
    EXPECT_TRUE(errors.AddError(Nimb::PString("b1"), &b));
}

// Each removal finds its owner's record at once, in whatever order the
// owners go, so tearing down a check with many findings stays linear; a
// record of another owner and a gap left by SetRecords stay where they are.
TEST_F(Collector, ManyOwnersRemoveTheirRecordsInAnyOrder) {
    ErrorHandler errors;
    const size_t n = 100000;
    std::deque<Tag> tags(n);
    Container c;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(errors.AddError(Nimb::PString(("t" + std::to_string(i)).c_str()), &tags[i]));
        // With n = 100000 the container's warning goes in right after t25000, so it later sits
        // between t24999 and t25001.
        if (i == n / 4) {
            ASSERT_TRUE(errors.AddWarning(Nimb::PString("c"), &c));
        }
    }
    VETLib::ErrorRecordList gapped = errors.GetRecords();
    // The gap sits right after t0, so once t0 is removed it becomes the first entry.
    gapped.insert(gapped.begin() + 1, nullptr);
    errors.SetRecords(gapped);
    // The newer half newest first, then every other one of the older half.
    for (size_t i = n; i-- > n / 2;)
        errors.RemoveTagRecord(&tags[i]);
    // Even indices 0, 2, … 49998 are removed; the odd ones stay.
    for (size_t i = 0; i < n / 2; i += 2)
        errors.RemoveTagRecord(&tags[i]);
    errors.RemoveTagRecord(&tags[0]);  // nothing of it is left
    Strings expected;
    // Expected after the gap: t1, t3, … t24999, c/2, t25001, … t49999.
    for (size_t i = 0; i < n / 2; ++i) {
        if (i % 2 == 1)
            expected.push_back("t" + std::to_string(i) + "/3");
        if (i == n / 4)
            expected.push_back("c/2");
    }
    const VETLib::ErrorRecordList& left = errors.GetRecords();
    // One more than expected for the gap, which stays at index 0.
    ASSERT_EQ(left.size(), expected.size() + 1);
    EXPECT_EQ(left[0], nullptr);
    Strings got;
    for (size_t k = 1; k < left.size(); ++k)
        got.push_back(std::string(left[k]->text.c_str()) + "/" + std::to_string(left[k]->severity));
    EXPECT_EQ(got, expected);
    // t0's only record was removed, so its text is new; t1's record survives.
    EXPECT_TRUE(errors.IsTextNew(Nimb::PString("t0")));
    EXPECT_FALSE(errors.IsTextNew(Nimb::PString("t1")));
}

// A destroyed owner's later records stay until Clear; a new object made at
// the same address is a different owner and its first finding is stored.
TEST_F(Collector, OwnersAreNeverReused) {
    // Destructors report to the data manager's collector, so that one must be used here.
    ErrorHandler& errors = VETLib::DataManager::Instance().Errors();
    // Placement new into the same storage gives the second container the same address as the
    // first.
    alignas(Container) unsigned char storage[sizeof(Container)];
    auto* first = new (storage) Container;
    ASSERT_TRUE(errors.AddError(Nimb::PString("one"), first));
    ASSERT_TRUE(errors.AddError(Nimb::PString("shared"), first));
    // The owner identity is read before destruction so it can be compared with the new object's.
    const uint64_t firstId = first->ownerId;
    first->~Container();  // takes "one" with it; "shared" stays
    auto* second = new (storage) Container;
    EXPECT_NE(second->ownerId, firstId);
    // "shared" is still held by the destroyed owner, yet it is stored for the new one, so owners
    // are matched by ownerId, not by address.
    EXPECT_TRUE(errors.AddError(Nimb::PString("shared"), second));
    EXPECT_EQ(Dump(errors), (Strings{"shared/3", "shared/3"}));
    second->~Container();
    // Clear removes the destroyed owner's leftover "shared", emptying the process-wide collector.
    errors.Clear();
}

// A container's and a tag's destructor take their oldest record from the
// collector that findings go to.
TEST_F(Collector, DestructorsRemoveTheirOldestRecord) {
    ErrorHandler& errors = VETLib::DataManager::Instance().Errors();
    {
        Container c;
        Tag t;
        ASSERT_TRUE(errors.AddError(Nimb::PString("c1"), &c));
        ASSERT_TRUE(errors.AddError(Nimb::PString("c2"), &c));
        ASSERT_TRUE(errors.AddError(Nimb::PString("t1"), &t));
    }
    EXPECT_EQ(Dump(errors), (Strings{"c2/3"}));
    errors.Clear();
}

TEST_F(Collector, EchoWritesNewFindingsBehindTheirPrefix) {
    checker_test::MarkedTexts texts;
    ErrorHandler errors;
    // A non-zero echo prints each stored finding as a one-letter severity prefix, a colon and the
    // text.
    errors.SetEcho(1);
    Container c;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(errors.AddError(Nimb::PString("broken"), &c));
    // A refused duplicate is not echoed.
    EXPECT_FALSE(errors.AddError(Nimb::PString("broken"), &c));
    EXPECT_TRUE(errors.AddWarning(Nimb::PString("odd")));
    EXPECT_TRUE(errors.AddMessage(Nimb::PString("fine"), &c));
    errors.SetEcho(0);
    // With echo at 0 the message is stored but prints nothing.
    EXPECT_TRUE(errors.AddMessage(Nimb::PString("quiet")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "E:broken\nW:odd\nM:fine\n");
}

TEST_F(Collector, ProcessWideInstance) {
    // The data manager made in SetUp does not create a process-wide collector.
    EXPECT_EQ(ErrorHandler::Instance(), nullptr);
    ASSERT_TRUE(ErrorHandler::CreateInstance());
    ErrorHandler* made = ErrorHandler::Instance();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->AddError(Nimb::PString("kept")));
    // Once made, the process-wide collector is the same object the data manager hands out as
    // Errors().
    EXPECT_EQ(&VETLib::DataManager::Instance().Errors(), made);
    ErrorHandler::DestroyInstance();
    EXPECT_EQ(ErrorHandler::Instance(), nullptr);
    ErrorHandler::DestroyInstance();  // nothing to do
}

}  // namespace
