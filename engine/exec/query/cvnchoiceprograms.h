#pragma once
// TCVNChoicePrograms: compact programs for the arguments of a query's MAX,
// MIN, SUM and COUNT select items that choose one of a few whole-number
// constants by a condition over the row: IF(condition THEN a ELSE b), or a
// searched CASE of constant results, whose conditions are AND, OR and NOT
// over comparisons of operands the query shares over the row (a column or
// a time stamp's day, TCVNSharedOperand), constants and parameters, both
// sides of one type that orders as its stored number (or both whole
// numbers, which order by their values whatever their widths). A routine
// that marks a year of days gives hundreds of such items, each a tree of
// nine nodes with a value object each; walked node by node through the
// general dispatch, those thousands of scattered nodes cost a row more in
// cache misses than in work. A room choice sums one such item over
// thousands of joined rows, each walk of its tree costing many times the
// few comparisons it decides. A program lays out the same decisions as a
// few small arrays read in order.
//
// Exact by construction, decided by a check of every node, not by a guess:
// only the node kinds above are taken, and none of them can raise an error
// over a row whose shared values are ready (ShareRow leaves not ready the
// values whose own evaluation would raise, such as a stamp beyond the dates,
// and Load then refuses the row). So a program answers what the general
// evaluation answers, with SQL's three-valued logic (IF takes ELSE on a NULL
// condition, CASE passes over one), and an item may be left alone for the
// rest of a group once its extreme is the bound no later row can pass. A
// parameter's value is read when the program is made: a program lives for
// one build, over which the bound values stay.
//
// One query build's object, on its thread; it reads the shared values of
// the evaluator it was compiled against, which must outlive it.

#include <cstdint>
#include <vector>

#include "engine/exec/eval/cvnevalvalues.h"
#include "engine/sql/core/cvnexprtoken.h"

namespace cvn {

class TCVNExprEvaluator;

class TCVNChoicePrograms {
 public:
  // What a program's aggregate does with the values it gives.
  enum class TKind : uint8_t { Largest, Smallest, Sum, Count };

  // Compiles the argument of aggregate, a select item (not DISTINCT) over
  // evaluator's shared operands: MAX or MIN of a whole-number type whose
  // argument has that type too, SUM of SMALLINT or INTEGER constants into
  // a SMALLINT, INTEGER or BIGINT result or of BIGINT ones into BIGINT, or
  // COUNT of whole-number constants. Its number, or -1 when a node does not
  // qualify (the item is then the general evaluation's). May make the
  // values of the constants it reads. Requires: the item was evaluated once
  // (its comparisons' operands hold their values).
  int32_t Add(TCVNExprEvaluator& evaluator, TCVNExprToken& aggregate);
  bool Empty() const noexcept { return FPrograms.empty(); }
  TKind Kind(int32_t program) const noexcept { return FPrograms[static_cast<size_t>(program)].Kind; }
  // Reads the shared numbers of the current row (between the evaluator's
  // ShareRow and EndSharedRow, or after its ShareRowNumbers); false when one
  // is not ready, and the row is then the general evaluation's.
  bool Load();
  // The value program gives over the loaded row into value; false for NULL.
  bool Value(int32_t program, int64_t& value) const noexcept;
  // Whether program takes the largest value (MAX) or the smallest (MIN).
  bool Largest(int32_t program) const noexcept { return Kind(program) == TKind::Largest; }
  // The extreme no row can pass: the largest (MAX) or smallest (MIN) value
  // the program can give; false when it can give only NULL (or program sums
  // or counts).
  bool Bound(int32_t program, int64_t& bound) const noexcept;

 private:
  // A comparison of two slots: bit order + 1 (order -1, 0 or 1) of Holds is
  // set when it holds.
  struct TTerm {
    uint16_t Left;
    uint16_t Right;
    uint8_t Holds;
  };
  enum class TOp : uint8_t { Term, And, Or, Not };
  struct TCode {
    TOp Op;
    uint16_t Term;
  };
  // How a condition is read: comparisons under AND alone (the usual
  // condition) or under OR alone, term by term without the stack until one
  // decides it; or through the stack.
  enum class TShape : uint8_t { All, Any, Stack };
  // A condition (its code in FCode, postfix) and the constant slot chosen
  // when it holds.
  struct TChoice {
    uint32_t First;
    uint32_t Count;
    uint16_t Result;
    TShape Shape;
  };
  struct TProgram {
    uint32_t FirstChoice;
    uint32_t Choices;
    // The slot taken when no condition holds.
    uint16_t Otherwise;
    TKind Kind;
  };
  // The deepest condition a program takes (its evaluation stack).
  static constexpr int32_t kMaxDepth = 32;

  // Appends the code of condition; false when a node does not qualify.
  // depth is the evaluation stack's height once its truth is pushed.
  bool AddCondition(TCVNExprEvaluator& evaluator, TCVNExprToken& condition, int32_t depth);
  // The slot of a comparison's operand, its stored-order type in type; -1
  // when it is neither a shared value nor such a constant or parameter
  // (whose value the slot holds from now on). The column a
  // shared value reads gets its value here when it has none yet (as its
  // first evaluation would make it: nothing is read).
  int32_t OperandSlot(TCVNExprEvaluator& evaluator, TCVNExprToken& operand, int32_t& type);
  // The slot of a branch constant of type; -1 when it is no constant of it.
  int32_t ResultSlot(TCVNExprEvaluator& evaluator, TCVNExprToken& result, int32_t type);
  int32_t ConstantSlot(int64_t number, bool null);
  // The truth (1, 0, -1 for NULL) of the code of choice.
  int32_t Truth(const TChoice& choice) const noexcept;
  // The truth of a comparison over the loaded slots.
  int8_t TermTruth(const TTerm& term) const noexcept {
    if (FNulls[term.Left] != 0 || FNulls[term.Right] != 0) return -1;
    const int64_t a = FSlots[term.Left], b = FSlots[term.Right];
    const int32_t order = (a > b) - (a < b);
    return static_cast<int8_t>((term.Holds >> (order + 1)) & 1u);
  }

  // A shared value and the slot Load reads it into.
  struct TSharedSlot {
    const TCVNSharedOperand* Operand;
    uint16_t Slot;
  };

  // Slots: a number and whether it is NULL, of the shared values (FShared)
  // and the constants.
  std::vector<int64_t> FSlots;
  std::vector<uint8_t> FNulls;
  std::vector<TSharedSlot> FShared;
  std::vector<TTerm> FTerms;
  std::vector<TCode> FCode;
  std::vector<TChoice> FChoices;
  std::vector<TProgram> FPrograms;
};

}  // namespace cvn
