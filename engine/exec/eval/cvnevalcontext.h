#pragma once
// What an expression evaluator needs of the session and of the rows it runs
// over, before the session, the cursors and the local engine exist: the
// current row's column values, the bound dynamic parameters and the session's
// random numbers. The local engine supplies the real context; tests supply
// small fakes. The current date and time come from the engine's replaceable
// clock (Clock() of the foundation), not from the context.
//
// A context serves one evaluator, on the thread of its session.

#include <cstdint>
#include <random>

#include "engine/foundation/value/cvnvalue.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

// The pseudo-random numbers of one session (RAND): a generator of its own,
// seeded once from the system's entropy, so that sessions share no state.
// Not for threads to share.
class TCVNRandomGenerator {
 public:
  TCVNRandomGenerator();
  // A generator that repeats its sequence for the same seed (tests).
  explicit TCVNRandomGenerator(uint64_t seed) : FEngine(seed) {}

  // A number in [0, 1).
  double NextDouble();
  // An integer in [0, range); 0 when range is 0 or below.
  int64_t NextInteger(int64_t range);

 private:
  std::mt19937_64 FEngine;
};

class TCVNEvalContext {
 public:
  virtual ~TCVNEvalContext() = default;

  // The current row's value of a column reference (its Position is the
  // column's place in the row). The value stays the same object while the
  // tree is evaluated, row after row, and has the reference's data type and
  // sub-type; the evaluator reads it in place.
  virtual TCVNValue& ColumnValue(const TCVNExprToken& reference) = 0;
  // The bound value of a dynamic parameter reference ("?"; its SourceToken is
  // the declaration), with the reference's data type and sub-type, kept as
  // the column values are.
  virtual TCVNValue& ParameterValue(const TCVNExprToken& reference) = 0;
  // The session's random numbers.
  virtual TCVNRandomGenerator& Random() = 0;
};

}  // namespace cvn
