// Big blocks for the registry's large collections, carved out of 2 MiB regions that the kernel is
// asked to back with huge pages.
//
// Filling the registry with a 50,000-member channel writes some 8 MB of fresh memory. Taken a
// 4 KiB page at a time that is 2,000 page faults, which cost more than all of the registry's own
// work (on a virtual machine, far more); a huge page is one fault. Only collections past a
// thousand entries or so ask for blocks here: a small channel or an idle component stays on the
// ordinary heap and never costs a region. Where the kernel gives no huge pages the regions are
// ordinary memory, touched page by page as before.
//
// Thread-safe: components on different threads share the regions. One mutex, taken once per
// block, that is once per thousand or so entries.
#pragma once

#include <cstddef>
#include <new>

namespace irc_detail {

inline constexpr std::size_t BulkBlockSize = std::size_t{64} * 1024;         // the smallest block
inline constexpr std::size_t BulkRegionSize = std::size_t{2} * 1024 * 1024;  // the largest

// Whether ASize is a size AllocateBulk hands out: a power of two from BulkBlockSize to
// BulkRegionSize.
constexpr bool IsBulkSize(std::size_t ASize) {
  return ASize >= BulkBlockSize && ASize <= BulkRegionSize && (ASize & (ASize - 1)) == 0;
}

// A block of ASize bytes (IsBulkSize), aligned to ASize; its contents are unspecified. Throws
// std::bad_alloc when the system has no memory to give.
void* AllocateBulk(std::size_t ASize);
// Gives back a block from AllocateBulk with its size. A region whose blocks all came back is
// returned to the system.
void FreeBulk(void* ABlock, std::size_t ASize);

// The bytes in blocks handed out and not yet given back, over all regions (for measurements).
std::size_t BulkBytesLent();

// A standard allocator that takes bulk sizes from the regions and every other size from the
// heap: for the registry's tables, whose sizes are powers of two.
template <typename T>
struct TBulkAllocator {
  using value_type = T;
  TBulkAllocator() = default;
  template <typename U>
  TBulkAllocator(const TBulkAllocator<U>&) {}

  T* allocate(std::size_t ACount) {
    const std::size_t bytes = ACount * sizeof(T);
    if (IsBulkSize(bytes)) return static_cast<T*>(AllocateBulk(bytes));
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* AItems, std::size_t ACount) {
    const std::size_t bytes = ACount * sizeof(T);
    if (IsBulkSize(bytes))
      FreeBulk(AItems, bytes);
    else
      ::operator delete(AItems);
  }
  template <typename U>
  bool operator==(const TBulkAllocator<U>&) const {
    return true;
  }
};

}  // namespace irc_detail
