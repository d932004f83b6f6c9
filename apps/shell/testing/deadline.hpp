// The one limit on every wait of the shell and page tests. A wait ends as soon
// as what it waits for holds; the limit only decides when a test that will
// never see it gives up. It is set for a sanitizer build beside other work on
// a 2-core machine, where a web engine takes tens of seconds to start: a slow
// machine must be slow, not red.
#pragma once

#include <chrono>

namespace tavro_hub::testing {

inline constexpr std::chrono::seconds kDeadline{90};

}  // namespace tavro_hub::testing
