// Loading a scenario of many contacts in groups; the time per contact should stay flat as the
// list grows.
#include <Scenario.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string Scenario(int contacts) {
  std::string s = R"({"version": 3, "owner": {"uin": 1, "nickname": "Owner"}, "contacts": [)";
  for (int i = 0; i < contacts; ++i)
    s += (i ? "," : "") + std::string(R"({"uin": )") + std::to_string(10000 + i) +
         R"(, "nickname": "contact)" + std::to_string(i) + R"(", "group": "G)" +
         std::to_string(i % 100) + R"(", "online": )" + (i % 2 ? "true" : "false") + "}";
  return s + "]}";
}

void LoadScenario(benchmark::State &state) {
  const std::string text = Scenario(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    icqsim::State loaded = icqsim::ParseScenario(text, "bench.json");
    benchmark::DoNotOptimize(loaded.contacts.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(LoadScenario)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
