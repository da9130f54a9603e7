// Generated seed inputs for the fuzz target.
#ifndef VWFUZZ_SEEDS_H
#define VWFUZZ_SEEDS_H

#include <cstdint>
#include <vector>

namespace vwfuzz {

std::vector<std::vector<uint8_t>> seeds();

}  // namespace vwfuzz

#endif  // VWFUZZ_SEEDS_H
