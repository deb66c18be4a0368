#pragma once
// Table-driven checks of the evaluator: each case is an expression text, the
// value texts of the row's columns it reads, and the answer EvalText gives.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/engine/exec/support/support_evalexpr.h"

namespace cvn::test {

struct TCVNEvalCase {
  const char16_t* Text;
  const char* Expected;
  // Column name and value text (nullptr: NULL) set before the evaluation.
  std::vector<std::pair<const char16_t*, const char16_t*>> Row = {};
};

// Evaluates every case over a fresh row of the default columns and reports
// each difference as a test failure naming the case.
void CheckEvalCases(std::initializer_list<TCVNEvalCase> cases);

}  // namespace cvn::test
