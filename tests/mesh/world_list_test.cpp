// The world list: ids of both parities, the stream forms through a test item
// factory, positions and the cell grid, and streams that name huge ids or
// break off.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/data/tbuffer.h"
#include "mesh/world_list.h"

namespace {

using Velmar::WorldList;
using Velmar::WorldListItem;

constexpr uint32_t kTestType = 0x74657374;   // "test"
constexpr uint32_t kOtherType = 0x6F746872;  // "othr"

// An item that keeps one text for each of its states.
class TestItem : public WorldListItem {
public:
    explicit TestItem(uint32_t flags = 1, uint32_t type = kTestType) : flags_(flags), type_(type) {}
    uint32_t GetTypeCode() const override { return type_; }
    uint32_t GetFlags() const override { return flags_; }
    KUID GetKUID() const override { return kuid; }
    void LoadState(TStream& s) override {
        s.ReadString(state);
        seenValue = WorldList::CurrentListValue();
        seenKUID = WorldList::CurrentKUID();
    }
    void SaveState(TStream& s) override {
        s.WriteString(state);
        seenValue = WorldList::CurrentListValue();
    }
    void ReadSecondaryState(TStream& s) override { s.ReadString(secondary); }
    void WriteSecondaryState(TStream& s) override { s.WriteString(secondary); }
    void ReadFromStream(TStream& s) override { s.ReadString(streamed); }
    void WriteToStream(TStream& s) override {
        if (!silent)
            s.WriteString(streamed);
    }
    void Notify(int32_t a, uint32_t b) override { notified = a + int32_t(b); }
    void Update() override { ++updates; }
    void GetWorldBounds(Velmar::WorldBounds& out) const override { out = bounds; }

    std::string state, secondary, streamed;
    bool silent = false;  // writes an empty stream entry
    KUID kuid;
    int32_t seenValue = -2;
    KUID seenKUID;
    int32_t notified = 0;
    int updates = 0;
    Velmar::WorldBounds bounds;

private:
    uint32_t flags_;
    uint32_t type_;
};

class TestFactory : public Velmar::WorldItemFactory {
public:
    TestFactory() : WorldItemFactory(kTestType) {}
    // A new item reads its state as it is made.
    Velmar::WorldBaseItem* Create(void* owner, TStream& stream) override {
        lastOwner = owner;
        ++made;
        auto* item = new TestItem;
        item->LoadState(stream);
        return item;
    }
    void* lastOwner = nullptr;
    int made = 0;
};

// A memory stream to write and read back.
struct Memory {
    Nimb::DynamicBuffer* buffer = new Nimb::DynamicBuffer;
    TBuffer stream{buffer, true};
    std::vector<int32_t> Words() {
        std::vector<int32_t> words(buffer->GetLength() / 4);
        std::memcpy(words.data(), buffer->GetData(), words.size() * 4);
        return words;
    }
    // How often the block marker appears, at any offset.
    int Markers() const {
        const uint8_t marker[4] = {0xEB, 0xCE, 0xED, 0xFE};
        int n = 0;
        for (uint32_t i = 0; i + 4 <= buffer->GetLength(); ++i)
            n += std::memcmp(buffer->GetData() + i, marker, 4) == 0;
        return n;
    }
};

TEST(WorldList, IdsOfBothParities) {
    WorldList list(nullptr, 0, 4);
    TestItem a, b, c, d, e;
    EXPECT_EQ(list.AddItem(&a, 0), 0);
    EXPECT_EQ(list.AddItem(&b, 0), 2);
    EXPECT_EQ(list.AddItem(&c, 0), 4);
    EXPECT_EQ(list.GetCount(), 6);
    EXPECT_EQ(list.AddItem(&c, 0), -1);  // already in a list
    list.RemoveItem(&b);
    EXPECT_EQ(b.GetId(), -1);
    EXPECT_EQ(b.GetList(), nullptr);
    EXPECT_EQ(list.AddItem(&d, 0), 2);
    EXPECT_EQ(list.AddItem(&e, 1), 1);
    EXPECT_EQ(list.GetItem(1), &e);
    EXPECT_EQ(list.GetItem(6), nullptr);
    EXPECT_EQ(list.GetItem(-1), nullptr);
    // Items on the stack leave the list before it goes.
    for (TestItem* item : {&a, &c, &d, &e})
        list.RemoveItem(item);

    WorldList either(nullptr, 0, 4);
    std::vector<int32_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(either.AddItem(new TestItem, 2));
    EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2}));
    // An item's destructor takes it out; the list destroys the others.
    delete either.GetItem(1);
    EXPECT_EQ(either.GetItem(1), nullptr);
    EXPECT_EQ(either.AddItem(new TestItem, 2), 1);
}

TEST(WorldList, UpdateNotifyAndRemoveItems) {
    WorldList list(nullptr, 0, 4);
    auto* plain = new TestItem(1);
    auto* marked = new TestItem(1 | 0x8);
    auto* deaf = new TestItem(0x8);
    list.AddItem(plain, 0);
    list.AddItem(marked, 0);
    list.AddItem(deaf, 0);
    list.Update();
    EXPECT_EQ(plain->updates + marked->updates + deaf->updates, 3);
    list.Notify(10, 0x8);
    EXPECT_EQ(plain->notified, 0);
    EXPECT_EQ(marked->notified, 10 + 9);
    EXPECT_EQ(deaf->notified, 0);
    list.RemoveItems(0x8, 0x8);
    EXPECT_EQ(list.GetItem(0), plain);
    EXPECT_EQ(list.GetItem(2), nullptr);
    EXPECT_EQ(list.GetItem(4), nullptr);
}

TEST(WorldList, EmptyStreamFormAndRoundTrip) {
    WorldList empty(nullptr, 0, 4);
    empty.AddItem(new TestItem(1), 0);  // not flagged 0x20
    Memory m;
    empty.WriteToStream(m.stream);
    EXPECT_EQ(m.Words(), (std::vector<int32_t>{12, int32_t(0xFEEDCEEB), 1, -1}));

    WorldList list(nullptr, 0, 4);
    auto* a = new TestItem(0x21);
    auto* b = new TestItem(0x1);
    auto* c = new TestItem(0x21);
    a->streamed = "alpha";
    b->streamed = "beta";
    c->silent = true;
    list.AddItem(a, 0);
    list.AddItem(b, 0);
    list.AddItem(c, 1);
    Memory out;
    list.WriteToStream(out.stream);
    out.stream.WriteInt32(77);  // what follows the block
    a->streamed = b->streamed = c->streamed = "x";
    out.stream.Rewind();
    list.ReadFromStream(out.stream);
    EXPECT_EQ(a->streamed, "alpha");
    EXPECT_EQ(b->streamed, "x");
    EXPECT_EQ(c->streamed, "x");  // an empty entry is not handed over
    int32_t after = 0;
    out.stream.ReadInt32(after, 0);
    EXPECT_EQ(after, 77);
}

TEST(WorldList, SaveAndLoadItemsOfEveryKind) {
    TestFactory factory;
    int owner = 0;
    WorldList list(&owner, 42, 4);
    auto* a = new TestItem(0x5);
    auto* b = new TestItem(0x1);
    a->state = "first";
    a->secondary = "second";
    a->kuid = KUID(5, 6, 1);
    b->state = "other";
    list.AddItem(a, 0);
    list.AddItem(b, 1);

    Memory saved;
    list.SaveItems(saved.stream, 0x4, 0x4);
    EXPECT_EQ(a->seenValue, 42);
    // Every sized block was patched: the marker appears only as the
    // secondary block's leading word.
    EXPECT_EQ(saved.Markers(), 1);
    const std::vector<int32_t> words = saved.Words();
    EXPECT_EQ(words.at(0), 5);
    EXPECT_EQ(words.at(1), 42);

    WorldList back(&owner, 7, 4);
    saved.stream.Rewind();
    back.LoadItems(saved.stream, true, 0x4);
    auto* loaded = dynamic_cast<TestItem*>(back.GetItem(0));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(back.GetItem(1), nullptr);  // b did not match the mask
    EXPECT_EQ(loaded->state, "first");
    EXPECT_EQ(loaded->secondary, "second");
    EXPECT_EQ(loaded->seenValue, 42);
    EXPECT_EQ(loaded->seenKUID, KUID(5, 6, 1));
    EXPECT_EQ(factory.lastOwner, &owner);
    EXPECT_EQ(back.GetValue(), 7);  // restored after the load
    EXPECT_EQ(WorldList::CurrentListValue(), -1);
    EXPECT_EQ(WorldList::CurrentKUID(), KUID());

    // Kinds 1 to 4 written by hand: records, KUIDs and sized state.
    struct Row {
        int32_t kind;
        bool item;  // whether id 3 holds an item afterwards
    } rows[] = {{1, false}, {2, true}, {3, true}, {4, true}, {6, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        Memory m;
        m.stream.WriteInt32(row.kind);
        m.stream.WriteInt32(3);
        m.stream.WriteInt32(int32_t(kTestType));
        if (row.kind >= 3) {
            m.stream.WriteKUID(KUID(1, 2, 0));
            const int64_t block = m.stream.BeginSizedBlock();
            m.stream.WriteString("state");
            m.stream.EndSizedBlock(block);
        } else {
            m.stream.WriteString("state");
        }
        m.stream.WriteInt32(-1);
        if (row.kind == 4) {
            // A secondary block of version 0: no marker, blank type codes.
            const int64_t block = m.stream.BeginSizedBlock();
            m.stream.WriteInt32(-1);
            m.stream.EndSizedBlock(block);
        }
        m.stream.Rewind();
        WorldList target(&owner, 0, 4);
        target.LoadItems(m.stream, false, 0x4);
        auto* item = dynamic_cast<TestItem*>(target.GetItem(3));
        EXPECT_EQ(item != nullptr, row.item);
        if (item != nullptr) {
            EXPECT_EQ(item->state, "state");
        }
    }
}

TEST(WorldList, ExistingItemsAndOtherTypes) {
    TestFactory factory;
    WorldList list(nullptr, 0, 4);
    auto* same = new TestItem(1);
    auto* other = new TestItem(1, kOtherType);
    list.AddItem(same, 0);
    list.AddItem(other, 0);
    Memory m;
    m.stream.WriteInt32(3);
    for (int32_t id : {0, 2}) {
        m.stream.WriteInt32(id);
        m.stream.WriteInt32(int32_t(kTestType));
        m.stream.WriteKUID(KUID());
        const int64_t block = m.stream.BeginSizedBlock();
        m.stream.WriteString("new");
        m.stream.EndSizedBlock(block);
    }
    m.stream.WriteInt32(-1);
    m.stream.Rewind();
    list.LoadItems(m.stream, false, 0);
    EXPECT_EQ(list.GetItem(0), same);  // kept and given the state
    EXPECT_EQ(same->state, "new");
    EXPECT_EQ(factory.made, 1);  // the other type was replaced
    EXPECT_NE(list.GetItem(2), nullptr);
}

TEST(WorldList, StreamIdsAboveTheCapAreRefused) {
    TestFactory factory;
    WorldList list(nullptr, 0, 4);
    TestItem probe;
    EXPECT_FALSE(list.AddItemAt(WorldList::kMaxStreamId + 1, &probe));
    EXPECT_FALSE(list.AddItemAt(-5, &probe));
    EXPECT_EQ(list.GetCount(), 0);

    // One record naming a huge id, then one with a small id: the first is
    // dropped without growing the slots, the second still loads.
    Memory m;
    m.stream.WriteInt32(3);
    for (int32_t id : {0x7FFFFFF0, 4}) {
        m.stream.WriteInt32(id);
        m.stream.WriteInt32(int32_t(kTestType));
        m.stream.WriteKUID(KUID());
        m.stream.WriteInt32(0);
    }
    m.stream.WriteInt32(-1);
    m.stream.Rewind();
    list.LoadItems(m.stream, false, 0);
    EXPECT_EQ(list.GetCount(), 5);
    EXPECT_NE(list.GetItem(4), nullptr);
}

TEST(WorldList, LoadStopsAtTheFirstStreamError) {
    TestFactory factory;
    WorldList list(nullptr, 0, 4);
    Memory m;
    m.stream.WriteInt32(2);
    m.stream.WriteInt32(1);
    m.stream.WriteInt32(int32_t(kTestType));
    m.stream.WriteString("one");
    m.stream.WriteInt32(5);  // an id without its type code
    m.stream.Rewind();
    list.LoadItems(m.stream, false, 0);
    EXPECT_EQ(m.stream.GetError(), TStream::kErrorShortRead);
    EXPECT_NE(list.GetItem(1), nullptr);
    EXPECT_EQ(list.GetItem(5), nullptr);
    EXPECT_EQ(factory.made, 1);

    // A kind word cut short sets error 4 and loads nothing.
    Memory cut;
    cut.stream.WriteBytes("\x05", 1);
    cut.stream.Rewind();
    WorldList none(nullptr, 0, 4);
    none.LoadItems(cut.stream, false, 0);
    EXPECT_EQ(cut.stream.GetError(), TStream::kErrorShortRead);
    EXPECT_EQ(none.GetCount(), 0);
}

TEST(WorldList, PositionsAndCells) {
    const struct {
        float x;
        int16_t cell;
        float rest;
    } rows[] = {{-1, -1, 719}, {1440, 2, 0}, {100, 0, 100}, {719.95f, 1, -0.05f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.x);
        Velmar::WorldPosition p;
        p.x = row.x;
        p.z = 5;
        Velmar::NormalizeWorldPosition(p);
        EXPECT_EQ(p.cellX, row.cell);
        EXPECT_NEAR(p.x, row.rest, 1e-3);
        EXPECT_EQ(p.cellY, 0);
        EXPECT_EQ(p.z, 5);
        EXPECT_TRUE(p.normalised);
    }
    // Coordinates far out of range leave the cell where it is.
    Velmar::WorldPosition far;
    far.x = 1e30f;
    Velmar::NormalizeWorldPosition(far);
    EXPECT_EQ(far.cellX, 0);

    WorldList list(nullptr, 0, 4);
    list.CreateGrid();
    auto* item = new TestItem;
    item->bounds.xMin = -10;
    item->bounds.xMax = 10;
    list.AddItem(item, 0);
    EXPECT_EQ(list.GetCellCount(), 2u);
    ASSERT_NE(list.GetCellItems(-1, 0), nullptr);
    ASSERT_NE(list.GetCellItems(0, 0), nullptr);
    EXPECT_EQ(list.GetCellItems(-1, 0)->count(item), 1u);
    list.RemoveItem(item);
    EXPECT_EQ(list.GetCellCount(), 0u);
    delete item;
}

}  // namespace
