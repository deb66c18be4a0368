#pragma once
// Runs part of a test on a thread with the small stack of a server thread, so
// that tests of the deepest trees show that every recursion fits in it (the
// sanitizer build's larger frames included).

#include <cstddef>
#include <functional>

namespace cvn::test {

inline constexpr size_t kSmallThreadStack = 2 * 1024 * 1024;

// Runs body on a new thread with that stack size and waits for it; false
// when the thread could not be started. body must not throw.
bool RunOnSmallStack(const std::function<void()>& body, size_t stackSize = kSmallThreadStack);

}  // namespace cvn::test
