// The driver every fuzz target shares. A target defines FuzzOneInput and FuzzSeeds;
// FuzzSeedRunner.cpp supplies the entry points around them: for libFuzzer the input
// hook and, with TRAWL_FUZZ_WRITE_SEEDS=<dir> in the environment, the seeds written to
// that folder first; built with TRAWL_FUZZ_STANDALONE (no libFuzzer), a main that runs
// the files it is given or, without any, every seed cut short at every length and with
// its bytes changed one by one (a fixed sequence, so a failure repeats).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

using FuzzBytes = std::vector<uint8_t>;

// One input; a finding aborts (directly or through a sanitizer).
void FuzzOneInput(const uint8_t* data, size_t size);
// The inputs the runs start from.
std::vector<FuzzBytes> FuzzSeeds();

// A text's bytes as a seed (without a closing NUL; embedded NULs count when the view
// holds them).
inline FuzzBytes FuzzSeedText(std::string_view text) { return FuzzBytes(text.begin(), text.end()); }
