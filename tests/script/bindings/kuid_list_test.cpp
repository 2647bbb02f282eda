// The KUIDList script class: no repeats, order kept on removal, the index
// check, locked lists handed out by the program, and copies.
#include "data_classes_fixture.h"

namespace bindings_test {
namespace {

// K builds a KUID from its three words; At and All read KUIDs back as tag strings.
constexpr const char* kListScript = R"(
  public KUIDList list;
  public KUIDList New() { list = NewKUIDList(); return list; }
  public void Use(KUIDList other) { list = other; }
  public void Drop() { list = null; }
  public int Count() { return list.CountKUIDs(); }
  public void Add(int u, int c, int v) { list.AddKUID(K(u, c, v)); }
  public void AddNull() { list.AddKUID(null); }
  public void Remove(int u, int c, int v) { list.RemoveKUID(K(u, c, v)); }
  public bool Has(int u, int c, int v) { return list.HasKUID(K(u, c, v)); }
  public string At(int i) { return list.GetIndexedKUID(i).GetTagString(); }
  public string All() {
    string s = "";
    int i;
    for (i = 0; i < list.CountKUIDs(); i++) s = s + list.GetIndexedKUID(i).GetTagString();
    return s;
  }
  public void CopyFrom(KUIDList other) { list.Copy(other); }
  public void CopySelf() { list.Copy(list); }
  public void Clear() { list.Clear(); }
  public bool Locked() { return list.IsLocked(); }
)";

class KUIDListTest : public DataClassTest {
protected:
    void SetUp() override {
        DataClassTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(LoadT(kListScript));
        list_ = Native<GSOKUIDList>(Call("$KUIDList@T::New()"));
        ASSERT_NE(list_, nullptr);
    }
    void TearDown() override {
        ASSERT_TRUE(Call("$void@T::Drop()").ok);
        DataClassTest::TearDown();
    }

    bool Do(const std::string& signature, std::initializer_list<std::uint32_t> args = {}) {
        return Call("$void@T::" + signature, args).ok;
    }
    // A locked list made by the program, as an argument (its reference
    // goes to the call).
    std::uint32_t Locked(const std::vector<KUID>& kuids) {
        // The list is built by the program with the given KUIDs, which makes it locked.
        // SetScriptOwned passes ownership to the script, and the returned handle is the argument.
        auto* list = new GSOKUIDList(context_, kuids);
        list->SetScriptOwned();
        return list->GetScriptData();
    }
    // The last raised text without the library's name.
    std::string LastError() const {
        if (host_->Errors().empty())
            return "";
        const std::string& e = host_->Errors().back();
        // Cuts the message at " (file "; if that text is absent, find returns npos and the whole
        // message is kept.
        return e.substr(0, e.find(" (file "));
    }

    GSOKUIDList* list_ = nullptr;
};

TEST_F(KUIDListTest, AddsOnceRemovesInOrderAndChecksIndexes) {
    EXPECT_FALSE(list_->IsLocked());
    for (auto [u, c] : {std::pair{1u, 1u}, {1u, 2u}, {1u, 1u}, {1u, 3u}})
        ASSERT_TRUE(Do("Add(int,int,int)", {u, c, 0}));
    EXPECT_EQ(Call("$int@T::Count()").value, 3u);
    EXPECT_EQ(Call("$bool@T::Has(int,int,int)", {1, 2, 0}).value, 1u);
    // Only the third word differs, yet the KUID is not found.
    EXPECT_EQ(Call("$bool@T::Has(int,int,int)", {1, 2, 1}).value, 0u);  // every word counts

    ASSERT_TRUE(Do("Remove(int,int,int)", {1, 2, 0}));
    // Removing a KUID that is not in the list has no effect; the remaining KUIDs keep their order.
    ASSERT_TRUE(Do("Remove(int,int,int)", {9, 9, 0}));
    EXPECT_EQ(CallText("$string@T::All()"), "<kuid:1:1><kuid:1:3>");

    // -1, an index equal to the count, and 0x80000000 (negative as an int) are all rejected; index
    // 1 is the last valid one.
    for (std::uint32_t index : {std::uint32_t(-1), 2u, 0x80000000u}) {
        host_->ClearOutput();
        EXPECT_EQ(CallText("$string@T::At(int)", {index}), "ER_Exception") << index;
        EXPECT_EQ(LastError(), "KUIDList.GetIndexedKUID> index out of range");
    }
    EXPECT_EQ(CallText("$string@T::At(int)", {1}), "<kuid:1:3>");

    ASSERT_TRUE(Do("Clear()"));
    EXPECT_EQ(Call("$int@T::Count()").value, 0u);
    EXPECT_TRUE(list_->Items().IsEmpty());
}

TEST_F(KUIDListTest, LockedListsRefuseEveryChange) {
    const std::vector<KUID> kuids{KUID(5, 1, 0), KUID(5, 2, 0)};
    ASSERT_TRUE(Do("Use(KUIDList)", {Locked(kuids)}));
    EXPECT_EQ(Call("$bool@T::Locked()").value, 1u);
    const struct {
        const char* signature;
        std::initializer_list<std::uint32_t> args;
        const char* error;
    } cases[] = {
        {"Add(int,int,int)", {7, 7, 0}, "KUIDList.Copy> list is locked"},
        {"AddNull()", {}, "KUIDList.Copy> list is locked"},  // the lock comes first
        {"Remove(int,int,int)", {5, 1, 0}, "KUIDList.Copy> list is locked"},
        {"CopySelf()", {}, "KUIDList.Copy> list is locked"},
        {"Clear()", {}, "KUIDList.Clear> list is locked"},
    };
    for (const auto& c : cases) {
        host_->ClearOutput();
        EXPECT_FALSE(Do(c.signature, c.args)) << c.signature;
        EXPECT_EQ(LastError(), c.error) << c.signature;
        // After each refusal the list still holds its two KUIDs in order.
        EXPECT_EQ(CallText("$string@T::All()"), "<kuid:5:1><kuid:5:2>") << c.signature;
    }
}

TEST_F(KUIDListTest, CopyTakesTheArgumentsKUIDsInTheirBlocks) {
    std::vector<KUID> many;
    for (int i = 0; i < 129; ++i)
        many.push_back(KUID(2, i, 0));
    ASSERT_TRUE(Do("Add(int,int,int)", {9, 9, 0}));
    // The locked argument can be read. Copy replaces the earlier (9, 9), so the count is 129 and
    // not 130.
    ASSERT_TRUE(Do("CopyFrom(KUIDList)", {Locked(many)}));  // a locked argument is read
    EXPECT_EQ(Call("$int@T::Count()").value, 129u);
    const GSOKUIDList::List::Block* first = list_->Items().FirstBlock();
    ASSERT_NE(first, nullptr);
    // Blocks hold 128 KUIDs, so the 129th goes into a second block that links back to the first.
    EXPECT_EQ(first->count, 128);
    EXPECT_EQ(first->next->count, 1);
    EXPECT_EQ(first->next->next, first);
    EXPECT_EQ(CallText("$string@T::At(int)", {128}), "<kuid:2:128>");

    // A list copied onto itself keeps its KUIDs.
    ASSERT_TRUE(Do("CopySelf()"));
    EXPECT_EQ(Call("$int@T::Count()").value, 129u);

    host_->ClearOutput();
    EXPECT_FALSE(Do("CopyFrom(KUIDList)", {0}));
    // A null argument is reported by parameter number.
    EXPECT_EQ(LastError(), "null object at parameter 1");
}

}  // namespace
}  // namespace bindings_test
