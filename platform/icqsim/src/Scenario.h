// Loading the client's state from a JSON scenario file.
#pragma once

#include "State.h"

#include <stdexcept>
#include <string>

namespace icqsim {

// Its message names the file, the place in it and the problem.
class ScenarioError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

State LoadScenario(const std::string &file);
// The same from text already read; file only names it in errors.
State ParseScenario(const std::string &text, const std::string &file);

} // namespace icqsim
