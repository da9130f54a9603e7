// Generated seed inputs for the fuzz target, and the files the replay
// mains are given.
#ifndef VWFUZZ_SEEDS_H
#define VWFUZZ_SEEDS_H

#include <cstdint>
#include <filesystem>
#include <vector>

namespace vwfuzz {

std::vector<std::vector<uint8_t>> seeds();

// The files `path` names, sorted: every regular file under it when it is
// a folder, else the file itself; none, with a note on standard error,
// when it is neither.
std::vector<std::filesystem::path> filesUnder(const std::filesystem::path &path);

}  // namespace vwfuzz

#endif  // VWFUZZ_SEEDS_H
