#pragma once
// Filters a cursor's user gives as SQL text (CreateFilter).
//
// TCVNFilterExpr is the compiled condition: its text is parsed as one
// expression (CONTAINS allowed), its column references bind to the cursor's
// columns of those names, and it must be Boolean (a lone Boolean column
// reads as a comparison with TRUE). Compile errors are error 700 of the
// "filter expression". The optimiser asks it, for each condition, which
// index answers it and at what cost; it answers through its filter.
//
// TCVNExprFilter owns such an expression and is the query filter over its
// tree: it builds its rows from the indexes where they answer and row by row
// through the session's condition evaluator elsewhere, exactly as a query
// filter does.
//
// Both belong to one cursor and its session's thread.

#include <cstdint>
#include <memory>

#include "engine/sql/build/cvnbuilder.h"
#include "engine/sql/core/cvncompiledexpr.h"
#include "engine/sql/parse/cvnparseproc.h"
#include "engine/sql/validate/cvnvalidater.h"
#include "engine/storage/cursors/cvnlocalfilters.h"

namespace cvn {

class TCVNLocalCursor;
class TCVNExprFilter;

class TCVNFilterExpr : public TCVNCompiledExpr {
 public:
  // The cursor outlives the expression.
  explicit TCVNFilterExpr(TCVNLocalCursor& cursor);
  ~TCVNFilterExpr() override;

  // The filter that answers the optimiser's questions (null: none, every
  // condition is read row by row).
  void SetFilter(TCVNExprFilter* filter) noexcept { FFilter = filter; }

  TCVNString GetTypeName() const override { return u"filter expression"; }
  TCVNExprTokenPtr ParseTokens() override;
  // Boolean required, lone Booleans rewritten as comparisons.
  void ValidateTokens() override;
  void Unlock() override;
  TCVNString Build(TCVNExprToken* token, bool plan, bool planCosts, bool showParameterValues) override;
  TCVNString GetSourceName(const TCVNExprToken*) override { return u"Default"; }
  TCVNString GetFirstTableName(const TCVNExprToken*) override;
  // A column reference takes the position, type and collation of the
  // cursor's column of its name (error 700 when there is none); a collation
  // reference its collation value. Nothing else binds in a filter.
  void BindReference(TCVNExprToken* token, TCVNTokenType kind) override;
  // The table's row size, row count and name.
  int32_t FilterRowSize() override;
  int32_t FilterRowCount() override;
  TCVNString FilterTableName() override;
  // The index the filter chooses for the condition, with its estimate.
  void EstimateFilterCondition(TCVNExprToken* token) override;

 private:
  TCVNLocalCursor& FCursor;
  TCVNExprFilter* FFilter = nullptr;
  TCVNRoutineParser FParser;
  TCVNSQLValidater FValidater;
  TCVNSQLTextBuilder FBuilder;
};

class TCVNExprFilter : public TCVNQueryFilter {
 public:
  // expression is compiled and normalised; evaluator outlives the filter.
  TCVNExprFilter(TCVNLocalCursor& cursor, std::unique_ptr<TCVNFilterExpr> expression,
                 TCVNConditionEvaluator& evaluator);
  ~TCVNExprFilter() override;

  TCVNFilterExpr& Expr() const noexcept { return *FExpr; }
  // Runs the general optimiser (index choice, estimates when the expression
  // asks for cost optimisation, cheapest AND term first) and takes the
  // root's optimisation type. Answers it.
  int32_t OptimizeExpr();
  // The optimiser's question for one condition: the index that answers it
  // (OptimizeNumber, OptimizeType 2, OptimizeName "<table>.<index>") with
  // the estimated rows and cost when costs is set, or a row scan
  // (OptimizeType 0, and the column as a hint when no index serves it).
  void EstimateCondition(TCVNExprToken& node, bool costs);

 protected:
  // Constants and the operators and predicates over them only (no column,
  // function, parameter or query, whose value may differ from row to row).
  bool IsConstant(TCVNExprToken& node) const override;

 private:
  std::unique_ptr<TCVNFilterExpr> FExpr;
};

}  // namespace cvn
