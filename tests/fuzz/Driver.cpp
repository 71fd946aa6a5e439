// Runs a fuzz target over its seeds, the inputs kept in a corpus folder and a fixed number of
// mutations of the seeds, the same inputs every run, so that a failure is repeatable:
// `NAME [--corpus DIR] [RUNS [SEED]]`. `NAME --write-seeds DIR` writes the seeds there as
// files, the start of a libFuzzer corpus.
#include "FuzzTarget.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

std::vector<uint8_t> Mutate(const std::vector<uint8_t> &seed, std::mt19937 &random) {
  std::vector<uint8_t> input = seed;
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n)(random);
  };
  const int edits = 1 + static_cast<int>(pick(7));
  for (int e = 0; e < edits; ++e) {
    switch (pick(5)) {
    case 0: // flip a bit
      if (!input.empty()) input[pick(input.size() - 1)] ^= static_cast<uint8_t>(1u << pick(7));
      break;
    case 1: // set a byte to a value that tends to matter
      if (!input.empty()) {
        const uint8_t interesting[] = {0, 1, 0x7F, 0x80, 0xFF, 3, 8};
        input[pick(input.size() - 1)] = interesting[pick(sizeof(interesting) - 1)];
      }
      break;
    case 2: // cut the input short
      input.resize(pick(input.size()));
      break;
    case 3: // insert random bytes
    {
      std::vector<uint8_t> bytes(pick(8));
      for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(pick(255));
      input.insert(input.begin() + static_cast<std::ptrdiff_t>(pick(input.size())), bytes.begin(),
                   bytes.end());
      break;
    }
    case 4: // overwrite four bytes with an extreme 32-bit value (a length or a count)
      if (input.size() >= 4) {
        const uint32_t values[] = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 1u << 23};
        uint32_t v = values[pick(5)];
        std::memcpy(&input[pick(input.size() - 4)], &v, 4);
      }
      break;
    default: // duplicate a slice
      if (!input.empty()) {
        std::size_t from = pick(input.size() - 1);
        std::size_t length = pick(input.size() - from);
        std::vector<uint8_t> slice(input.begin() + static_cast<std::ptrdiff_t>(from),
                                   input.begin() + static_cast<std::ptrdiff_t>(from + length));
        input.insert(input.end(), slice.begin(), slice.end());
      }
      break;
    }
  }
  return input;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path &path) {
  std::ifstream file(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

int WriteSeeds(const std::filesystem::path &folder) {
  std::filesystem::create_directories(folder);
  const std::vector<std::vector<uint8_t>> seeds = FuzzSeeds();
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    std::ofstream file(folder / ("seed-" + std::to_string(i)), std::ios::binary);
    file.write(reinterpret_cast<const char *>(seeds[i].data()),
               static_cast<std::streamsize>(seeds[i].size()));
    if (!file) {
      std::fprintf(stderr, "cannot write %s\n", folder.string().c_str());
      return 1;
    }
  }
  std::printf("%zu seeds written to %s\n", seeds.size(), folder.string().c_str());
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--write-seeds") return WriteSeeds(args[1]);
  std::vector<std::filesystem::path> corpus;
  if (args.size() >= 2 && args[0] == "--corpus") {
    const std::filesystem::path folder = args[1];
    if (!std::filesystem::is_directory(folder)) {
      std::fprintf(stderr, "no corpus folder %s\n", folder.string().c_str());
      return 1;
    }
    for (const auto &entry : std::filesystem::directory_iterator(folder))
      if (entry.is_regular_file()) corpus.push_back(entry.path());
    std::sort(corpus.begin(), corpus.end());
    args.erase(args.begin(), args.begin() + 2);
  }
  const long runs = args.size() > 0 ? std::stol(args[0]) : 20000;
  const unsigned seed = args.size() > 1 ? static_cast<unsigned>(std::stoul(args[1])) : 20261221u;

  const std::vector<std::vector<uint8_t>> seeds = FuzzSeeds();
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds\n");
    return 1;
  }
  auto run = [](const std::vector<uint8_t> &input) {
    LLVMFuzzerTestOneInput(input.data(), input.size());
  };

  for (const auto &input : seeds)
    run(input);
  for (const auto &path : corpus)
    run(ReadFile(path));
  std::mt19937 random(seed);
  for (long i = 0; i < runs; ++i)
    run(Mutate(seeds[i % seeds.size()], random));
  std::printf("%zu seeds, %zu corpus inputs and %ld mutations: no property broken\n", seeds.size(),
              corpus.size(), runs);
  return 0;
}
