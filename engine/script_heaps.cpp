// The script runtime's heaps: the "#GSContext" cell arena and "#GSMachine".
#include "engine/script_heaps.h"

#include <cassert>
#include <cstring>
#include <new>

#include "platform/address_range.h"

namespace Nimb {

namespace {

constexpr std::uint32_t kSlotHeader = 8;
constexpr std::uint32_t kLive = 0x4C495645;
constexpr std::uint32_t kFree = 0x46524545;
constexpr std::uint32_t kSmallLimit = 4096;
// Above 4 GiB, so that any pointer that lost its upper half shows at once.
constexpr std::uintptr_t kArenaHint = std::uintptr_t{1} << 36;

std::uint32_t& SizeOf(void* data) { return static_cast<std::uint32_t*>(data)[-2]; }
std::uint32_t& StateOf(void* data) { return static_cast<std::uint32_t*>(data)[-1]; }
void*& NextFree(void* data) { return *static_cast<void**>(data); }

}  // namespace

CellArena::CellArena(const char* name, std::size_t reserve, std::uintptr_t hint)
    : name_(name), reserve_(reserve), hint_(hint), small_(kSmallLimit / 16 + 1, nullptr) {}

CellArena::~CellArena() {
    if (!base_)
        return;
    for (std::size_t off = 0; off < committed_; off += kChunk)
        (void)platform::DecommitAddressRange(base_ + off, kChunk);
    (void)platform::ReleaseAddressRange(base_, reserve_);
}

bool CellArena::Reserve() {
    base_ = static_cast<unsigned char*>(
        platform::ReserveAddressRange(reserve_, reinterpret_cast<void*>(hint_)));
    if (!base_)
        return false;
    // Beyond its first step the arena is filled by scripts that make
    // objects by the million.
    if (reserve_ > kChunk)
        platform::AdviseHugePages(base_ + kChunk, reserve_ - kChunk);
    // Slots start 8 bytes past a multiple of 16, so that their data is
    // 16-aligned; the first one's data starts past cell 0, which stays null.
    used_ = 16 - kSlotHeader;
    if (published_)
        *published_ = reinterpret_cast<std::uint32_t*>(base_);
    return true;
}

void* CellArena::Alloc(std::size_t n) {
    if (!base_ && !Reserve())
        throw std::bad_alloc();
    if (n > reserve_ / 2)
        throw std::bad_alloc();
    // The slot, header included.
    const auto s = static_cast<std::uint32_t>((n + kSlotHeader + 15) & ~std::size_t{15});

    void** head = nullptr;
    if (s <= kSmallLimit) {
        head = &small_[s / 16];
    } else if (auto it = large_.find(s); it != large_.end()) {
        head = &it->second;
    }
    void* data = nullptr;
    if (head && *head) {
        data = *head;
        platform::UnpoisonRange(data, s - kSlotHeader);
        *head = NextFree(data);
        std::memset(data, 0, s - kSlotHeader);
    } else {
        const std::size_t end = used_ + s;
        if (end > reserve_)
            throw std::bad_alloc();
        while (committed_ < end) {
            if (!platform::CommitAddressRange(base_ + committed_, kChunk))
                throw std::bad_alloc();
            committed_ += kChunk;
        }
        data = base_ + used_ + kSlotHeader;
        used_ = end;
    }
    platform::UnpoisonRange(static_cast<unsigned char*>(data) - kSlotHeader, kSlotHeader);
    SizeOf(data) = s;
    StateOf(data) = kLive;
    ++live_;
    liveBytes_ += s;
    return data;
}

void CellArena::Free(void* p) {
    if (!p || !Contains(p, 1))
        return;
    const std::size_t off = static_cast<unsigned char*>(p) - base_;
    if (off % 16 || off < 16 || StateOf(p) != kLive)
        return;
    const std::uint32_t s = SizeOf(p);
    assert(s >= 16 && s % 16 == 0 && off - kSlotHeader + s <= used_);
    StateOf(p) = kFree;
    --live_;
    liveBytes_ -= s;
    void*& head = s <= kSmallLimit ? small_[s / 16] : large_[s];
    NextFree(p) = head;
    head = p;
    // The free-list link stays readable; the rest of the slot is poisoned.
    platform::PoisonRange(static_cast<unsigned char*>(p) + sizeof(void*),
                          s - kSlotHeader - sizeof(void*));
}

bool CellArena::Contains(const void* p, std::size_t bytes) const {
    const auto a = reinterpret_cast<std::uintptr_t>(p);
    const auto b = reinterpret_cast<std::uintptr_t>(base_);
    return base_ && a >= b && a - b <= used_ && bytes <= used_ - (a - b);
}

CellArena* MakeGSContextHeap() {
    auto* arena = new CellArena("#GSContext", CellArena::kDefaultReserve, kArenaHint);
    arena->PublishCells(&g_contextCells);
    return arena;
}

PackedHeap& GSMachineHeap() {
    // Libraries may be registered and loaded from worker threads.
    static PackedHeap* heap = new PackedHeapMP("#GSMachine");
    return *heap;
}

}  // namespace Nimb
