#pragma once
// TCVNLocalTableEvaluator: how a table manager evaluates its check
// constraints, computed, generated and default column expressions in a real
// session. Each evaluation runs on the session's local evaluator in a copy of
// its current context whose current row is the row being written or read;
// the evaluator's own context comes back however the evaluation ends.
//
// The token trees belong to the catalog and may be replaced by a change of
// the table, so no prepared state is kept on them between evaluations: each
// evaluation prepares the tree and frees its values afterwards.
//
// It belongs to one session and is used on that session's thread.

#include <functional>
#include <optional>

#include "engine/local/tables/cvntableservices.h"

namespace cvn {

class TCVNLocalExprEvaluator;

class TCVNLocalTableEvaluator final : public TCVNTableEvaluator {
 public:
  // The session's evaluator, asked at every evaluation (the session may make
  // it after this object); nullptr there raises an engine error.
  using TSessionEvaluator = std::function<TCVNLocalExprEvaluator*()>;

  explicit TCVNLocalTableEvaluator(TSessionEvaluator sessionEvaluator);

  std::optional<bool> EvaluateCheck(TCVNExprToken& condition, TCVNRowValues& rowValues) override;
  // value may be nullptr: the expression is evaluated and its result dropped.
  void EvaluateColumn(TCVNExprToken* tokens, TCVNRowValues& rowValues, TCVNValue* value) override;
  // The expression is compiled first when it is not.
  void EvaluateColumnExpr(TCVNColumnExpr& expression, TCVNRowValues& rowValues, TCVNValue& result) override;

 private:
  // Evaluates tokens with rowValues as the current row and hands the result
  // to use before the tree's values are freed.
  void Evaluate(TCVNExprToken& tokens, TCVNRowValues& rowValues,
                const std::function<void(const TCVNValue&)>& use);

  TSessionEvaluator FSessionEvaluator;
};

}  // namespace cvn
