/*
 * Runs a callable on a POSIX thread of a chosen stack size and joins it before returning.
 */
#include "tests/engine/sql/support/support_smallstack.h"

#include <pthread.h>

namespace cvn::test {

bool RunOnSmallStack(const std::function<void()>& body, size_t stackSize) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool started = pthread_attr_setstacksize(&attr, stackSize) == 0;
  pthread_t thread;
  const auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // Passing the caller's object by pointer works because the join below outlasts every use of it.
  started = started && pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)) == 0;
  if (started) pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return started;
}

}  // namespace cvn::test
