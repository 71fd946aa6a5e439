// Any scenario text: loading either gives a state or fails with a ScenarioError that names the
// file; no other exception escapes and nothing is read out of bounds.
#include "FuzzTarget.h"

#include <Scenario.h>

#include <string>

// Returning normally or throwing a ScenarioError that names the file both pass; anything else
// aborts the process.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  // The input has no terminator and may hold zero bytes, so the length is passed along.
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    icqsim::ParseScenario(text, "fuzz.json");
  } catch (const icqsim::ScenarioError &e) {
    // This handler stays ahead of the std::exception one, since handlers are tried in order.
    FUZZ_CHECK(std::string(e.what()).find("fuzz.json") != std::string::npos);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "escaped: %s\n", e.what());
    // A negated string literal is false, so this aborts whenever reached and prints the text as
    // the broken condition.
    FUZZ_CHECK(!"an exception other than ScenarioError escaped");
  } catch (...) {
    FUZZ_CHECK(!"an exception other than ScenarioError escaped");
  }
  return 0;
}

// The driver mutates these in turn: with three seeds, run 4 starts from seeds[1].
std::vector<std::vector<uint8_t>> FuzzSeeds() {
  const char *const texts[] = {
      R"({})",
      R"({"version": 7, "docking": 2, "placement": 1, "listType": 5, "window": 48879,
          "firewall": [9, 8, 7, 6], "fail": ["GetDockingState"], "groups": ["Work", "Friends"],
          "owner": {"uin": 500, "nickname": "Owner", "firstname": "Olga", "age": 33,
                    "byte1": 200, "value4": -44, "homepage": "http://o.example"},
          "contacts": [
            {"uin": 1001, "nickname": "NickOfTwentyCharsXX", "group": "Friends", "online": true},
            {"uin": 1002, "email": "bo@example.org", "group": "Work", "online": false}]})",
      R"({"contacts": [{"uin": -1, "ip": 2130706433, "phone": "555", "group": "G"}],
          "groups": ["G"]})",
  };
  std::vector<std::vector<uint8_t>> seeds;
  // The range stops before the terminator, so "{}" becomes two bytes.
  for (const char *text : texts)
    seeds.emplace_back(text, text + std::char_traits<char>::length(text));
  return seeds;
}
