/*
 * Exercises two scope guards that run an action when they are destroyed, watching a counter the
 * action raises. One guard lets the action's exception leave the scope, the other swallows it, and
 * both must give way to an exception already in flight. Dismiss cancels the action, and Quietly
 * runs a step at once under the swallowing rule.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/foundation/base/cvnfinally.h"

namespace cvn {
namespace {

TEST(TCVNFinally, RunsAtScopeEndAndLetsTheActionsErrorTravel) {
  int runs = 0;
  {
    const TCVNFinally count([&runs] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  EXPECT_THROW({ const TCVNFinally fail([] { throw std::runtime_error("cleanup"); }); }, std::runtime_error);
}

TEST(TCVNFinally, KeepsTheFirstErrorWhenTheActionFailsToo) {
  int runs = 0;
  try {
    // The action throws while the logic_error below unwinds the stack. A second exception leaving
    // the destructor then would end the program through std::terminate, so the guard has to drop
    // it.
    const TCVNFinally fail([&runs] {
      ++runs;
      throw std::runtime_error("cleanup");
    });
    throw std::logic_error("first");
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "first");
  }
  EXPECT_EQ(runs, 1);
}

TEST(TCVNFinally, DismissedActionDoesNotRun) {
  int runs = 0;
  {
    TCVNFinally undo([&runs] { ++runs; });
    undo.Dismiss();
  }
  EXPECT_EQ(runs, 0);
  // Leaving by an exception also runs an action that was not dismissed, so runs goes from 0 to 1.
  try {
    TCVNFinally undo([&runs] { ++runs; });
    throw std::runtime_error("step");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 1);
}

TEST(TCVNQuietFinally, DropsTheActionsErrorAlsoOnTheSuccessPath) {
  int runs = 0;
  EXPECT_NO_THROW({
    const TCVNQuietFinally fail([&runs] {
      ++runs;
      throw std::runtime_error("cleanup");
    });
  });
  EXPECT_EQ(runs, 1);
  // Destructors are noexcept by default, so the throwing guard has to opt out explicitly.
  static_assert(std::is_nothrow_destructible_v<TCVNQuietFinally<void (*)()>>);
  static_assert(!std::is_nothrow_destructible_v<TCVNFinally<void (*)()>>);
}

TEST(TCVNQuietFinally, KeepsTheFirstErrorAndCanBeDismissed) {
  int runs = 0;
  try {
    const TCVNQuietFinally fail([&runs] {
      ++runs;
      throw std::runtime_error("cleanup");
    });
    throw std::logic_error("first");
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()), "first");
  }
  EXPECT_EQ(runs, 1);
  {
    TCVNQuietFinally undo([&runs] { ++runs; });
    undo.Dismiss();
  }
  EXPECT_EQ(runs, 1);
}

TEST(TCVNQuietFinally, QuietlyRunsTheStepAtOnceAndDropsItsError) {
  std::vector<int> order;
  Quietly([&order] {
    order.push_back(1);
    throw std::runtime_error("cleanup");
  });
  order.push_back(2);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  static_assert(noexcept(Quietly([] {})));
}

}  // namespace
}  // namespace cvn
