// The regions behind AllocateBulk: each a 2 MiB-aligned mapping with huge pages advised, handing
// out blocks of 64 KiB to 2 MiB, each aligned to its size, from its start upwards. A block that
// comes back waits on its region's list of free blocks of its size, and a bigger free block is
// split when no block of the asked size is free; a region whose blocks all came back is unmapped.
#include "BulkBlocks.h"

#include <sys/mman.h>

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// Under AddressSanitizer a block is poisoned while nobody holds it, so that a stale pointer into
// it is caught as it would be in the heap.
#if defined(__SANITIZE_ADDRESS__)
#define QUORIN_BULK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORIN_BULK_ASAN 1
#endif
#endif
#if defined(QUORIN_BULK_ASAN)
#include <sanitizer/asan_interface.h>
#define QUORIN_POISON(AAddress, ASize) ASAN_POISON_MEMORY_REGION(AAddress, ASize)
#define QUORIN_UNPOISON(AAddress, ASize) ASAN_UNPOISON_MEMORY_REGION(AAddress, ASize)
#else
#define QUORIN_POISON(AAddress, ASize) ((void)(AAddress), (void)(ASize))
#define QUORIN_UNPOISON(AAddress, ASize) ((void)(AAddress), (void)(ASize))
#endif

namespace irc_detail {
namespace {

// Block sizes BulkBlockSize << k for k below this.
constexpr int SizeClasses = std::countr_zero(BulkRegionSize / BulkBlockSize) + 1;

int ClassOf(std::size_t ASize) {
  return std::countr_zero(ASize / BulkBlockSize);
}

struct TRegion {
  std::byte* Base = nullptr;
  std::size_t Bump = 0;  // bytes from Base on that were never handed out
  std::size_t Lent = 0;  // bytes in blocks handed out and not yet back
  std::array<std::vector<std::byte*>, SizeClasses> Free;
};

// A fresh region, aligned to its size so that the kernel can map it with huge pages.
std::byte* MapRegion() {
  const std::size_t span = BulkRegionSize * 2;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t base = (start + BulkRegionSize - 1) & ~(BulkRegionSize - 1);
  if (base > start) munmap(mapped, base - start);
  const std::uintptr_t end = start + span;
  if (end > base + BulkRegionSize) {
    munmap(reinterpret_cast<void*>(base + BulkRegionSize), end - base - BulkRegionSize);
  }
#ifdef MADV_HUGEPAGE
  // Only advice: without huge pages the region still works, page by page.
  madvise(reinterpret_cast<void*>(base), BulkRegionSize, MADV_HUGEPAGE);
#endif
  auto* region = reinterpret_cast<std::byte*>(base);
  QUORIN_POISON(region, BulkRegionSize);
  return region;
}

class TRegions {
 public:
  void* Allocate(std::size_t ASize) {
    const std::lock_guard lock(FMutex);
    const int wanted = ClassOf(ASize);
    for (const auto& region : FRegions) {
      if (std::byte* block = TakeFree(*region, wanted)) return Lend(*region, block, ASize);
    }
    for (const auto& region : FRegions) {
      if (std::byte* block = TakeFresh(*region, ASize)) return Lend(*region, block, ASize);
    }
    auto region = std::make_unique<TRegion>();
    region->Base = MapRegion();
    FRegions.push_back(std::move(region));
    return Lend(*FRegions.back(), TakeFresh(*FRegions.back(), ASize), ASize);
  }

  void Free(void* ABlock, std::size_t ASize) {
    const std::lock_guard lock(FMutex);
    auto* block = static_cast<std::byte*>(ABlock);
    const auto base = reinterpret_cast<std::uintptr_t>(block) & ~(BulkRegionSize - 1);
    for (std::size_t i = 0; i < FRegions.size(); ++i) {
      TRegion& region = *FRegions[i];
      if (reinterpret_cast<std::uintptr_t>(region.Base) != base) continue;
      QUORIN_POISON(block, ASize);
      region.Lent -= ASize;
      if (region.Lent == 0) {
        // Whatever is mapped here next must not inherit the poison.
        QUORIN_UNPOISON(region.Base, BulkRegionSize);
        munmap(region.Base, BulkRegionSize);
        FRegions.erase(FRegions.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        region.Free[static_cast<std::size_t>(ClassOf(ASize))].push_back(block);
      }
      return;
    }
  }

  std::size_t Lent() {
    const std::lock_guard lock(FMutex);
    std::size_t lent = 0;
    for (const auto& region : FRegions) lent += region->Lent;
    return lent;
  }

 private:
  static void* Lend(TRegion& ARegion, std::byte* ABlock, std::size_t ASize) {
    ARegion.Lent += ASize;
    QUORIN_UNPOISON(ABlock, ASize);
    return ABlock;
  }

  // A free block of class AClass, split from the smallest bigger free block when there is none.
  static std::byte* TakeFree(TRegion& ARegion, int AClass) {
    int from = AClass;
    while (from < SizeClasses && ARegion.Free[static_cast<std::size_t>(from)].empty()) ++from;
    if (from == SizeClasses) return nullptr;
    auto& list = ARegion.Free[static_cast<std::size_t>(from)];
    std::byte* block = list.back();
    list.pop_back();
    // Each split keeps the lower half and frees the upper one.
    for (int size = from - 1; size >= AClass; --size) {
      ARegion.Free[static_cast<std::size_t>(size)].push_back(block + (BulkBlockSize << size));
    }
    return block;
  }

  // A block of ASize from the never-used end of the region, aligned to its size; the blocks
  // skipped to align it become free blocks.
  static std::byte* TakeFresh(TRegion& ARegion, std::size_t ASize) {
    std::size_t bump = ARegion.Bump;
    while (bump % ASize != 0 && bump < BulkRegionSize) {
      const std::size_t piece = bump & (~bump + 1);  // the largest size bump is aligned to
      if (bump + piece > BulkRegionSize) break;
      bump += piece;
    }
    if (bump % ASize != 0 || bump + ASize > BulkRegionSize) return nullptr;
    // Only now that the block fits are the skipped pieces kept as free blocks.
    while (ARegion.Bump < bump) {
      const std::size_t piece = ARegion.Bump & (~ARegion.Bump + 1);
      ARegion.Free[static_cast<std::size_t>(ClassOf(piece))].push_back(ARegion.Base + ARegion.Bump);
      ARegion.Bump += piece;
    }
    ARegion.Bump = bump + ASize;
    return ARegion.Base + bump;
  }

  std::mutex FMutex;
  std::vector<std::unique_ptr<TRegion>> FRegions;
};

// Never destroyed: a component that outlives static destruction still gives its blocks back.
TRegions& Regions() {
  static TRegions* const regions = new TRegions;
  return *regions;
}

}  // namespace

void* AllocateBulk(std::size_t ASize) {
  return Regions().Allocate(ASize);
}

void FreeBulk(void* ABlock, std::size_t ASize) {
  if (ABlock != nullptr) Regions().Free(ABlock, ASize);
}

std::size_t BulkBytesLent() {
  return Regions().Lent();
}

}  // namespace irc_detail
