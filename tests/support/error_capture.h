// The number of the error an action throws, for tests that check which error
// a call ends in.
#pragma once

#include <functional>
#include <optional>

namespace vesk::test_support {

// Runs `action`: the number of the VeskError it throws, or nothing when it
// returns. Any other exception passes through, so the test reports it.
std::optional<int> ErrorOf(const std::function<void()>& action);

}  // namespace vesk::test_support
