// The random value mixed into the registry indexes' hash, drawn once per process.
#include <random>

#include "RegistryIndex.h"

namespace irc_detail {

std::uint64_t DrawFoldHashSalt() {
  std::random_device source;
  return (static_cast<std::uint64_t>(source()) << 32) ^ source();
}

}  // namespace irc_detail
