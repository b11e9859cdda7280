// A fuzz target is `extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t)`, so it also
// builds under libFuzzer. Without clang it is linked with fuzz_main.cpp: a randomised driver
// that mutates seed inputs (bit flips, byte edits, inserts, deletes, splices and dictionary
// words) for a time budget. Options: --seconds=N, --seed=N, and files or folders of seeds.
// A target may add seeds and dictionary words by defining LaneFuzzSeeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace base {
struct FuzzSeeds {
  std::vector<std::string> inputs;
  std::vector<std::string> words;
};
}  // namespace base

// Weak hook: targets define it to give the driver their seeds and dictionary.
extern "C" void LaneFuzzSeeds(base::FuzzSeeds* seeds) __attribute__((weak));
