// A fuzz target is `extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t)`, built twice
// from the same source: in the clang fuzz build it is linked with libFuzzer (scripts/fuzz.sh),
// in the main build with fuzz_main.cpp, which replays files and folders of inputs once each.
// A target's seeds, dictionary and saved crashes live in testdata/<target>/ beside it.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
