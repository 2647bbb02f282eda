// The world list: ids, slots, the cell grid and the stream forms.
#include "mesh/world_list.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/kernel/packed_heap.h"
#include "foundation/data/tsubfile.h"

namespace Velmar {

namespace {

// The heap of the slot pages, shared by every list; never destroyed, since
// lists may outlive static destruction.
Nimb::PackedHeapMP& PageHeap() {
    static auto* heap = new Nimb::PackedHeapMP("#BlockArray");
    return *heap;
}

// The factories, in registration order.
std::mutex gFactoryLock;
std::vector<WorldItemFactory*>* gFactories = nullptr;  // guarded by gFactoryLock

// What a loading or saving item may look at.
thread_local int32_t gCurrentValue = -1;
thread_local KUID gCurrentKUID;
thread_local void* gCurrentOwner = nullptr;

// The cell step of one coordinate, kept within the range a 16-bit cell can
// move so that a huge or broken coordinate cannot overflow the conversion.
int32_t CellStep(float coordinate) {
    // 0.0013888889 is about 1/720, so scaled counts cells; the 0.0001 nudge makes a value just
    // under a cell edge count as the next cell. The check also turns NaN into a zero step, since
    // every comparison with NaN is false.
    const float scaled = coordinate * 0.0013888889f + 0.0001f;
    if (!(std::fabs(scaled) < 65536.0f))
        return 0;
    // trunc rounds toward zero, so negatives take one more step down: x = -10 gives scaled
    // -0.0138, trunc 0, step -1, and x becomes 710; x = 800 gives step 1 and x 80.
    return int32_t(std::trunc(scaled)) - (coordinate < 0 ? 1 : 0);
}

// The sum wraps through uint16_t, so stepping past 32767 lands on -32768.
int16_t AddCells(int16_t cell, int32_t step) { return int16_t(uint16_t(cell + step)); }

int32_t CellKey(int16_t x, int16_t y) {
    // x fills the low 16 bits and y the high ones: (-1, 2) gives 0x0002FFFF.
    return int32_t(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16);
}

// Whether the stream ended up at position (it clamps a seek it cannot make).
bool PlaceAt(TStream& stream, int64_t position) {
    stream.Seek(position, TStream::kFromStart);
    return stream.Tell() == position;
}

}  // namespace

void NormalizeWorldPosition(WorldPosition& p) {
    const int32_t dx = CellStep(p.x);
    p.cellX = AddCells(p.cellX, dx);
    p.x -= float(dx) * kWorldCellSize;
    const int32_t dy = CellStep(p.y);
    p.cellY = AddCells(p.cellY, dy);
    p.y -= float(dy) * kWorldCellSize;
    p.normalised = true;
}

WorldListItem::~WorldListItem() {
    // Deleting an item anywhere, including inside the list's own Clear and RemoveItems, goes
    // through here and empties its slot.
    if (list_ != nullptr)
        list_->RemoveItem(this);
}

WorldItemFactory::WorldItemFactory(uint32_t typeCode) : typeCode_(typeCode) {
    std::lock_guard<std::mutex> hold(gFactoryLock);
    // The registry is made on the first registration and deleted with the last factory, so it
    // exists only while some factory does.
    if (gFactories == nullptr)
        gFactories = new std::vector<WorldItemFactory*>;
    gFactories->push_back(this);
}

WorldItemFactory::~WorldItemFactory() {
    std::lock_guard<std::mutex> hold(gFactoryLock);
    auto& list = *gFactories;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (list.empty()) {
        delete gFactories;
        gFactories = nullptr;
    }
}

WorldBaseItem* WorldItemFactory::Create(uint32_t typeCode, void* owner, TStream& stream) {
    WorldItemFactory* factory = nullptr;
    {
        std::lock_guard<std::mutex> hold(gFactoryLock);
        if (gFactories != nullptr)
            for (WorldItemFactory* f : *gFactories)
                if (f->typeCode_ == typeCode) {
                    factory = f;
                    break;
                }
    }
    // The factory runs after the lock is released; with several factories of one code, the
    // earliest registered wins.
    return factory ? factory->Create(owner, stream) : nullptr;
}

WorldList::WorldList(void* owner, int32_t value, int32_t kind)
    : owner_(owner), kind_(kind), value_(value) {}

WorldList::~WorldList() { Clear(); }

int32_t WorldList::CurrentListValue() { return gCurrentValue; }
KUID WorldList::CurrentKUID() { return gCurrentKUID; }
void* WorldList::CurrentOwner() { return gCurrentOwner; }

WorldListItem*& WorldList::Slot(uint32_t id) const {
    assert(id < uint32_t(count_));
    // Ids map to page id / 1024, slot id % 1024: id 1500 is slot 476 of page 1.
    return pages_[id / kPageSlots][id % kPageSlots];
}

bool WorldList::Grow(uint32_t count) {
    // Pages round up while count_ takes the exact request: Grow(4) after Grow(2) adds no page but
    // raises the count from 2 to 4.
    const std::size_t pages = (std::size_t(count) + kPageSlots - 1) / kPageSlots;
    try {
        while (pages_.size() < pages) {
            void* page = PageHeap().Alloc(kPageSlots * sizeof(WorldListItem*));
            std::memset(page, 0, kPageSlots * sizeof(WorldListItem*));
            pages_.push_back(static_cast<WorldListItem**>(page));
        }
    } catch (const std::bad_alloc&) {
        // Pages added before the failure stay in pages_, but count_ keeps its old value, so their
        // slots stay out of reach until a later Grow.
        return false;
    }
    // max keeps a smaller request from shrinking the count.
    count_ = int32_t(std::max<uint32_t>(uint32_t(count_), count));
    return true;
}

void WorldList::FreeSlots() {
    for (WorldListItem** page : pages_)
        PageHeap().Free(page);
    pages_.clear();
    count_ = 0;
}

void WorldList::Place(int32_t id, WorldListItem* item) {
    // The item already holds its slot and id when OnAddedToList runs, and is entered in the grid
    // only after it.
    Slot(uint32_t(id)) = item;
    item->list_ = this;
    item->id_ = id;
    item->OnAddedToList();
    if (grid_ != nullptr)
        EnterInGrid(item);
}

int32_t WorldList::AddItem(WorldListItem* item, int parity) {
    if (item == nullptr || item->list_ != nullptr)
        return -1;
    // Each parity keeps its own cursor stepping by two over taken slots; a cursor stops at count_
    // when every slot of its parity below is taken.
    auto advance = [this](uint32_t& cursor) {
        while (cursor < uint32_t(count_) && Slot(cursor) != nullptr)
            cursor += 2;
    };
    uint32_t* cursor = &nextEven_;
    // Any parity other than 1 or 2 acts as 0.
    if (parity == 1) {
        cursor = &nextOdd_;
        advance(nextOdd_);
    } else {
        advance(nextEven_);
        if (parity == 2) {
            advance(nextOdd_);
            // Parity 2 compares the two advanced cursors: with nextEven_ 4 and nextOdd_ 1 it takes
            // id 1.
            if (nextOdd_ < nextEven_)
                cursor = &nextOdd_;
        }
    }
    // A cursor at or past the end adds two slots: from an empty list, parity 0 grows to count 2
    // (one page), takes id 0 and leaves nextEven_ at 2.
    if (*cursor >= uint32_t(count_) && !Grow(uint32_t(count_) + 2))
        return -1;
    const int32_t id = int32_t(*cursor);
    *cursor += 2;
    Place(id, item);
    return id;
}

bool WorldList::AddItemAt(int32_t id, WorldListItem* item) {
    if (item == nullptr || item->list_ != nullptr || id < 0 || id > kMaxStreamId)
        return false;
    // Growing to id + 1 makes room for exactly that id; the kMaxStreamId check bounds this at 1025
    // pages.
    if (id >= count_ && !Grow(uint32_t(id) + 1))
        return false;
    if (Slot(uint32_t(id)) != nullptr)
        return false;
    Place(id, item);
    return true;
}

void WorldList::RemoveItem(WorldListItem* item) {
    if (item == nullptr || item->list_ != this)
        return;
    // The grid entry goes first, and OnRemovedFromList still sees the item in its slot with its
    // id.
    if (grid_ != nullptr)
        TakeOutOfGrid(item);
    item->OnRemovedFromList();
    const uint32_t id = uint32_t(item->id_);
    Slot(id) = nullptr;
    item->list_ = nullptr;
    item->id_ = -1;
    uint32_t& cursor = id % 2 == 0 ? nextEven_ : nextOdd_;
    // Lowering the cursor of the id's parity lets the next AddItem of that parity reuse the freed
    // id; a freed id above the cursor is found when the cursor passes it.
    if (id < cursor)
        cursor = id;
}

WorldListItem* WorldList::GetItem(int32_t id) const {
    return id >= 0 && id < count_ ? Slot(uint32_t(id)) : nullptr;
}

void WorldList::Clear() {
    // Emptying the grid first leaves each item's removal no cells to scan.
    if (grid_ != nullptr)
        grid_->clear();
    for (int32_t id = 0; id < count_; ++id)
        delete Slot(uint32_t(id));  // its destructor empties the slot
    FreeSlots();
    // Cursors go back to ids 0 and 1 for the now empty list.
    nextEven_ = 0;
    nextOdd_ = 1;
}

void WorldList::RemoveItems(uint32_t mask, uint32_t value) {
    // With mask 0 every item matches, so the whole grid can be emptied at once.
    if (mask == 0 && grid_ != nullptr)
        grid_->clear();
    for (int32_t id = 0; id < count_; ++id) {
        WorldListItem* item = Slot(uint32_t(id));
        if (item != nullptr && Matches(item, mask, value))
            delete item;
    }
}

void WorldList::Update() {
    // Items an update adds get their first update next time.
    const int32_t count = count_;
    for (int32_t id = 0; id < count; ++id)
        if (WorldListItem* item = GetItem(id))
            item->Update();
}

void WorldList::Notify(int32_t a, uint32_t b) {
    // bits always includes kFlagNotify: with b 0x20, an item flagged 0x21 is told and one flagged
    // 0x20 is not.
    const uint32_t bits = b | kFlagNotify;
    for (int32_t id = 0; id < count_; ++id) {
        WorldListItem* item = Slot(uint32_t(id));
        if (item != nullptr && (item->GetFlags() & bits) == bits)
            item->Notify(a, bits);
    }
}

void WorldList::CreateGrid() {
    if (grid_ != nullptr)
        return;
    // Items already in the list are entered now; later ones are entered by Place.
    grid_ = std::make_unique<Grid>();
    for (int32_t id = 0; id < count_; ++id)
        if (WorldListItem* item = Slot(uint32_t(id)))
            EnterInGrid(item);
}

const std::set<WorldListItem*>* WorldList::GetCellItems(int16_t cellX, int16_t cellY) const {
    if (grid_ == nullptr)
        return nullptr;
    auto found = grid_->find(CellKey(cellX, cellY));
    return found == grid_->end() ? nullptr : &found->second;
}

void WorldList::EnterInGrid(WorldListItem* item) {
    WorldBounds b;
    item->GetWorldBounds(b);
    // Both corners start from the bounds' cell and are normalised separately, so a box over a cell
    // edge spans several cells: xMin -10 and xMax 800 in cell 0 give cells -1 to 1.
    WorldPosition low{b.cellX, b.cellY, b.xMin, b.yMin, b.zMin, false};
    WorldPosition high{b.cellX, b.cellY, b.xMax, b.yMax, b.zMax, false};
    NormalizeWorldPosition(low);
    NormalizeWorldPosition(high);
    // int32_t counters keep the walk from wrapping when a corner lies in cell 32767.
    for (int32_t y = low.cellY; y <= high.cellY; ++y)
        for (int32_t x = low.cellX; x <= high.cellX; ++x)
            (*grid_)[CellKey(int16_t(x), int16_t(y))].insert(item);
}

void WorldList::TakeOutOfGrid(WorldListItem* item) {
    // Every cell is searched rather than the item's current bounds, so the item leaves each cell
    // it was entered in even if its bounds have since changed; emptied cells are erased, so
    // GetCellItems returns null for them.
    for (auto cell = grid_->begin(); cell != grid_->end();) {
        cell->second.erase(item);
        cell = cell->second.empty() ? grid_->erase(cell) : std::next(cell);
    }
}

void WorldList::WriteToStream(TStream& stream) {
    // The outer block's length covers everything through the -1 end mark.
    const int64_t block = stream.BeginSizedBlock();
    stream.WriteInt32(int32_t(kMarker));
    stream.WriteInt32(kStreamVersion);
    for (int32_t id = 0; id < count_; ++id) {
        WorldListItem* item = Slot(uint32_t(id));
        // Only items flagged kFlagStreamed are written; ReadFromStream matches the entries to
        // slots by id.
        if (item == nullptr || (item->GetFlags() & kFlagStreamed) == 0)
            continue;
        stream.WriteInt32(id);
        const int64_t entry = stream.BeginSizedBlock();
        item->WriteToStream(stream);
        stream.EndSizedBlock(entry);
    }
    stream.WriteInt32(-1);
    stream.EndSizedBlock(block);
}

void WorldList::ReadFromStream(TStream& stream) {
    int32_t length = 0, marker = 0, version = 0;
    stream.ReadInt32(length, 0);
    // end is where the whole block stops; the length is read unsigned, so end lies at or after the
    // current position.
    const int64_t end = stream.Tell() + int64_t(uint32_t(length));
    stream.ReadInt32(marker, 0);
    stream.ReadInt32(version, 0);
    if (stream.GetError() != 0)
        return;
    // A wrong marker or a version of 2 or more skips the whole block.
    if (uint32_t(marker) == kMarker && version < 2) {
        uint32_t lastLength = uint32_t(length);
        for (;;) {
            int32_t id = -1;
            stream.ReadInt32(id, -1);
            if (stream.GetError() != 0 || id == -1 || id < 0 || id >= count_ ||
                lastLength == kMarker)
                break;
            int32_t entryLength = 0;
            stream.ReadInt32(entryLength, 0);
            if (stream.GetError() != 0)
                break;
            lastLength = uint32_t(entryLength);
            const int64_t start = stream.Tell();
            const int64_t entryEnd = start + int64_t(lastLength);
            // An entry reaching past the outer block stops the read.
            if (entryEnd > end)
                break;
            WorldListItem* item = Slot(uint32_t(id));
            // Empty entries and ids with no item are passed over by the seek below.
            if (item != nullptr && lastLength != 0) {
                // The window reads from the parent's underlying position.
                stream.Seek(start, TStream::kFromStart);
                TSubFile window(&stream, start, entryEnd);
                item->ReadFromStream(window);
            }
            // Seeking to entryEnd keeps the records in step however much the item read.
            if (!PlaceAt(stream, entryEnd))
                break;
        }
    }
    // Whatever happened inside, the stream leaves at the block's end.
    stream.Seek(end, TStream::kFromStart);
}

void WorldList::SaveItems(TStream& stream, uint32_t mask, uint32_t value) {
    stream.WriteInt32(kSaveKind);
    stream.WriteInt32(value_);
    for (int32_t id = 0; id < count_; ++id) {
        WorldListItem* item = Slot(uint32_t(id));
        if (item == nullptr || !Matches(item, mask, value))
            continue;
        stream.WriteInt32(id);
        stream.WriteInt32(int32_t(item->GetTypeCode()));
        stream.WriteKUID(item->GetKUID());
        const int64_t block = stream.BeginSizedBlock();
        // Setting gCurrentValue only around SaveState makes CurrentListValue answer for this list
        // during the save and -1 otherwise.
        gCurrentValue = value_;
        item->SaveState(stream);
        gCurrentValue = -1;
        stream.EndSizedBlock(block);
    }
    stream.WriteInt32(-1);

    // The secondary block is always written; without the shared 0x4 bit it holds only the marker,
    // kind, list value and -1.
    const int64_t secondary = stream.BeginSizedBlock();
    stream.WriteInt32(int32_t(kMarker));
    stream.WriteInt32(kSaveKind);
    stream.WriteInt32(value_);
    if ((mask & value) & kSecondaryBit) {
        for (int32_t id = 0; id < count_; ++id) {
            WorldListItem* item = Slot(uint32_t(id));
            if (item == nullptr || !Matches(item, mask, value))
                continue;
            stream.WriteInt32(id);
            stream.WriteInt32(int32_t(item->GetTypeCode()));
            const int64_t block = stream.BeginSizedBlock();
            item->WriteSecondaryState(stream);
            stream.EndSizedBlock(block);
        }
    }
    stream.WriteInt32(-1);
    stream.EndSizedBlock(secondary);
}

WorldListItem* WorldList::CreateAt(int32_t id, uint32_t type, TStream& stream, bool& ended) {
    WorldBaseItem* made = WorldItemFactory::Create(type, owner_, stream);
    // The factory returns a WorldBaseItem; anything that is not a list item is destroyed, and
    // ended stops the records.
    auto* item = dynamic_cast<WorldListItem*>(made);
    if (item == nullptr) {
        delete made;
        ended = true;
        return nullptr;
    }
    // A failed placement destroys the new item but lets the records go on.
    if (!AddItemAt(id, item)) {
        delete item;
        return nullptr;
    }
    return item;
}

void WorldList::LoadRecords(TStream& stream, int32_t kind) {
    for (;;) {
        int32_t id = -1, type = 0;
        stream.ReadInt32(id, -1);
        if (stream.GetError() != 0 || id == -1)
            return;
        stream.ReadInt32(type, 0);
        if (stream.GetError() != 0)
            return;
        WorldListItem* existing = GetItem(id);
        // A record for an id held by another type code replaces that item: it is destroyed and a
        // new one made.
        if (existing != nullptr && existing->GetTypeCode() != uint32_t(type)) {
            delete existing;
            existing = nullptr;
        }
        bool ended = false;
        // Kind 2 records have no KUID or length, so the item reads its state straight from the
        // stream and nothing bounds how much it takes.
        if (kind == 2) {
            if (existing != nullptr)
                existing->LoadState(stream);
            else
                (void)CreateAt(id, uint32_t(type), stream, ended);
        } else {
            KUID kuid;
            stream.ReadKUID(kuid);
            int32_t length = 0;
            stream.ReadInt32(length, 0);
            // A length above kMaxRecordLength, negatives included once read unsigned, stops the
            // load.
            if (stream.GetError() != 0 || uint32_t(length) > kMaxRecordLength)
                return;
            const int64_t start = stream.Tell();
            const int64_t end = start + length;
            // These thread-locals let the factory and LoadState see the KUID, owner and list
            // value; they are reset right after, so at other times the getters give the null KUID,
            // null and -1.
            gCurrentKUID = kuid;
            gCurrentOwner = owner_;
            gCurrentValue = value_;
            WorldListItem* loaded = existing;
            {
                stream.Seek(start, TStream::kFromStart);
                TSubFile window(&stream, start, end);
                if (existing != nullptr)
                    existing->LoadState(window);
                else
                    loaded = CreateAt(id, uint32_t(type), window, ended);
            }
            gCurrentKUID = KUID();
            gCurrentOwner = nullptr;
            gCurrentValue = -1;
            // If the stream cannot reach the record's end, the item just loaded or created is
            // destroyed and the load stops.
            if (!PlaceAt(stream, end)) {
                delete loaded;
                return;
            }
        }
        // A record that set ended stops the loop before the next id is read.
        if (ended || stream.GetError() != 0)
            return;
    }
}

void WorldList::LoadSecondary(TStream& stream, bool read) {
    int32_t length = 0;
    stream.ReadInt32(length, 0);
    if (stream.GetError() != 0)
        return;
    const int64_t start = stream.Tell();
    const int64_t end = start + int64_t(uint32_t(length));
    // Without read the block is skipped in one seek.
    if (!read) {
        stream.Seek(end, TStream::kFromStart);
        return;
    }
    int32_t first = 0, version = 0;
    stream.ReadInt32(first, 0);
    // A block may start with kMarker and a version; without it the stream goes back to the start
    // and version 0 applies.
    if (uint32_t(first) == kMarker)
        stream.ReadInt32(version, 0);
    else
        stream.Seek(start, TStream::kFromStart);
    const int32_t saved = value_;
    // Versions above 5 or an error skip the records, leaving only the final seek.
    if (version >= 0 && version <= 5 && stream.GetError() == 0) {
        // From version 2 the block carries a list value, which stands in value_ during the read
        // and is restored at the end.
        if (version >= 2)
            stream.ReadInt32(value_, value_);
        for (;;) {
            int32_t id = -1;
            int32_t type = int32_t(kBlankTypeCode);
            stream.ReadInt32(id, -1);
            // Version 0 records carry no type code, so type stays kBlankTypeCode and only items of
            // that code are read.
            if (version != 0)
                stream.ReadInt32(type, 0);
            if (stream.GetError() != 0 || id == -1 || id < 0 || id >= count_)
                break;
            int32_t entryLength = -1;
            stream.ReadInt32(entryLength, -1);
            // An entry length still equal to kMarker marks an entry that was never closed.
            if (stream.GetError() != 0 || entryLength == -1 || uint32_t(entryLength) == kMarker)
                break;
            const int64_t entryStart = stream.Tell();
            const int64_t entryEnd = entryStart + int64_t(uint32_t(entryLength));
            if (entryEnd > end)
                break;
            WorldListItem* item = Slot(uint32_t(id));
            // An item whose type code differs from the record's is left unread.
            if (item != nullptr && item->GetTypeCode() == uint32_t(type)) {
                stream.Seek(entryStart, TStream::kFromStart);
                TSubFile window(&stream, entryStart, entryEnd);
                item->ReadSecondaryState(window);
            }
            if (!PlaceAt(stream, entryEnd))
                break;
        }
    }
    value_ = saved;
    stream.Seek(end, TStream::kFromStart);
}

void WorldList::LoadItems(TStream& stream, bool clearFirst, uint32_t flags) {
    if (clearFirst)
        Clear();
    int32_t kind = 0;
    stream.ReadInt32(kind, 0);
    // Kinds outside 1 to 5 leave the stream just after the kind word; kind 1 reads nothing more.
    if (stream.GetError() != 0 || kind < 1 || kind > 5)
        return;
    const int32_t saved = value_;
    // Kind 5 carries the list value saved by SaveItems; value_ holds it during the load and is
    // restored at the end.
    if (kind == 5)
        stream.ReadInt32(value_, value_);
    if (kind >= 2 && stream.GetError() == 0)
        LoadRecords(stream, kind);
    // The secondary block is read only when flags holds kSecondaryBit and is skipped otherwise.
    if (kind >= 4 && stream.GetError() == 0)
        LoadSecondary(stream, (flags & kSecondaryBit) != 0);
    value_ = saved;
}

}  // namespace Velmar
