#pragma once

#include <filesystem>

namespace vcl::detail {

// The running program's own file, or an empty path when the system does not say.
std::filesystem::path ExecutablePath();

} // namespace vcl::detail
