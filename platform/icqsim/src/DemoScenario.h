// The demo scenario that icqsim serves when no scenario file is given: platform/icqsim/demo.json,
// built into the program so that it needs no file at run time.
#pragma once

#include <string_view>

namespace icqsim {

std::string_view DemoScenarioText();

} // namespace icqsim
