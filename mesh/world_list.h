// The world list: the objects of a running world under small integer ids of
// two parities (even and odd, chosen by the caller of AddItem), updated and
// notified together and saved to and restored from a stream; optionally a
// grid that maps world cells of 720 units to the items whose bounds touch
// them. Item types are created on loading by factories keyed by a four-byte
// type code ("gslb" is 0x67736C62, the first character in the high byte).
//
// Stream forms (little-endian int32 words; a sized block is an int32 length
// and that many bytes, its length written as 0xFEEDCEEB first and patched
// when the block ends):
//
//   WriteToStream  block { 0xFEEDCEEB, 1, { id, block { item bytes } }
//                  for the items flagged 0x20, -1 }
//   SaveItems      5, list value, { id, type code, KUID (content id, then
//                  version << 25 | user id), block { SaveState } } for the
//                  items that match, -1, then block { 0xFEEDCEEB, 5, list
//                  value, { id, type code, block { WriteSecondaryState } }
//                  when the mask and value share bit 0x4, -1 }
//
// LoadItems reads kinds 1 to 5: kind 1 holds no records, kind 2 records
// { id, type code, state read straight from the stream }, kinds 3 to 5 the
// records of SaveItems; kinds 4 and 5 end with the secondary block, which
// may also come without its leading marker and version (version 0).
//
// Ids read from a stream are refused above kMaxStreamId: the slots grow up to
// the highest id, so one crafted id must not reserve millions of pages. A
// load stops at the first stream error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "foundation/data/kuid.h"
#include "foundation/data/tstream.h"

namespace Velmar {

class WorldList;

// The width of a world cell.
constexpr float kWorldCellSize = 720.0f;

// What GetWorldBounds fills: a cell and the box within it.
struct WorldBounds {
    uint8_t flag = 1;
    int16_t cellX = 0;
    int16_t cellY = 0;
    float xMin = 0, xMax = 0, yMin = 0, yMax = 0, zMin = 0, zMax = 0;
};

struct WorldPosition {
    int16_t cellX = 0;
    int16_t cellY = 0;
    float x = 0, y = 0, z = 0;
    bool normalised = false;
};

// Moves x and y into [0, 720) of their cell, adjusting the cell; a
// coordinate within 0.072 below a cell's upper edge moves into the next cell
// with a small negative remainder. z is left alone.
void NormalizeWorldPosition(WorldPosition& position);

class WorldBaseItem {
public:
    // Flag bits of GetFlags.
    static constexpr uint32_t kFlagNotify = 0x1;     // required by the list's Notify
    static constexpr uint32_t kFlagStreamed = 0x20;  // written by the list's WriteToStream

    WorldBaseItem() = default;
    WorldBaseItem(const WorldBaseItem&) = delete;
    WorldBaseItem& operator=(const WorldBaseItem&) = delete;
    virtual ~WorldBaseItem() = default;

    virtual void LoadState(TStream&) {}
    virtual void SaveState(TStream&) {}
    virtual void Update() {}
    virtual uint32_t GetFlags() const { return kFlagNotify; }
    virtual void Notify(int32_t, uint32_t) {}
    virtual void ReadSecondaryState(TStream&) {}
    virtual void WriteSecondaryState(TStream&) {}
    virtual void ReadFromStream(TStream&) {}
    virtual void WriteToStream(TStream&) {}
};

class WorldFactoryItem {
public:
    virtual ~WorldFactoryItem() = default;
    // Four characters, the first in the high byte.
    virtual uint32_t GetTypeCode() const = 0;
};

// A type whose objects can be told apart at run time; the base of the
// script-visible types.
class IdentifiableType {
public:
    virtual ~IdentifiableType() = default;
};

class WorldListItem : public WorldBaseItem, public WorldFactoryItem, public IdentifiableType {
public:
    // Takes the item out of its list.
    ~WorldListItem() override;

    virtual KUID GetKUID() const { return KUID(); }
    virtual void OnAddedToList() {}
    virtual void OnRemovedFromList() {}
    virtual void GetWorldBounds(WorldBounds& out) const { out = WorldBounds(); }

    WorldList* GetList() const { return list_; }
    int32_t GetId() const { return id_; }

private:
    friend class WorldList;
    WorldList* list_ = nullptr;
    int32_t id_ = -1;
};

// Makes the items of one type code while loading. Factories register
// themselves while they live.
class WorldItemFactory {
public:
    explicit WorldItemFactory(uint32_t typeCode);
    WorldItemFactory(const WorldItemFactory&) = delete;
    WorldItemFactory& operator=(const WorldItemFactory&) = delete;
    virtual ~WorldItemFactory();

    uint32_t GetTypeCode() const { return typeCode_; }
    // A new item of this factory's type, reading what it needs from stream.
    virtual WorldBaseItem* Create(void* owner, TStream& stream) = 0;
    // Asks the first registered factory of that type code; null without one.
    static WorldBaseItem* Create(uint32_t typeCode, void* owner, TStream& stream);

private:
    uint32_t typeCode_;
};

class WorldList : public WorldBaseItem {
public:
    // The highest id a stream may name.
    static constexpr int32_t kMaxStreamId = 1 << 20;
    // Slots per page of the slot array.
    static constexpr uint32_t kPageSlots = 1024;
    // Sized-block marker and versions of the stream forms.
    static constexpr uint32_t kMarker = 0xFEEDCEEB;
    static constexpr int32_t kStreamVersion = 1;
    static constexpr int32_t kSaveKind = 5;
    // Mask bit that carries the secondary state.
    static constexpr uint32_t kSecondaryBit = 0x4;
    // The type code a version-0 secondary block implies.
    static constexpr uint32_t kBlankTypeCode = 0x20202020;
    // The largest state record LoadItems reads.
    static constexpr uint32_t kMaxRecordLength = 0xFFFFFF;

    WorldList(void* owner, int32_t value, int32_t kind);
    // Destroys every item.
    ~WorldList() override;

    // The new id, or -1 when the item is already in a list. parity 0 takes
    // an even id, 1 an odd one, 2 the lower of the two free ids found.
    int32_t AddItem(WorldListItem* item, int parity);
    // Puts the item at id (ids from a stream): false when the item is in a
    // list, the id is negative or above kMaxStreamId, the slot is taken or
    // memory runs out.
    bool AddItemAt(int32_t id, WorldListItem* item);
    void RemoveItem(WorldListItem* item);
    // The item in slot id, or null.
    WorldListItem* GetItem(int32_t id) const;
    // Destroys every item and frees the slots.
    void Clear();
    // Destroys every item whose flags match value under mask.
    void RemoveItems(uint32_t mask, uint32_t value);
    void Update() override;
    // Every item whose flags hold all bits of b | 1 gets Notify(a, b | 1).
    void Notify(int32_t a, uint32_t b) override;

    void ReadFromStream(TStream& stream) override;
    void WriteToStream(TStream& stream) override;
    void LoadItems(TStream& stream, bool clearFirst, uint32_t flags);
    void SaveItems(TStream& stream, uint32_t mask, uint32_t value);

    int32_t GetCount() const { return count_; }
    int32_t GetValue() const { return value_; }
    int32_t GetKind() const { return kind_; }
    void* GetOwner() const { return owner_; }

    // The cell grid: made on request (no list of this program asks for one).
    void CreateGrid();
    bool HasGrid() const { return grid_ != nullptr; }
    // The items entered in a cell, or null when the cell holds none.
    const std::set<WorldListItem*>* GetCellItems(int16_t cellX, int16_t cellY) const;
    std::size_t GetCellCount() const { return grid_ ? grid_->size() : 0; }

    // What a loading or saving item may look at: the list value, the item's
    // KUID and the list's owner (-1, the null KUID and null otherwise).
    static int32_t CurrentListValue();
    static KUID CurrentKUID();
    static void* CurrentOwner();

private:
    using Grid = std::map<int32_t, std::set<WorldListItem*>>;

    // The slot of id (below the count).
    WorldListItem*& Slot(uint32_t id) const;
    // Grows the slots to count; false when memory runs out.
    bool Grow(uint32_t count);
    void FreeSlots();
    // Stores the item at id and tells it.
    void Place(int32_t id, WorldListItem* item);
    void EnterInGrid(WorldListItem* item);
    void TakeOutOfGrid(WorldListItem* item);
    // The state records of kinds 2 to 5, up to their end mark or the first
    // record that cannot be read or placed.
    void LoadRecords(TStream& stream, int32_t kind);
    void LoadSecondary(TStream& stream, bool read);
    // An item of the type created by its factory and put at id; null when
    // none could be made (ended is then set: the records end) or placed
    // (the item is destroyed).
    WorldListItem* CreateAt(int32_t id, uint32_t type, TStream& stream, bool& ended);
    bool Matches(const WorldListItem* item, uint32_t mask, uint32_t value) const {
        return (item->GetFlags() & mask) == (mask & value);
    }

    std::vector<WorldListItem**> pages_;  // each kPageSlots slots, zero-filled
    void* owner_;
    int32_t count_ = 0;
    int32_t kind_;
    std::unique_ptr<Grid> grid_;
    int32_t value_;
    uint32_t nextEven_ = 0;
    uint32_t nextOdd_ = 1;
};

}  // namespace Velmar
