// A fuzz target: one entry that takes any bytes and aborts when a property breaks, plus the
// valid inputs that mutations start from. Built twice: with libFuzzer for open-ended runs, and
// with Driver.cpp for a fixed, repeatable run in every test build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

std::vector<std::vector<uint8_t>> FuzzSeeds();

#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition);        \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)
