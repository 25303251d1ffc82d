// The per-process seed of the registry indexes' hash.
#include <random>

#include "RegistryIndex.h"

namespace irc_detail {

std::uint64_t FoldHashSeed() {
  static const std::uint64_t seed = [] {
    std::random_device source;
    return (static_cast<std::uint64_t>(source()) << 32) ^ source();
  }();
  return seed;
}

}  // namespace irc_detail
