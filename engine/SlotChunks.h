// Storage for the registry's collections that grows without moving anything: slots of values in
// chunks, and records in a pool. Internal to the registry; IdIRC.h includes it only because the
// collections hold them by value.
//
// Both start with small chunks from the heap, each twice the one before (a channel of ten
// members costs a few hundred bytes), and go on in blocks of BulkBlockSize from the bulk regions
// (BulkBlocks.h) once a collection has about a block's worth. Growing copies nothing and touches
// no memory twice, which a doubling vector does (old and new buffer both) while 50,000 members
// arrive.
#pragma once

#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "BulkBlocks.h"

namespace irc_detail {

// The chunk sizes shared by both: First << k elements for chunk k < Doubling, then PerBlock.
template <std::size_t ItemSize>
struct TChunkPlan {
  static constexpr int FirstBits = 3;
  static constexpr std::size_t First = std::size_t{1} << FirstBits;
  static constexpr std::size_t PerBlock = BulkBlockSize / ItemSize;
  static_assert(PerBlock >= 2 * First, "items too big for the bulk blocks");
  // Doubling chunks up to the last one no bigger than half a block.
  static constexpr int Doubling = std::bit_width(PerBlock / 2 / First);
  static constexpr std::size_t DoublingTotal = First * ((std::size_t{1} << Doubling) - 1);

  static std::size_t ChunkOf(std::size_t AIndex) {
    if (AIndex < DoublingTotal) {
      return static_cast<std::size_t>(std::bit_width((AIndex >> FirstBits) + 1) - 1);
    }
    return Doubling + (AIndex - DoublingTotal) / PerBlock;
  }
  static std::size_t OffsetOf(std::size_t AIndex) {
    if (AIndex < DoublingTotal) return AIndex - First * ((std::size_t{1} << ChunkOf(AIndex)) - 1);
    return (AIndex - DoublingTotal) % PerBlock;
  }
  static std::size_t ChunkSize(std::size_t AChunk) {
    return AChunk < static_cast<std::size_t>(Doubling) ? First << AChunk : PerBlock;
  }
  static bool IsBulk(std::size_t AChunk) { return AChunk >= static_cast<std::size_t>(Doubling); }

  // Raw storage for chunk AChunk.
  static void* Allocate(std::size_t AChunk) {
    if (IsBulk(AChunk)) return AllocateBulk(BulkBlockSize);
    return ::operator new(ChunkSize(AChunk) * ItemSize);
  }
  static void Free(void* AStorage, std::size_t AChunk) {
    if (IsBulk(AChunk))
      FreeBulk(AStorage, BulkBlockSize);
    else
      ::operator delete(AStorage);
  }
};

// A sequence of slots that grows at its end and never moves an element.
template <typename T>
class TChunkedSlots {
  using TPlan = TChunkPlan<sizeof(T)>;

 public:
  TChunkedSlots() = default;
  TChunkedSlots(const TChunkedSlots&) = delete;
  TChunkedSlots& operator=(const TChunkedSlots&) = delete;
  ~TChunkedSlots() { clear(); }

  std::size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  T& operator[](std::size_t AIndex) {
    return FChunks[TPlan::ChunkOf(AIndex)][TPlan::OffsetOf(AIndex)];
  }
  const T& operator[](std::size_t AIndex) const {
    return FChunks[TPlan::ChunkOf(AIndex)][TPlan::OffsetOf(AIndex)];
  }
  void push_back(T AValue) {
    if (TPlan::ChunkOf(FSize) == FChunks.size()) AddChunk();
    (*this)[FSize++] = std::move(AValue);
  }
  // Drops the last element (the container is not empty); its chunk stays for the next push_back.
  void pop_back() { (*this)[--FSize] = T{}; }
  // Keeps the first ACount elements (ACount <= size()); the chunks after them are freed.
  void Shrink(std::size_t ACount) {
    for (std::size_t i = ACount; i < FSize; ++i) (*this)[i] = T{};
    FSize = ACount;
    const std::size_t keep = FSize == 0 ? 0 : TPlan::ChunkOf(FSize - 1) + 1;
    while (FChunks.size() > keep) RemoveLastChunk();
  }
  void clear() {
    while (!FChunks.empty()) RemoveLastChunk();
    FSize = 0;
  }

 private:
  void AddChunk() {
    const std::size_t chunk = FChunks.size();
    FChunks.reserve(chunk + 1);  // so that nothing can fail once the chunk is made
    void* storage = TPlan::Allocate(chunk);
    T* items = static_cast<T*>(storage);
    try {
      std::uninitialized_value_construct_n(items, TPlan::ChunkSize(chunk));
    } catch (...) {
      TPlan::Free(storage, chunk);
      throw;
    }
    FChunks.push_back(items);
  }
  void RemoveLastChunk() {
    const std::size_t chunk = FChunks.size() - 1;
    std::destroy_n(FChunks[chunk], TPlan::ChunkSize(chunk));
    TPlan::Free(FChunks[chunk], chunk);
    FChunks.pop_back();
  }

  std::vector<T*> FChunks;
  std::size_t FSize = 0;
};

// Storage for records that must stay where they are made (their addresses are handed out), made
// and destroyed in any order: a freed place is reused before the pool grows.
template <typename T>
class TRecordPool {
  using TPlan = TChunkPlan<sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T)>;
  static constexpr std::size_t Stride = sizeof(T) < sizeof(void*) ? sizeof(void*) : sizeof(T);

 public:
  TRecordPool() = default;
  TRecordPool(const TRecordPool&) = delete;
  TRecordPool& operator=(const TRecordPool&) = delete;
  // Every record must have been destroyed and given back by now.
  ~TRecordPool() { FreeChunks(); }

  // A record of type T made from AArgs in a place of the pool.
  template <typename... TArgs>
  T* Make(TArgs&&... AArgs) {
    void* place = Take();
    try {
      T* record = ::new (place) T(std::forward<TArgs>(AArgs)...);
      ++FLive;
      return record;
    } catch (...) {
      GiveBack(place);
      throw;
    }
  }
  // Destroys a record made by Make and frees its place. The pool's memory goes back once the
  // last record has gone (a big channel left, a reconnect): a pool that is empty costs nothing.
  void Destroy(T* ARecord) {
    ARecord->~T();
    GiveBack(ARecord);
    if (--FLive == 0) FreeChunks();
  }

 private:
  struct TFreePlace {
    TFreePlace* Next;
  };

  void* Take() {
    if (FFree != nullptr) {
      TFreePlace* place = FFree;
      FFree = place->Next;
      return place;
    }
    if (TPlan::ChunkOf(FMade) == FChunks.size()) {
      FChunks.reserve(FChunks.size() + 1);
      FChunks.push_back(static_cast<std::byte*>(TPlan::Allocate(FChunks.size())));
    }
    const std::size_t index = FMade++;
    return FChunks[TPlan::ChunkOf(index)] + TPlan::OffsetOf(index) * Stride;
  }
  void GiveBack(void* APlace) { FFree = ::new (APlace) TFreePlace{FFree}; }
  void FreeChunks() {
    for (std::size_t chunk = 0; chunk < FChunks.size(); ++chunk) TPlan::Free(FChunks[chunk], chunk);
    FChunks.clear();
    FMade = 0;
    FFree = nullptr;
  }

  std::vector<std::byte*> FChunks;
  std::size_t FMade = 0;  // places handed out of the chunks since they were made
  std::size_t FLive = 0;  // records made and not destroyed
  TFreePlace* FFree = nullptr;
};

}  // namespace irc_detail
